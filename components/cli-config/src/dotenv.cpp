#include "cli_config/dotenv.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "text.hpp"

namespace cli_config {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDotenvSize = 1u << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_ascii_alpha(c) || c == '_'; }
bool is_name_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '.'; }
// The characters of a "$NAME" reference.
bool is_ref_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

class Parser {
 public:
  Parser(std::string text, const EnvLookup& env) : s_(std::move(text)), env_(env) {}

  std::expected<std::vector<DotenvEntry>, DotenvError> run() {
    std::vector<DotenvEntry> entries;
    while (true) {
      while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) break;
      if (s_[pos_] == '\n') {
        ++pos_;
        continue;
      }
      entry_start_ = line_start();
      if (s_[pos_] == '#') {
        skip_line();
        continue;
      }
      auto entry = parse_entry();
      if (!entry) return std::unexpected(std::move(entry.error()));
      earlier_[entry->name] = entry->value;
      entries.push_back(std::move(*entry));
    }
    return entries;
  }

 private:
  std::size_t line_start() const {
    const auto nl = pos_ == 0 ? std::string::npos : s_.rfind('\n', pos_ - 1);
    return nl == std::string::npos ? 0 : nl + 1;
  }

  void skip_line() {
    const auto nl = s_.find('\n', pos_);
    pos_ = nl == std::string::npos ? s_.size() : nl + 1;
  }

  void skip_blanks() {
    while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
  }

  // The malformed entry: its text up to the end of the line where the fault lies.
  std::unexpected<DotenvError> malformed(std::size_t at) const {
    auto end = s_.find('\n', at);
    if (end == std::string::npos) end = s_.size();
    std::string line = s_.substr(entry_start_, end - entry_start_);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::size_t index = 0;
    const std::string_view before = std::string_view(s_).substr(entry_start_, at - entry_start_);
    for (std::size_t i = 0; i < before.size(); ++index) detail::next_code_point(before, i);
    DotenvError e{DotenvError::Kind::LineParse, {}, std::move(line), index};
    return std::unexpected(std::move(e));
  }

  std::expected<std::string, DotenvError> parse_name() {
    if (pos_ >= s_.size() || !is_name_start(s_[pos_])) return malformed(pos_);
    const std::size_t start = pos_;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool at_equal() const { return pos_ < s_.size() && s_[pos_] == '='; }

  std::expected<DotenvEntry, DotenvError> parse_entry() {
    auto name = parse_name();
    if (!name) return std::unexpected(std::move(name.error()));
    skip_blanks();
    // "export" is a prefix unless it is itself the name being assigned.
    if (*name == "export" && !at_equal()) {
      name = parse_name();
      if (!name) return std::unexpected(std::move(name.error()));
      skip_blanks();
    }
    if (!at_equal()) return malformed(pos_);
    ++pos_;
    skip_blanks();
    if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '#') {
      skip_line();
      return DotenvEntry{std::move(*name), {}};
    }
    auto value = parse_value();
    if (!value) return std::unexpected(std::move(value.error()));
    return DotenvEntry{std::move(*name), std::move(*value)};
  }

  void substitute(std::string_view name, std::string& out) const {
    if (auto v = env_(name)) {
      out += *v;
    } else if (auto it = earlier_.find(std::string(name)); it != earlier_.end()) {
      out += it->second;
    }
  }

  // At a "$" outside single quotes: expands the reference, or keeps the "$".
  std::expected<void, DotenvError> reference(std::string& out) {
    const std::size_t dollar = pos_++;
    if (pos_ < s_.size() && s_[pos_] == '{') {
      const std::size_t start = ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '}' && s_[pos_] != '\n') ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '}') return malformed(dollar);
      substitute(std::string_view(s_).substr(start, pos_ - start), out);
      ++pos_;
      return {};
    }
    const std::size_t start = pos_;
    while (pos_ < s_.size() && is_ref_char(s_[pos_])) ++pos_;
    if (pos_ == start) {
      out += '$';
    } else {
      substitute(std::string_view(s_).substr(start, pos_ - start), out);
    }
    return {};
  }

  // At a backslash outside single quotes.
  std::expected<void, DotenvError> escape(std::string& out) {
    const std::size_t backslash = pos_++;
    if (pos_ >= s_.size()) return malformed(backslash);
    const char c = s_[pos_];
    switch (c) {
      case '\\':
      case '\'':
      case '"':
      case '$':
      case ' ':
        out += c;
        break;
      case 'n':
        out += '\n';
        break;
      default:
        return malformed(backslash);
    }
    ++pos_;
    return {};
  }

  std::expected<std::string, DotenvError> parse_value() {
    std::string out;
    enum class State { Plain, Single, Double, End } state = State::Plain;
    std::size_t quote_at = 0;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      switch (state) {
        case State::End:
          if (c == '\n') {
            ++pos_;
            return out;
          }
          if (c == '#') {
            skip_line();
            return out;
          }
          if (!is_blank(c)) return malformed(pos_);
          ++pos_;
          break;
        case State::Single:
          if (c == '\'') state = State::Plain;
          else out += c;
          ++pos_;
          break;
        case State::Double:
          if (c == '"') {
            state = State::Plain;
            ++pos_;
          } else if (c == '\\') {
            if (auto r = escape(out); !r) return std::unexpected(std::move(r.error()));
          } else if (c == '$') {
            if (auto r = reference(out); !r) return std::unexpected(std::move(r.error()));
          } else {
            out += c;
            ++pos_;
          }
          break;
        case State::Plain:
          if (c == '\n') {
            ++pos_;
            return out;
          }
          if (c == '\'' || c == '"') {
            state = c == '\'' ? State::Single : State::Double;
            quote_at = pos_++;
          } else if (c == '\\') {
            if (auto r = escape(out); !r) return std::unexpected(std::move(r.error()));
          } else if (c == '$') {
            if (auto r = reference(out); !r) return std::unexpected(std::move(r.error()));
          } else if (is_blank(c)) {
            state = State::End;
            ++pos_;
          } else {
            out += c;
            ++pos_;
          }
          break;
      }
    }
    if (state == State::Single || state == State::Double) return malformed(quote_at);
    return out;
  }

  std::string s_;
  const EnvLookup& env_;
  std::size_t pos_ = 0;
  std::size_t entry_start_ = 0;
  std::map<std::string, std::string> earlier_;
};

}  // namespace

bool DotenvError::is_not_found() const {
  return kind == Kind::Io && detail::ReadFailure{io}.not_found();
}

std::string to_string(const DotenvError& e) {
  switch (e.kind) {
    case DotenvError::Kind::Io:
      return detail::os_error_text(e.io);
    case DotenvError::Kind::InvalidUtf8:
      return "stream did not contain valid UTF-8";
    case DotenvError::Kind::NotRegular:
      return "not a regular file";
    case DotenvError::Kind::LineParse:
      return "Error parsing line: '" + e.line + "', error at line index: " + std::to_string(e.index);
  }
  return {};
}

std::expected<std::vector<DotenvEntry>, DotenvError> parse_dotenv(std::string_view text, const EnvLookup& env) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normal += text[i];
  }
  return Parser(std::move(normal), env).run();
}

std::expected<std::vector<DotenvEntry>, DotenvError> read_dotenv_file(const fs::path& path, const EnvLookup& env) {
  auto text = detail::read_text_file(path, kMaxDotenvSize);
  if (!text) {
    if (text.error().invalid_utf8) return std::unexpected(DotenvError{DotenvError::Kind::InvalidUtf8, {}, {}, 0});
    if (text.error().not_regular) return std::unexpected(DotenvError{DotenvError::Kind::NotRegular, {}, {}, 0});
    return std::unexpected(DotenvError{DotenvError::Kind::Io, text.error().io, {}, 0});
  }
  return parse_dotenv(*text, env);
}

std::optional<fs::path> find_upward(const fs::path& start, std::string_view name,
                                   const std::function<bool(const fs::path&)>& accept) {
  fs::path dir = start;
  while (true) {
    fs::path candidate = dir / std::string(name);
    std::error_code ec;
    if (fs::exists(fs::status(candidate, ec)) && (!accept || accept(candidate))) return candidate;
    if (!dir.has_relative_path()) return std::nullopt;
    fs::path parent = dir.parent_path();
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

bool owned_by_user_or_root(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

EnvLookup overlay_env(EnvLookup base, std::vector<DotenvEntry> entries) {
  auto first = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  for (auto& e : entries) first->emplace(std::move(e.name), std::move(e.value));
  return [base = std::move(base), first](std::string_view name) -> std::optional<std::string> {
    if (auto v = base(name)) return v;
    if (auto it = first->find(name); it != first->end()) return it->second;
    return std::nullopt;
  };
}

}  // namespace cli_config
