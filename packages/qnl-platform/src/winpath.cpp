#include "qnl_platform/winpath.hpp"

#include <cctype>

namespace qnl_platform::winpath {

bool is_separator(char c) { return c == '\\' || c == '/'; }

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with_sep_pair(std::string_view s) { return s.size() >= 2 && is_separator(s[0]) && is_separator(s[1]); }

}  // namespace

Parsed parse(std::string_view path) {
  Parsed p;
  std::size_t plen = 0;
  bool verbatim = false;
  auto component_end = [&](std::size_t from, bool verb) {
    std::size_t i = from;
    while (i < path.size() && !(path[i] == '\\' || (!verb && path[i] == '/'))) ++i;
    return i;
  };
  if (starts_with_sep_pair(path)) {
    if (path.size() >= 4 && path[2] == '?' && path[3] == '\\') {
      verbatim = true;
      if (path.substr(4, 4) == "UNC\\") {
        p.kind = PrefixKind::VerbatimUnc;
        plen = component_end(8, true);                             // server
        if (plen < path.size()) plen = component_end(plen + 1, true);  // share
      } else {
        plen = component_end(4, true);
        std::string_view name = path.substr(4, plen - 4);
        p.kind = (name.size() == 2 && is_letter(name[0]) && name[1] == ':') ? PrefixKind::VerbatimDisk
                                                                              : PrefixKind::Verbatim;
      }
    } else if (path.size() >= 4 && path[2] == '.' && is_separator(path[3])) {
      p.kind = PrefixKind::DeviceNs;
      plen = component_end(4, false);
    } else {
      std::size_t server_end = component_end(2, false);
      if (server_end > 2 && server_end < path.size()) {
        std::size_t share_end = component_end(server_end + 1, false);
        if (share_end > server_end + 1) {
          p.kind = PrefixKind::Unc;
          plen = share_end;
        }
      }
    }
  } else if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    p.kind = PrefixKind::Disk;
    plen = 2;
  }
  p.prefix = path.substr(0, plen);
  std::string_view rest = path.substr(plen);
  if (!rest.empty() && (rest[0] == '\\' || (!verbatim && rest[0] == '/'))) {
    p.explicit_root = true;
    rest = rest.substr(1);
  }
  p.rooted = p.explicit_root || (p.kind != PrefixKind::None && p.kind != PrefixKind::Disk);
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !(rest[j] == '\\' || (!verbatim && rest[j] == '/'))) ++j;
    std::string_view c = rest.substr(i, j - i);
    if (!c.empty() && !(c == "." && !verbatim)) p.components.push_back(c);
    i = j + 1;
  }
  return p;
}

bool is_absolute(std::string_view path) {
  Parsed p = parse(path);
  return p.kind != PrefixKind::None && p.rooted;
}

std::optional<char> drive_letter(std::string_view path) {
  Parsed p = parse(path);
  if (p.kind == PrefixKind::Disk) return p.prefix[0];
  if (p.kind == PrefixKind::VerbatimDisk) return p.prefix[4];
  return std::nullopt;
}

std::string join(std::string_view base, std::string_view part) {
  Parsed b = parse(base);
  Parsed q = parse(part);
  if (q.kind != PrefixKind::None) return std::string(part);
  if (q.explicit_root) return std::string(b.prefix) + std::string(part);
  bool need_sep = !base.empty() && !is_separator(base.back());
  if (b.kind == PrefixKind::Disk && base.size() == 2) need_sep = false;
  std::string out(base);
  if (need_sep) out += '\\';
  out += part;
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  Parsed p = parse(path);
  if (p.components.empty() || p.components.back() == "..") return std::nullopt;
  return p.components.back();
}

namespace {

std::string prefix_form(std::string_view prefix) {
  std::string s(prefix);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace

bool equal_components(std::string_view a, std::string_view b) {
  Parsed x = parse(a);
  Parsed y = parse(b);
  return x.kind == y.kind && prefix_form(x.prefix) == prefix_form(y.prefix) && x.rooted == y.rooted &&
         x.components == y.components;
}

bool starts_with(std::string_view path, std::string_view prefix) {
  Parsed x = parse(path);
  Parsed y = parse(prefix);
  if (x.kind != y.kind || prefix_form(x.prefix) != prefix_form(y.prefix) || x.rooted != y.rooted) return false;
  if (y.components.size() > x.components.size()) return false;
  for (std::size_t i = 0; i < y.components.size(); ++i)
    if (x.components[i] != y.components[i]) return false;
  return true;
}

std::string normalized(std::string_view path) {
  Parsed p = parse(path);
  std::string out = prefix_form(p.prefix);
  bool implied_root = p.kind != PrefixKind::None && p.kind != PrefixKind::Disk;
  if (p.rooted && !implied_root) out += '\\';
  for (std::size_t i = 0; i < p.components.size(); ++i) {
    if (i > 0 || implied_root) out += '\\';
    out += p.components[i];
  }
  return out;
}

}  // namespace qnl_platform::winpath
