#include <charconv>

#include "proxy_utils/log.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_c2/sse.hpp"

namespace qv_ai_c2 {

namespace {

constexpr std::string_view kTarget = "qv_ai_c2::transport::sse";

// Length of the sequence a lead byte starts (0: not a lead byte).
std::size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether `tail` (shorter than its sequence) can still grow into a well-formed character.
bool valid_cut_sequence(std::string_view tail) {
  const auto lead = static_cast<unsigned char>(tail[0]);
  for (std::size_t i = 1; i < tail.size(); ++i) {
    const auto b = static_cast<unsigned char>(tail[i]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) return false;
  }
  return true;
}

// Splits `bytes` into a well-formed prefix and a cut-off tail of at most 3 bytes; nullopt when
// the bytes are invalid anywhere else.
std::optional<std::size_t> complete_prefix(std::string_view bytes) {
  std::size_t cut = bytes.size();
  // A cut-off sequence starts at one of the last three bytes.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const std::size_t len = sequence_length(b);
    if (len > back && valid_cut_sequence(bytes.substr(bytes.size() - back))) cut = bytes.size() - back;
    break;
  }
  if (!qnl_wire::valid_utf8(bytes.substr(0, cut))) return std::nullopt;
  return cut;
}

std::optional<std::uint64_t> parse_retry(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

void append_debug(std::string& out, const std::optional<std::string>& v) {
  out += v ? "Some(" + qnl_error::debug_quoted(*v) + ")" : "None";
}

}  // namespace

std::string debug_string(const SseEvent& e) {
  std::string out = "SseEvent { event: ";
  append_debug(out, e.event);
  out += ", data: " + qnl_error::debug_quoted(e.data) + ", id: ";
  append_debug(out, e.id);
  out += ", retry: ";
  out += e.retry ? "Some(" + std::to_string(*e.retry) + ")" : "None";
  out += " }";
  return out;
}

std::string to_string(const SseError& e) {
  if (const auto* s = std::get_if<SseError::Stream>(&e.value)) return "Stream error: " + s->error.message();
  if (const auto* j = std::get_if<SseError::InvalidJson>(&e.value)) {
    return "Invalid JSON in event data: " + j->error.message();
  }
  return "Invalid UTF-8 in SSE data";
}

void SseParser::overflow() {
  broken_ = SseError{SseError::Stream{qnl_error::Error("SSE event exceeds " + std::to_string(max_event_) + " bytes")}};
  buffer_ = std::string();
  current_ = SseEvent{};
  carry_.clear();
}

std::expected<std::vector<SseEvent>, SseError> SseParser::feed(std::string_view chunk) {
  if (broken_) return std::unexpected(*broken_);
  std::string bytes = std::move(carry_);
  carry_.clear();
  bytes.append(chunk);
  const auto cut = complete_prefix(bytes);
  if (!cut) return std::unexpected(SseError{SseError::InvalidUtf8{}});
  carry_.assign(bytes, *cut, std::string::npos);
  const std::string_view text = std::string_view(bytes).substr(0, *cut);

  std::vector<SseEvent> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::string_view piece = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (buffer_.size() + piece.size() > max_event_) {
      overflow();
      return out;
    }
    if (lf == std::string_view::npos) {
      buffer_.append(piece);
      break;
    }
    pos = lf + 1;
    if (buffer_.empty()) {
      if (!handle_line(piece, out)) return out;
    } else {
      buffer_.append(piece);
      const std::string line = std::move(buffer_);
      buffer_.clear();
      if (!handle_line(line, out)) return out;
    }
  }
  return out;
}

// Handles one line without its LF; false when it broke the bound.
bool SseParser::handle_line(std::string_view line, std::vector<SseEvent>& out) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    if (current_.data.empty()) return true;
    current_.data.pop_back();
    out.push_back(std::move(current_));
    current_ = SseEvent{};
    return true;
  }
  if (line.front() == ':') {
    TLOG_TRACE(kTarget, "SSE comment", proxy_utils::log::field("comment", line.substr(1)));
    return true;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    if (line != "data") return true;
    if (current_.data.size() + 1 > max_event_) {
      overflow();
      return false;
    }
    current_.data.push_back('\n');
    return true;
  }
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "data") {
    if (current_.data.size() + value.size() + 1 > max_event_) {
      overflow();
      return false;
    }
    current_.data.append(value);
    current_.data.push_back('\n');
  } else if (name == "event") {
    current_.event = std::string(value);
  } else if (name == "id" && value.find('\0') == std::string_view::npos) {
    current_.id = std::string(value);
  } else if (name == "retry") {
    if (auto n = parse_retry(value)) current_.retry = *n;
  } else {
    TLOG_TRACE(kTarget, "Ignoring unknown SSE field", proxy_utils::log::field("field", name),
               proxy_utils::log::field("value", value));
  }
  return true;
}

}  // namespace qv_ai_c2
