#pragma once
// Pieces shared by the URL parser's sources.

#include <array>
#include <cstdint>
#include <optional>
#include <expected>
#include <string>
#include <string_view>

#include "qnl_net/url.hpp"

namespace qnl_net::url_detail {

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// True when byte `c` (of a UTF-8 text) is percent-encoded in `set`. Bytes of non-ASCII code
// points are in every set.
bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `text` to `out`, percent-encoding the bytes that are in `set`.
void percent_encode_append(std::string& out, std::string_view text, EncodeSet set);

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Replaces invalid UTF-8 sequences by U+FFFD, as decoding and re-encoding would.
std::string sanitize_utf8(std::string_view text);

struct ParsedHost {
  HostKind kind = HostKind::None;
  std::string text;  // serialised form
};

// The host parser: `input` is the text between the authority's "@" and the port or path.
std::expected<ParsedHost, UrlError> parse_host(std::string_view input, bool is_opaque);

// The numeric forms of serialised IPv4 ("1.2.3.4") and IPv6 ("[::1]") hosts.
std::optional<std::uint32_t> ipv4_value(std::string_view dotted);
std::optional<std::array<std::uint16_t, 8>> ipv6_value(std::string_view bracketed);

}  // namespace qnl_net::url_detail
