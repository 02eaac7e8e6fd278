// A small check that a text is an absolute URL, used by URL-typed options until the project's
// WHATWG URL parser is wired in here (the one place that decides what a URL value is). It keeps
// the URL parser's reason texts for the failures it recognises; the text is returned unchanged.

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "cli/values.hpp"

namespace cli {
namespace {

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[':
    case '\\': case ']': case '^': case '|': case '%':
      return true;
    default:
      return false;
  }
}

// One IPv4 part in the URL Standard's forms: decimal, 0x hex or leading-zero octal.
bool ipv4_number(std::string_view part, std::uint64_t& out) {
  if (part.empty()) return false;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : part) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFull) return false;
  }
  out = v;
  return true;
}

bool ends_in_number(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  auto dot = host.rfind('.');
  std::string last = dot == std::string::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); })) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), [](unsigned char c) { return std::isxdigit(c); });
  }
  return false;
}

bool valid_ipv4(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> nums;
  for (const auto& p : parts) {
    std::uint64_t v;
    if (!ipv4_number(p, v)) return false;
    nums.push_back(v);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) return false;
  }
  return nums.back() < (1ull << (8 * (5 - nums.size())));
}

std::optional<std::string> check_authority(std::string_view authority, bool special) {
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return "invalid IPv6 address";
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "invalid IPv6 address";
      port = rest.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        read_u64(port).value_or(65536) > 65535) {
      return "invalid port number";
    }
  }
  if (!host.empty() && host.front() == '[') {
    std::string inner(host.substr(1, host.size() - 2));
    unsigned char buf[16];
    if (::inet_pton(AF_INET6, inner.c_str(), buf) != 1) return "invalid IPv6 address";
    return std::nullopt;
  }
  if (!special) return std::nullopt;
  if (host.empty()) return "empty host";
  for (unsigned char c : host) {
    if (forbidden_domain_char(c)) return "invalid domain character";
  }
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ends_in_number(lower) && !valid_ipv4(lower)) return "invalid IPv4 address";
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> parse_absolute_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::size_t i = 0;
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return std::unexpected("relative URL without a base");
  }
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return std::unexpected("relative URL without a base");
  std::string scheme(text.substr(0, i));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view rest = text.substr(i + 1);
  const bool special = is_special(scheme);
  if (scheme == "file") return std::string(text);
  bool has_authority = false;
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }
  if (has_authority) {
    auto end = rest.find_first_of(special ? "/\\?#" : "/?#");
    if (auto err = check_authority(rest.substr(0, end), special)) return std::unexpected(*err);
  }
  return std::string(text);
}

}  // namespace cli
