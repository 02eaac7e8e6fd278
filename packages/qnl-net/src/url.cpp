// The URL parser: the state machine of the WHATWG basic URL parser, its serialiser, and the
// setters, which re-enter the state machine at the state of their component.

#include "qnl_net/url.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "url_internal.hpp"

namespace qnl_net {

namespace url_detail {
enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};
}  // namespace url_detail

using url_detail::EncodeSet;
using url_detail::State;

namespace {

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && url_detail::is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ieq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (url_detail::ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(lower[i])) {
      return false;
    }
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// Input of a setter: tabs and newlines removed, invalid UTF-8 replaced.
std::string prepare_setter_input(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return url_detail::sanitize_utf8(out);
}

std::string prepare_input(std::string_view value) {
  std::size_t start = 0, end = value.size();
  while (start < end && static_cast<unsigned char>(value[start]) <= 0x20) ++start;
  while (end > start && static_cast<unsigned char>(value[end - 1]) <= 0x20) --end;
  return prepare_setter_input(value.substr(start, end - start));
}

}  // namespace

std::string to_string(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost: return "empty host";
    case UrlError::IdnaError: return "invalid international domain name";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case UrlError::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case UrlError::Overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

class UrlParser {
 public:
  static std::expected<void, UrlError> run(std::string_view input, const Url* base, Url& url,
                                           std::optional<State> state_override);

 private:
  static void set_scheme(Url& url, std::string scheme) {
    url.special_ = is_special_scheme(scheme) ? 1 : 0;
    url.scheme_ = std::move(scheme);
  }
  static void set_host(Url& url, url_detail::ParsedHost host) {
    url.host_kind_ = host.kind;
    url.host_ = std::move(host.text);
  }
  static void set_empty_host(Url& url) {
    url.host_kind_ = HostKind::Empty;
    url.host_.clear();
  }
  static void copy_host(Url& url, const Url& from) {
    url.host_kind_ = from.host_kind_;
    url.host_ = from.host_;
  }
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 &&
        is_normalized_windows_drive_letter(url.path_[0])) {
      return;
    }
    if (!url.path_.empty()) url.path_.pop_back();
  }
  static void copy_path(Url& url, const Url& from) {
    url.opaque_path_ = from.opaque_path_;
    url.opaque_ = from.opaque_;
    url.path_ = from.path_;
  }
};

std::expected<void, UrlError> UrlParser::run(std::string_view input, const Url* base, Url& url,
                                             std::optional<State> state_override) {
  using namespace url_detail;
  State state = state_override.value_or(State::SchemeStart);
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t p = 0;
  const bool has_override = state_override.has_value();

  auto remaining_starts_with = [&](char ch) { return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == ch; };
  auto from_pointer = [&]() -> std::string_view {
    return p < n ? input.substr(static_cast<std::size_t>(p)) : std::string_view{};
  };
  auto fail = [](UrlError e) { return std::unexpected(e); };

  while (true) {
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : -1;
    const bool special = url.special_ != 0;
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
          state = State::Scheme;
        } else if (!has_override) {
          state = State::NoScheme;
          --p;
        } else {
          return fail(UrlError::RelativeUrlWithoutBase);
        }
        break;

      case State::Scheme:
        if (c != -1 && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
                        c == '+' || c == '-' || c == '.')) {
          buffer += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        } else if (c == ':') {
          if (has_override) {
            const bool buffer_special = is_special_scheme(buffer);
            if (special != buffer_special) return {};
            if ((url.includes_credentials() || url.port_) && buffer == "file") return {};
            if (url.scheme_ == "file" && url.host_kind_ == HostKind::Empty) return {};
          }
          set_scheme(url, std::move(buffer));
          buffer.clear();
          if (has_override) {
            if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
            return {};
          }
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (url.special_ && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            url.opaque_.clear();
            state = State::OpaquePath;
          }
        } else if (!has_override) {
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        } else {
          return fail(UrlError::RelativeUrlWithoutBase);
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return fail(UrlError::RelativeUrlWithoutBase);
        if (base->opaque_path_ && c != '#') return fail(UrlError::RelativeUrlWithCannotBeABaseBase);
        if (base->opaque_path_ && c == '#') {
          set_scheme(url, base->scheme_);
          copy_path(url, *base);
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        set_scheme(url, base->scheme_);
        if (c == '/' || (url.special_ && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          copy_host(url, *base);
          url.port_ = base->port_;
          copy_path(url, *base);
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != -1) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          copy_host(url, *base);
          url.port_ = base->port_;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url.password_ : url.username_,
                                  std::string_view(&b, 1), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(UrlError::EmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
      case State::Hostname:
        if (has_override && url.scheme_ == "file") {
          --p;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlError::EmptyHost);
          if (state_override == State::Hostname) return {};
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail(UrlError::EmptyHost);
          if (has_override && buffer.empty() && (url.includes_credentials() || url.port_)) return {};
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::PathStart;
          if (has_override) return {};
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != -1 && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer += static_cast<char>(c);
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\') || has_override) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail(UrlError::InvalidPort);
            }
            if (default_port(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
            if (has_override) return {};
          }
          if (has_override) return fail(UrlError::InvalidPort);
          state = State::PathStart;
          --p;
        } else {
          return fail(UrlError::InvalidPort);
        }
        break;

      case State::File:
        set_scheme(url, "file");
        set_empty_host(url);
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          copy_host(url, *base);
          copy_path(url, *base);
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != -1) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            copy_host(url, *base);
            if (!starts_with_windows_drive_letter(from_pointer()) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!has_override && is_windows_drive_letter(buffer)) {
            state = State::Path;
          } else if (buffer.empty()) {
            set_empty_host(url);
            if (has_override) return {};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return fail(host.error());
            if (host->kind == HostKind::Domain && host->text == "localhost") {
              set_empty_host(url);
            } else {
              set_host(url, std::move(*host));
            }
            if (has_override) return {};
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (!has_override && c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          if (c != '/') --p;
        } else if (has_override && url.host_kind_ == HostKind::None) {
          url.path_.emplace_back();
        }
        break;

      case State::Path:
        if (c == -1 || c == '/' || (special && c == '\\') || (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          const char b = static_cast<char>(c);
          percent_encode_append(buffer, std::string_view(&b, 1), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
          // A space before the query or fragment is encoded, so that the path keeps it when they
          // are removed.
          url.opaque_ += "%20";
        } else if (c != -1) {
          const char b = static_cast<char>(c);
          percent_encode_append(url.opaque_, std::string_view(&b, 1), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if ((!has_override && c == '#') || c == -1) {
          if (!url.query_) url.query_ = std::string();
          percent_encode_append(*url.query_, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else if (c != -1) {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != -1) {
          const char b = static_cast<char>(c);
          if (!url.fragment_) url.fragment_ = std::string();
          percent_encode_append(*url.fragment_, std::string_view(&b, 1), EncodeSet::Fragment);
        }
        break;
    }
    if (p >= n) break;
    ++p;
  }
  return {};
}

Url::Url() : scheme_("about"), opaque_path_(true), opaque_("blank") {}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(UrlError::Overflow);
  }
  Url url{Blank{}};
  auto r = UrlParser::run(prepare_input(input), base, url, std::nullopt);
  if (!r) return std::unexpected(r.error());
  return url;
}

std::expected<Url, UrlError> Url::parse(std::string_view input) { return parse(input, nullptr); }

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
  return parse(input, &base);
}

std::expected<Url, UrlError> Url::parse(std::string_view input, std::string_view base) {
  auto b = parse(base, nullptr);
  if (!b) return b;
  return parse(input, &*b);
}

std::string Url::pathname() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::None) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return scheme_ + "://" + host();
  }
  return "null";
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::optional<std::uint32_t> Url::ipv4() const {
  if (host_kind_ != HostKind::Ipv4) return std::nullopt;
  return url_detail::ipv4_value(host_);
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6() const {
  if (host_kind_ != HostKind::Ipv6) return std::nullopt;
  return url_detail::ipv6_value(host_);
}

std::string Url::hostname() const { return host_kind_ == HostKind::None ? std::string() : host_; }

std::string Url::host() const {
  if (host_kind_ == HostKind::None) return {};
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

bool Url::set_protocol(std::string_view value) {
  return UrlParser::run(prepare_setter_input(value) + ":", nullptr, *this, State::SchemeStart).has_value();
}

bool Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  username_.clear();
  url_detail::percent_encode_append(username_, url_detail::sanitize_utf8(value), EncodeSet::Userinfo);
  return true;
}

bool Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  password_.clear();
  url_detail::percent_encode_append(password_, url_detail::sanitize_utf8(value), EncodeSet::Userinfo);
  return true;
}

bool Url::set_host(std::string_view value) {
  if (opaque_path_) return false;
  return UrlParser::run(prepare_setter_input(value), nullptr, *this, State::Host).has_value();
}

bool Url::set_hostname(std::string_view value) {
  if (opaque_path_) return false;
  return UrlParser::run(prepare_setter_input(value), nullptr, *this, State::Hostname).has_value();
}

bool Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  if (value.empty()) {
    port_.reset();
    return true;
  }
  return UrlParser::run(prepare_setter_input(value), nullptr, *this, State::Port).has_value();
}

bool Url::set_pathname(std::string_view value) {
  if (opaque_path_) return false;
  path_.clear();
  return UrlParser::run(prepare_setter_input(value), nullptr, *this, State::PathStart).has_value();
}

bool Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    return true;
  }
  if (value.front() == '?') value.remove_prefix(1);
  query_ = std::string();
  return UrlParser::run(prepare_setter_input(value), nullptr, *this, State::Query).has_value();
}

bool Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return true;
  }
  if (value.front() == '#') value.remove_prefix(1);
  fragment_ = std::string();
  return UrlParser::run(prepare_setter_input(value), nullptr, *this, State::Fragment).has_value();
}

}  // namespace qnl_net
