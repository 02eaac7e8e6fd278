#include "qnl_net/request_reader.hpp"

#include <boost/beast/http.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace qnl_net {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Longest chunk size accepted, in hex digits (leading zeros included): 64 bits.
constexpr std::size_t kMaxSizeDigits = 16;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A header line that continues the one before it (obs-fold): a line of the head, after the
// request line, that starts with a space or a tab.
bool has_folded_line(std::string_view head) {
  for (std::size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
    if (at + 1 < head.size() && (head[at + 1] == ' ' || head[at + 1] == '\t')) return true;
  }
  return false;
}

}  // namespace

struct RequestReader::Impl {
  enum class Body : std::uint8_t { None, Length, SizeLine, Data, DataCr, DataLf, Trailer };

  std::size_t header_limit;
  std::size_t body_limit;
  http::request_parser<http::empty_body> parser;
  Status status = Status::NeedMore;
  std::uint16_t refusal = 0;
  Request request;
  bool keep_alive = false;
  bool expects_continue = false;

  std::string head;           // the raw head as read (bounded by the header limit)
  Body body = Body::None;
  std::uint64_t remaining = 0;  // of the Content-Length body, or of the current chunk
  std::size_t extensions = 0;   // chunk extension bytes so far
  std::size_t trailer = 0;      // trailer section bytes so far
  std::string line;             // the chunk-size or trailer line being read

  Impl(std::size_t h, std::size_t b) : header_limit(h), body_limit(b) {
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(h, UINT32_MAX)));
    parser.body_limit(boost::none);
  }

  void refuse(std::uint16_t code) {
    status = Status::Refused;
    refusal = code;
  }

  std::size_t put_head(std::string_view data) {
    error_code ec;
    std::size_t used = 0;
    try {
      used = parser.put(boost::asio::buffer(data.data(), data.size()), ec);
    } catch (const std::length_error&) {
      refuse(431);
      return 0;
    } catch (const std::exception&) {
      refuse(400);
      return 0;
    }
    head.append(data.substr(0, used));
    if (ec == http::error::need_more) {
      if (head.size() + (data.size() - used) >= header_limit) refuse(431);
      return used;
    }
    if (ec == http::error::header_limit) {
      refuse(431);
      return used;
    }
    if (ec || !parser.is_header_done()) {
      refuse(400);
      return used;
    }
    if (head.size() > header_limit) {
      refuse(431);
      return used;
    }
    finish_head();
    return used;
  }

  void finish_head() {
    const auto& msg = parser.get();
    std::size_t hosts = 0;
    std::size_t origins = 0;
    std::size_t codings = 0;
    bool chunked = false;
    bool has_length = false;
    for (const auto& f : msg) {
      switch (f.name()) {
        case http::field::host:
          ++hosts;
          break;
        case http::field::origin:
          ++origins;
          break;
        case http::field::transfer_encoding:
          ++codings;
          chunked = iequals(trim_ows(f.value()), "chunked");
          break;
        case http::field::content_length:
          has_length = true;
          break;
        default:
          break;
      }
    }
    bool framing_ok = hosts <= 1 && origins <= 1 && !has_folded_line(head);
    if (codings > 0) framing_ok = framing_ok && codings == 1 && chunked && !has_length && msg.version() == 11;
    if (!framing_ok) {
      refuse(400);
      return;
    }

    request.method_token = std::string(msg.method_string());
    request.method = parse_method(request.method_token);
    request.target = std::string(msg.target());
    auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    for (const auto& f : msg) request.headers.add(std::string(f.name_string()), std::string(f.value()));
    keep_alive = msg.keep_alive();
    expects_continue = iequals(msg[http::field::expect], "100-continue");

    if (codings > 0) {
      body = Body::SizeLine;
    } else if (auto length = parser.content_length(); length && *length > 0) {
      if (*length > body_limit) {
        refuse(413);
        return;
      }
      body = Body::Length;
      remaining = *length;
      request.body.reserve(static_cast<std::size_t>(*length));
    } else {
      status = Status::Done;
      return;
    }
    status = Status::HeadDone;
  }

  std::size_t put_body(std::string_view data) {
    std::size_t at = 0;
    while (at < data.size() && status == Status::HeadDone) {
      switch (body) {
        case Body::Length:
        case Body::Data: {
          auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, data.size() - at));
          request.body.append(data.substr(at, take));
          at += take;
          remaining -= take;
          if (remaining == 0) {
            if (body == Body::Length) status = Status::Done;
            else body = Body::DataCr;
          }
          break;
        }
        case Body::DataCr:
        case Body::DataLf: {
          char want = body == Body::DataCr ? '\r' : '\n';
          if (data[at++] != want) refuse(400);
          body = body == Body::DataCr ? Body::DataLf : Body::SizeLine;
          break;
        }
        case Body::SizeLine:
        case Body::Trailer:
          at += put_line(data.substr(at));
          break;
        case Body::None:
          status = Status::Done;
          break;
      }
    }
    return at;
  }

  // Reads into `line` up to and including its LF; returns the bytes used.
  std::size_t put_line(std::string_view data) {
    auto lf = data.find('\n');
    auto take = lf == std::string_view::npos ? data.size() : lf;
    line.append(data.substr(0, take));
    if (body == Body::Trailer) {
      trailer += take + (lf == std::string_view::npos ? 0 : 1);
      if (head.size() + trailer > header_limit) {
        refuse(431);
        return take;
      }
    } else if (line.size() > kMaxSizeDigits + 2 + extension_budget()) {
      // Longer than any size line the body limit leaves room for.
      bool digits = std::all_of(line.begin(), line.begin() + 1, is_hex);
      refuse(digits ? 413 : 400);
      return take;
    }
    if (lf == std::string_view::npos) return take;
    if (line.empty() || line.back() != '\r') {
      refuse(400);
      return take + 1;
    }
    line.pop_back();
    if (body == Body::Trailer) end_trailer_line();
    else end_size_line();
    line.clear();
    return take + 1;
  }

  std::size_t extension_budget() const {
    auto spent = request.body.size() + extensions;
    return spent >= body_limit ? 0 : body_limit - spent;
  }

  void end_size_line() {
    std::size_t digits = 0;
    while (digits < line.size() && is_hex(line[digits])) ++digits;
    if (digits == 0 || digits > kMaxSizeDigits) {
      refuse(400);
      return;
    }
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < digits; ++i) size = size * 16 + hex_value(line[i]);
    auto ext = std::string_view(line).substr(digits);
    if (!ext.empty()) {
      auto rest = trim_ows(ext);
      bool ok = !rest.empty() && rest.front() == ';';
      for (char c : ext) ok = ok && (c == '\t' || (c >= 0x20 && c != 0x7f));
      if (!ok) {
        refuse(400);
        return;
      }
      extensions += ext.size();
    }
    auto spent = request.body.size() + extensions;
    if (spent > body_limit || size > body_limit - spent) {
      refuse(413);
      return;
    }
    if (size == 0) {
      body = Body::Trailer;
      return;
    }
    remaining = size;
    body = Body::Data;
  }

  void end_trailer_line() {
    if (line.empty()) {
      status = Status::Done;
      return;
    }
    auto colon = line.find(':');
    bool ok = colon != std::string::npos && colon > 0;
    for (std::size_t i = 0; ok && i < colon; ++i) ok = is_tchar(line[i]);
    for (std::size_t i = colon + 1; ok && i < line.size(); ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      ok = c == '\t' || (c >= 0x20 && c != 0x7f);
    }
    if (!ok) refuse(400);
  }
};

RequestReader::RequestReader(std::size_t header_limit, std::size_t body_limit)
    : impl_(std::make_unique<Impl>(header_limit, body_limit)) {}

RequestReader::~RequestReader() = default;

std::size_t RequestReader::put(std::string_view data) {
  switch (impl_->status) {
    case Status::NeedMore: {
      auto used = impl_->put_head(data);
      if (impl_->status == Status::HeadDone) used += impl_->put_body(data.substr(used));
      return used;
    }
    case Status::HeadDone:
      return impl_->put_body(data);
    default:
      return 0;
  }
}

RequestReader::Status RequestReader::status() const { return impl_->status; }
std::uint16_t RequestReader::refusal() const { return impl_->refusal; }
Request& RequestReader::request() { return impl_->request; }
bool RequestReader::keep_alive() const { return impl_->keep_alive; }
bool RequestReader::expects_continue() const { return impl_->expects_continue; }

}  // namespace qnl_net
