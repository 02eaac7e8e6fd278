// How deep the keys of a TOML document nest, found without building it. toml++ bounds nested
// values but not dotted keys and table headers (`a.a.a...`, `[a.a...]`), and it builds and walks
// its tree by recursion: a document thousands of keys deep overflows the stack. The scanner below
// reads the document's lexical structure (strings, comments, headers, keys, arrays and inline
// tables) with an explicit stack, and reports the first place where the depth passes the limit.
// Where it meets something it does not follow it goes on at the next line, so a deep key later in
// the document is still found; telling a malformed document apart stays with toml++.
#include "toml_depth.hpp"

#include <string>
#include <vector>

namespace qnl_wire::detail {

namespace {

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t limit) : s_(text), limit_(limit) {}

  std::optional<std::size_t> run() {
    while (pos_ < s_.size() && !deep_) {
      skip_blank_lines();
      if (pos_ >= s_.size()) break;
      if (!statement()) skip_line();
    }
    return deep_ ? std::optional<std::size_t>(at_) : std::nullopt;
  }

 private:
  bool statement() {
    if (peek() == '[') {
      ++pos_;
      bool array = peek() == '[';
      if (array) ++pos_;
      auto n = key();
      if (!n) return false;
      header_ = *n + (array ? 1 : 0);
      if (!check(header_)) return false;
      skip_ws();
      for (int i = 0; i < (array ? 2 : 1) && peek() == ']'; ++i) ++pos_;
      return true;
    }
    auto n = key();
    if (!n || !check(header_ + *n)) return false;
    skip_ws();
    if (peek() != '=') return false;
    ++pos_;
    return value(header_ + *n);
  }

  // A dotted key; its number of parts.
  std::optional<std::size_t> key() {
    std::size_t parts = 0;
    while (true) {
      skip_ws();
      char c = peek();
      if (c == '"' || c == '\'') {
        if (!string(false)) return std::nullopt;
      } else {
        auto start = pos_;
        while (pos_ < s_.size() && bare(s_[pos_])) ++pos_;
        if (pos_ == start) return std::nullopt;
      }
      ++parts;
      if (parts > limit_) return parts;
      skip_ws();
      if (peek() != '.') return parts;
      ++pos_;
    }
  }

  // A value whose keys sit `depth` levels down, arrays and inline tables included.
  bool value(std::size_t depth) {
    struct Frame {
      char close;
      std::size_t depth;
    };
    std::vector<Frame> open;
    bool want_key = false;
    while (true) {
      skip_space(!open.empty() && open.back().close == ']');
      if (want_key) {
        if (peek() == '}') {
          ++pos_;
          open.pop_back();
        } else {
          auto n = key();
          if (!n || !check(open.back().depth + *n)) return false;
          skip_ws();
          if (peek() != '=') return false;
          ++pos_;
          depth = open.back().depth + *n;
          want_key = false;
          continue;
        }
      } else {
        char c = peek();
        if (c == '"' || c == '\'') {
          if (!string(true)) return false;
        } else if (c == '[' || c == '{') {
          ++pos_;
          if (!check(depth + 1)) return false;
          open.push_back({c == '[' ? ']' : '}', depth + 1});
          if (c == '{') {
            want_key = true;
          } else {
            depth = open.back().depth;
          }
          continue;
        } else {
          auto start = pos_;
          while (pos_ < s_.size() && scalar(s_[pos_])) ++pos_;
          if (pos_ == start && !(peek() == ']' && !open.empty() && open.back().close == ']')) return false;
        }
      }
      // After a value (or a closing bracket): a separator, a close, or the end of the statement.
      while (true) {
        if (open.empty()) return true;
        skip_space(open.back().close == ']');
        char c = peek();
        if (c == ',') {
          ++pos_;
          if (open.back().close == '}') {
            want_key = true;
          } else {
            depth = open.back().depth;
          }
          break;
        }
        if (c == open.back().close) {
          ++pos_;
          open.pop_back();
          continue;
        }
        return false;
      }
    }
  }

  // A basic or literal string, single-line or (in values) multi-line.
  bool string(bool multiline_allowed) {
    char q = s_[pos_];
    if (multiline_allowed && s_.substr(pos_, 3) == std::string(3, q)) {
      pos_ += 3;
      while (pos_ < s_.size()) {
        if (q == '"' && s_[pos_] == '\\') {
          pos_ += 2;
          continue;
        }
        if (s_.substr(pos_, 3) == std::string(3, q)) {
          pos_ += 3;
          // Up to two more quotes belong to the content.
          for (int i = 0; i < 2 && peek() == q; ++i) ++pos_;
          return true;
        }
        ++pos_;
      }
      return false;
    }
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '\n') {
      if (q == '"' && s_[pos_] == '\\') {
        pos_ += 2;
        continue;
      }
      if (s_[pos_++] == q) return true;
    }
    return false;
  }

  bool check(std::size_t depth) {
    if (depth <= limit_) return true;
    deep_ = true;
    at_ = pos_;
    return false;
  }

  static bool bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }
  static bool scalar(char c) {
    return c != ',' && c != ']' && c != '}' && c != '\n' && c != '#' && c != '[' && c != '{' && c != '"' &&
           c != '\'' && c != '\r';
  }

  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  void skip_comment() {
    if (peek() == '#') {
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    }
  }

  // Spaces, and inside arrays also line ends and comments.
  void skip_space(bool newlines) {
    while (true) {
      skip_ws();
      if (!newlines) return;
      skip_comment();
      if (peek() == '\n' || peek() == '\r') {
        ++pos_;
        continue;
      }
      return;
    }
  }

  void skip_blank_lines() {
    while (pos_ < s_.size()) {
      skip_ws();
      skip_comment();
      if (peek() == '\n' || peek() == '\r') {
        ++pos_;
        continue;
      }
      return;
    }
  }

  void skip_line() {
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
  }

  std::string_view s_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::size_t header_ = 0;
  bool deep_ = false;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::size_t> find_deep_toml_key(std::string_view text, std::size_t limit) {
  return Scanner(text, limit).run();
}

}  // namespace qnl_wire::detail
