#include "qnl_hostinfo/file_glob.hpp"

#include <algorithm>

namespace qnl_hostinfo {

namespace win32 = qnl_platform::win32;

namespace {

constexpr int kMaxRecursiveDepth = 64;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The code points of a UTF-8 text (an invalid byte stands for itself).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

FileGlob::Component parse_component(std::string_view text) {
  FileGlob::Component comp;
  comp.text = std::string(text);
  if (text == "**") {
    comp.recursive = true;
    comp.literal = false;
    return comp;
  }
  using Token = FileGlob::Token;
  auto c = code_points(text);
  for (std::size_t i = 0; i < c.size();) {
    Token t;
    if (c[i] == '?') {
      t.kind = Token::Kind::Any;
      ++i;
    } else if (c[i] == '*') {
      t.kind = Token::Kind::Star;
      while (i < c.size() && c[i] == '*') ++i;
    } else if (c[i] == '[') {
      // The syntax check passed: a class closes at the first ']' after its first member.
      t.kind = Token::Kind::Class;
      std::size_t j = i + 1;
      if (j < c.size() && c[j] == '!') {
        t.negated = true;
        ++j;
      }
      std::size_t end = j + 1;
      while (end < c.size() && c[end] != ']') ++end;
      for (std::size_t k = j; k < end && k < c.size(); ++k) {
        if (k + 2 < end && c[k + 1] == '-') {
          t.ranges.emplace_back(c[k], c[k + 2]);
          k += 2;
        } else {
          t.ranges.emplace_back(c[k], c[k]);
        }
      }
      i = end + 1;
    } else {
      t.kind = Token::Kind::Char;
      t.c = c[i++];
    }
    if (t.kind != Token::Kind::Char) comp.literal = false;
    comp.tokens.push_back(std::move(t));
  }
  return comp;
}

bool token_matches(const FileGlob::Token& t, char32_t ch) {
  using K = FileGlob::Token::Kind;
  switch (t.kind) {
    case K::Char: return t.c == ch;
    case K::Any: return true;
    case K::Class: {
      bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [&](auto r) { return r.first <= ch && ch <= r.second; });
      return in != t.negated;
    }
    case K::Star: return true;
  }
  return false;
}

std::string join(const std::string& dir, const std::string& name, char sep) {
  if (dir.empty()) return name;
  if (is_sep(dir.back())) return dir + name;
  return dir + sep + name;
}

struct Walk {
  qnl_platform::Files& files;
  const std::vector<FileGlob::Component>& comps;
  char sep;
  std::vector<std::string> out;

  std::optional<qnl_platform::FileDetails> details(const std::string& path) {
    qnl_platform::FileDetails d;
    if (files.file_details(path.empty() ? "." : path, &d) != win32::kSuccess) return std::nullopt;
    return d;
  }
  static bool is_dir(const std::optional<qnl_platform::FileDetails>& d) {
    return d && (d->attributes & qnl_platform::FileDetails::kDirectory);
  }
  std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> n;
    if (files.list_folder(dir.empty() ? "." : dir, &n) != win32::kSuccess) return {};
    return n;
  }

  // `dir` exists and is a folder; match components from `i` below it.
  void from(const std::string& dir, std::size_t i, int depth) {
    if (i == comps.size()) {
      out.push_back(dir);
      return;
    }
    const auto& c = comps[i];
    if (c.recursive) {
      from(dir, i + 1, depth);  // zero folders
      if (depth >= kMaxRecursiveDepth) return;
      for (const auto& name : names(dir)) {
        std::string child = join(dir, name, sep);
        auto d = details(child);
        if (is_dir(d) && !d->is_link) descend(child, i, depth + 1);
      }
      return;
    }
    if (c.literal) {
      std::string child = join(dir, c.text, sep);
      auto d = details(child);
      if (!d) return;
      if (i + 1 == comps.size()) {
        out.push_back(child);
      } else if (is_dir(d)) {
        from(child, i + 1, depth);
      }
      return;
    }
    for (const auto& name : names(dir)) {
      if (!component_matches(c, name)) continue;
      std::string child = join(dir, name, sep);
      if (i + 1 == comps.size()) {
        out.push_back(child);
      } else if (is_dir(details(child))) {
        from(child, i + 1, depth);
      }
    }
  }
  // Below a `**` at component `i`: the folder itself as a match of `**`, then its folders.
  void descend(const std::string& dir, std::size_t i, int depth) {
    from(dir, i + 1, depth);
    if (depth >= kMaxRecursiveDepth) return;
    for (const auto& name : names(dir)) {
      std::string child = join(dir, name, sep);
      auto d = details(child);
      if (is_dir(d) && !d->is_link) descend(child, i, depth + 1);
    }
  }
};

}  // namespace

bool component_matches(const FileGlob::Component& c, std::string_view name) {
  if (c.recursive) return true;
  auto s = code_points(name);
  const auto& t = c.tokens;
  // match[j]: the first i tokens match the first j characters.
  std::vector<char> match(s.size() + 1, 0), next(s.size() + 1, 0);
  match[0] = 1;
  for (const auto& tok : t) {
    std::fill(next.begin(), next.end(), 0);
    if (tok.kind == FileGlob::Token::Kind::Star) {
      bool any = false;
      for (std::size_t j = 0; j <= s.size(); ++j) {
        any = any || match[j];
        next[j] = any;
      }
    } else {
      for (std::size_t j = 0; j < s.size(); ++j)
        if (match[j] && token_matches(tok, s[j])) next[j + 1] = 1;
    }
    std::swap(match, next);
  }
  return match[s.size()];
}

std::expected<FileGlob, std::string> FileGlob::parse(std::string_view pattern) {
  if (auto e = glob_pattern_error(pattern)) return std::unexpected(*e);
  FileGlob g;
  if (auto at = pattern.find_first_of("/\\"); at != std::string_view::npos) g.separator_ = pattern[at];
  std::string_view rest = pattern;
  if (!rest.empty() && is_sep(rest.front())) {
    g.base_ = std::string(1, rest.front());
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    g.base_ = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
    if (!rest.empty() && is_sep(rest.front())) {
      g.base_ += rest.front();
      while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    }
  }
  while (!rest.empty()) {
    auto at = rest.find_first_of("/\\");
    auto part = rest.substr(0, at);
    if (!part.empty()) g.components_.push_back(parse_component(part));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return g;
}

std::vector<std::string> FileGlob::matches(qnl_platform::Files& files) const {
  Walk w{files, components_, separator_, {}};
  // The leading literal components need no listing: they are the folder the walk starts in.
  std::string dir = base_;
  std::size_t i = 0;
  while (i < components_.size() && components_[i].literal) {
    if (i + 1 == components_.size()) break;
    dir = join(dir, components_[i].text, separator_);
    ++i;
  }
  if (components_.empty()) {
    if (!dir.empty() && w.details(dir)) w.out.push_back(dir);
    return std::move(w.out);
  }
  if (!dir.empty() && !Walk::is_dir(w.details(dir))) return {};
  w.from(dir, i, 0);
  return std::move(w.out);
}

std::optional<std::string> glob_pattern_error(std::string_view pattern) {
  // Characters, not bytes: positions count characters.
  std::vector<char32_t> c;
  for (std::size_t i = 0; i < pattern.size();) {
    auto b = static_cast<unsigned char>(pattern[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    c.push_back(b < 0x80 ? b : 0x80);  // only ASCII matters to the syntax
    i += n;
  }
  auto sep = [](char32_t x) { return x == '/' || x == '\\'; };
  auto error = [](std::size_t pos, std::string_view why) {
    return "Pattern syntax error near position " + std::to_string(pos) + ": " + std::string(why);
  };
  constexpr std::string_view kWildcards = "wildcards are either regular `*` or recursive `**`";
  constexpr std::string_view kRecursive = "recursive wildcards must form a single path component";
  constexpr std::string_view kRange = "invalid range pattern";
  std::size_t i = 0;
  while (i < c.size()) {
    if (c[i] == '?') {
      ++i;
    } else if (c[i] == '*') {
      std::size_t old = i;
      while (i < c.size() && c[i] == '*') ++i;
      std::size_t count = i - old;
      if (count > 2) return error(old + 2, kWildcards);
      if (count == 2) {
        if (i == 2 || sep(c[i - count - 1])) {
          if (i < c.size() && sep(c[i])) {
            ++i;
          } else if (i != c.size()) {
            return error(i, kRecursive);
          }
        } else {
          return error(old - 1, kRecursive);
        }
      }
    } else if (c[i] == '[') {
      auto close_from = [&](std::size_t from) -> std::optional<std::size_t> {
        for (std::size_t j = from; j < c.size(); ++j)
          if (c[j] == ']') return j - from;
        return std::nullopt;
      };
      if (i + 4 <= c.size() && c[i + 1] == '!') {
        if (auto j = close_from(i + 3)) {
          i += *j + 4;
          continue;
        }
      } else if (i + 3 <= c.size() && c[i + 1] != '!') {
        if (auto j = close_from(i + 2)) {
          i += *j + 3;
          continue;
        }
      }
      return error(i, kRange);
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace qnl_hostinfo
