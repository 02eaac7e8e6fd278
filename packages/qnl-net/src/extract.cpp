#include "qnl_net/extract.hpp"

#include "qnl_net/url.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace qnl_net {

namespace {
std::string joined(std::string_view prefix, std::string_view failure) {
  std::string out(prefix);
  out += ": ";
  out += failure;
  return out;
}

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parameters after the essence: `; name=value` (value a token or a quoted string).
bool parameters_ok(std::string_view rest) {
  while (!rest.empty()) {
    rest = trim_ows(rest);
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    rest.remove_prefix(1);
    rest = trim_ows(rest);
    if (rest.empty()) return true;  // a trailing ';' is tolerated
    auto eq = rest.find('=');
    if (eq == std::string_view::npos || !is_token(rest.substr(0, eq))) return false;
    rest.remove_prefix(eq + 1);
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
      if (i >= rest.size()) return false;
      rest.remove_prefix(i + 1);
    } else {
      std::size_t i = 0;
      while (i < rest.size() && is_tchar(rest[i])) ++i;
      if (i == 0) return false;
      rest.remove_prefix(i);
    }
  }
  return true;
}
}  // namespace

Response query_rejection(std::string_view failure) {
  return Response::text(400, joined("Failed to deserialize query string", failure));
}
Response unsupported_json_content_type() {
  return Response::text(415, "Expected request with `Content-Type: application/json`");
}
Response json_syntax_rejection(std::string_view failure) {
  return Response::text(400, joined("Failed to parse the request body as JSON", failure));
}
Response json_data_rejection(std::string_view failure) {
  return Response::text(422, joined("Failed to deserialize the JSON body into the target type", failure));
}
Response body_buffer_rejection(std::string_view failure) {
  return Response::text(400, joined("Failed to buffer the request body", failure));
}
Response body_too_large() {
  return Response::text(413, joined("Failed to buffer the request body", "length limit exceeded"));
}
Response missing_extension(std::string_view failure) {
  return Response::text(500, joined("Missing request extension", failure));
}
Response missing_path_params() { return Response::text(500, "No paths parameters found for matched route"); }
Response invalid_path_param(std::string_view failure) {
  return Response::text(400, joined("Invalid URL", failure));
}

std::expected<std::uint64_t, std::string_view> parse_u64_text(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return std::unexpected("number too large to fit in target type");
  return value;
}

std::optional<std::string> QueryValues::text(std::string_view name) const {
  for (const auto& s : slots_) {
    if (s.name == name) return s.text;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> QueryValues::u64(std::string_view name) const {
  for (const auto& s : slots_) {
    if (s.name == name) return s.number;
  }
  return std::nullopt;
}

std::expected<QueryValues, Response> read_query(const std::optional<std::string>& query,
                                                std::span<const QueryField> fields) {
  QueryValues out;
  for (const auto& f : fields) out.slots_.push_back({f.name, std::nullopt, std::nullopt});
  for (auto& [key, value] : form_urlencoded_parse(query.value_or(""))) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      auto& slot = out.slots_[i];
      if (slot.text || slot.number) {
        return std::unexpected(query_rejection("duplicate field `" + key + "`"));
      }
      if (fields[i].kind == QueryKind::U64) {
        auto n = parse_u64_text(value);
        if (!n) return std::unexpected(query_rejection(key + ": " + std::string(n.error())));
        slot.number = *n;
      } else {
        slot.text = value;
      }
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& slot = out.slots_[i];
    if (fields[i].required && !slot.text && !slot.number) {
      return std::unexpected(query_rejection("missing field `" + std::string(fields[i].name) + "`"));
    }
  }
  return out;
}

bool is_json_content_type(const Headers& headers) {
  auto ct = headers.get("content-type");
  if (!ct || !is_visible_ascii(*ct)) return false;
  std::string_view v = trim_ows(*ct);
  auto semi = v.find(';');
  std::string_view essence = trim_ows(v.substr(0, semi));
  std::string_view params = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !parameters_ok(params)) return false;
  if (!iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && plus > 0 && iequals(subtype.substr(plus + 1), "json");
}

std::expected<qnl_wire::JsonValue, Response> json_body(const Request& req) {
  if (!is_json_content_type(req.headers)) return std::unexpected(unsupported_json_content_type());
  auto v = qnl_wire::parse_json(req.body);
  if (!v) return std::unexpected(json_syntax_rejection(v.error().text()));
  return std::move(*v);
}

Response json_answer(std::uint16_t status, std::expected<std::string, std::string> written) {
  if (!written) return Response::text(500, std::move(written.error()));
  return Response::json(status, std::move(*written));
}

Response json_value_answer(std::uint16_t status, const qnl_wire::JsonValue& value) {
  return Response::json(status, qnl_wire::to_json_text(value));
}

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::expected<std::string, Response> path_param(const Request& req, std::string_view name) {
  if (req.path_params.empty()) return std::unexpected(missing_path_params());
  for (const auto& [k, raw] : req.path_params) {
    if (k != name) continue;
    std::string decoded = percent_decode(raw);
    if (!is_utf8(decoded)) {
      return std::unexpected(invalid_path_param("Invalid UTF-8 in `" + std::string(name) + "`"));
    }
    return decoded;
  }
  return std::unexpected(missing_path_params());
}

bool wants_event_stream(const Headers& headers, const qnl_wire::JsonValue& body) {
  if (const auto* s = body.find("stream"); s && s->kind() == qnl_wire::ValueKind::Bool && s->as_bool()) {
    return true;
  }
  auto accept = headers.get("accept");
  if (!accept || !is_visible_ascii(*accept)) return false;
  return ascii_lower(*accept).find("text/event-stream") != std::string::npos;
}

}  // namespace qnl_net
