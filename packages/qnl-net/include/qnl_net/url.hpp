#pragma once
// Browser-style (WHATWG) URLs: parsing with or without a base, serialisation, the component
// getters and setters of the URL API, and application/x-www-form-urlencoded.
//
//   auto url = qnl_net::Url::parse("HTTP://Example.COM:80/a/../b?q#f");
//   if (!url) return fail(to_string(url.error()));   // "invalid port number", ...
//   url->href();                                       // "http://example.com/b?q#f"
//
// Domains go through UTS #46 (non-transitional, CheckBidi, CheckJoiners, no STD3 rules, no DNS
// length check), so a `Url` always holds the ASCII form of an international name.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnl_net {

// Why a text is not a URL. `to_string` gives the reason's text.
enum class UrlError : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

// "empty host", "invalid international domain name", "invalid port number", ...
std::string to_string(UrlError error);

enum class HostKind : std::uint8_t {
  None,    // no host (mailto:x, /path-only URLs of non-special schemes)
  Empty,   // the empty host (file:///x, sc://)
  Domain,  // an ASCII domain of a special URL
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special URL, percent-encoded as written
};

class Url {
 public:
  // "about:blank", so that records holding a URL can be built before their fields are filled.
  Url();

  // Parses `input` as an absolute URL.
  static std::expected<Url, UrlError> parse(std::string_view input);
  // Parses `input` against `base` (relative references resolve against it).
  static std::expected<Url, UrlError> parse(std::string_view input, const Url& base);
  // `base` may be null (then as the one-argument form).
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base);
  // Parses `base` first; an invalid base is reported with its own reason.
  static std::expected<Url, UrlError> parse(std::string_view input, std::string_view base);

  // The serialisation.
  std::string href() const;
  // The serialisation without the fragment.
  std::string href_without_fragment() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" for the rest (file too).
  std::string origin() const;

  // Components in their raw form.
  const std::string& scheme() const { return scheme_; }
  bool is_special() const { return special_ != 0; }
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  // Explicit port; none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // Explicit port, else the scheme's default port (80 for http, 443 for https, ...).
  std::optional<std::uint16_t> port_or_known_default() const;
  bool has_opaque_path() const { return opaque_path_; }
  // Path segments (empty for an opaque path).
  const std::vector<std::string>& path_segments() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The IPv4 address as a number, when the host is one.
  std::optional<std::uint32_t> ipv4() const;
  // The eight 16-bit pieces of the IPv6 address, when the host is one.
  std::optional<std::array<std::uint16_t, 8>> ipv6() const;

  // The getters of the URL API.
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // hostname plus ":port" when there is a port
  std::string hostname() const;  // IPv6 in brackets
  std::string port_text() const; // "" when there is no explicit port
  std::string pathname() const;
  std::string search() const;    // "" or "?query"
  std::string hash() const;      // "" or "#fragment"

  // The setters of the URL API. Input that the setter cannot take leaves the URL as it is, as in
  // browsers. They return false when the value was refused outright.
  bool set_protocol(std::string_view value);
  bool set_username(std::string_view value);
  bool set_password(std::string_view value);
  bool set_host(std::string_view value);
  bool set_hostname(std::string_view value);
  bool set_port(std::string_view value);
  bool set_pathname(std::string_view value);
  bool set_search(std::string_view value);
  bool set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;
  struct Blank {};
  explicit Url(Blank) {}

  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }
  bool cannot_have_credentials_or_port() const {
    return host_kind_ == HostKind::None || host_kind_ == HostKind::Empty || scheme_ == "file";
  }

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;  // serialised host (domain, opaque text, dotted IPv4, bracketed IPv6)
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;             // the path when it is opaque
  std::vector<std::string> path_;  // the segments otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::uint8_t special_ = 0;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Domain to ASCII with the URL rules: ASCII names are lower-cased, others go through UTS #46.
// Fails with IdnaError, or EmptyHost when the name maps to nothing.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

// Percent-decoding: "%XX" with two hex digits becomes that byte; everything else is kept.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(const FormPairs& pairs);
// One name or value: spaces as "+", the rest of the set percent-encoded.
std::string form_urlencoded_encode(std::string_view text);

}  // namespace qnl_net
