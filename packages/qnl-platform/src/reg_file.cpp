#include "reg_file.hpp"

#include <cstdint>

#include "qnl_platform/utf16.hpp"

namespace qnl_platform::recorded {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// A quoted string at the start of `s` ("..." with \\ and \" escapes): its text, and `s` moved
// past the closing quote.
std::expected<std::string, std::string> quoted(std::string_view& s) {
  std::string out;
  std::size_t i = 1;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
        return std::unexpected(std::string("bad escape in a quoted string (only \\\\ and \\\" are known)"));
      out += s[++i];
    } else {
      out += c;
    }
  }
  return std::unexpected(std::string("unterminated string"));
}

std::expected<std::string, std::string> hex_bytes(std::string_view s) {
  std::string out;
  s = trim(s);
  if (s.empty()) return out;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find(',', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view b = trim(s.substr(i, j - i));
    if (b.empty() && j == s.size() && i == s.size()) break;  // a trailing comma
    if (b.size() != 2 || hex_digit(b[0]) < 0 || hex_digit(b[1]) < 0)
      return std::unexpected("bad hex byte `" + std::string(b) + "`");
    out += static_cast<char>(hex_digit(b[0]) * 16 + hex_digit(b[1]));
    i = j + 1;
  }
  return out;
}

std::string utf16le_bytes(std::string_view text) {
  std::u16string u = utf8_to_utf16(text);
  std::string out;
  out.reserve(u.size() * 2 + 2);
  for (char16_t c : u) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  out.append(2, '\0');
  return out;
}

// The file as UTF-8 text: UTF-16LE after its BOM, or UTF-8 (a BOM dropped).
std::expected<std::string, std::string> file_text(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2) return std::unexpected(std::string("UTF-16 text of odd length"));
    std::u16string u;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      u += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    auto t = utf16_to_string(u);
    if (!t) return std::unexpected(t.error());
    return *t;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return std::string(bytes);
}

struct Line {
  std::size_t number;
  std::string text;
};

// Lines with their numbers, continuations ("\" at the end) joined, blank lines and comments dropped.
std::vector<Line> logical_lines(const std::string& text) {
  std::vector<Line> out;
  std::size_t pos = 0, number = 0;
  bool continuing = false;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    ++number;
    std::string_view raw = trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (!continuing && (raw.empty() || raw.front() == ';')) {
      if (end == text.size()) break;
      continue;
    }
    bool more = !raw.empty() && raw.back() == '\\' && !(raw.front() == '[');
    if (more) raw.remove_suffix(1);
    if (continuing) {
      out.back().text += raw;
    } else {
      out.push_back({number, std::string(raw)});
    }
    continuing = more;
    if (end == text.size()) break;
  }
  return out;
}

}  // namespace

std::expected<void, std::string> apply_reg_file(RegTree& tree, std::string_view bytes, std::string_view file_name) {
  auto fail = [&](std::size_t line, const std::string& why) {
    return std::unexpected(std::string(file_name) + ":" + std::to_string(line) + ": " + why);
  };
  auto text = file_text(bytes);
  if (!text) return std::unexpected(std::string(file_name) + ": " + text.error());
  std::vector<Line> lines = logical_lines(*text);
  if (lines.empty() || lines.front().text != kHeader)
    return fail(lines.empty() ? 1 : lines.front().number, "expected the header \"" + std::string(kHeader) + "\"");
  RegKeyNode* key = nullptr;
  bool deleted = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const Line& line = lines[i];
    std::string_view s = line.text;
    if (s.front() == '[') {
      if (s.back() != ']') return fail(line.number, "a key line must end with \"]\"");
      std::string_view path = s.substr(1, s.size() - 2);
      deleted = !path.empty() && path.front() == '-';
      if (deleted) path.remove_prefix(1);
      std::string error;
      if (deleted) {
        std::size_t cut = path.rfind('\\');
        if (cut == std::string_view::npos) return fail(line.number, "a root key cannot be deleted");
        RegKeyNode* parent = tree.key_at(path.substr(0, cut), false, &error);
        if (!error.empty()) return fail(line.number, error);
        if (parent) parent->remove_subkey(utf8_to_utf16(path.substr(cut + 1)));
        key = nullptr;
        continue;
      }
      key = tree.key_at(path, true, &error);
      if (!key) return fail(line.number, error);
      continue;
    }
    // A value: "name"=... or @=...
    if (deleted) return fail(line.number, "a value under a deleted key");
    if (!key) return fail(line.number, "a value before any key");
    std::string name;
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else if (s.front() == '"') {
      auto n = quoted(s);
      if (!n) return fail(line.number, n.error());
      name = std::move(*n);
    } else {
      return fail(line.number, "expected a key in brackets or a value (\"name\"= or @=)");
    }
    s = trim(s);
    if (s.empty() || s.front() != '=') return fail(line.number, "expected \"=\" after the value name");
    s = trim(s.substr(1));
    std::u16string uname = utf8_to_utf16(name);
    if (s == "-") {
      std::erase_if(key->values, [&](const RegValueNode& v) { return names_equal(v.name, uname); });
      continue;
    }
    RegValueNode value;
    value.name = uname;
    if (!s.empty() && s.front() == '"') {
      auto t = quoted(s);
      if (!t) return fail(line.number, t.error());
      if (!trim(s).empty()) return fail(line.number, "text after the closing quote");
      value.type = win32::kRegSz;
      value.data = utf16le_bytes(*t);
    } else if (s.starts_with("dword:")) {
      auto v = parse_hex_u32(trim(s.substr(6)));
      if (!v) return fail(line.number, "bad dword `" + std::string(s.substr(6)) + "` (1 to 8 hex digits)");
      value.type = win32::kRegDword;
      for (int b = 0; b < 4; ++b) value.data += static_cast<char>((*v >> (8 * b)) & 0xFF);
    } else if (s.starts_with("hex:") || s.starts_with("hex(")) {
      std::size_t colon = s.find(':');
      if (s[3] == '(') {
        std::size_t close = s.find(')');
        if (close == std::string_view::npos || close + 1 != colon)
          return fail(line.number, "bad value type in `" + std::string(s.substr(0, colon)) + "`");
        auto t = parse_hex_u32(s.substr(4, close - 4));
        if (!t) return fail(line.number, "bad value type in `" + std::string(s.substr(0, colon)) + "`");
        value.type = *t;
      } else {
        value.type = win32::kRegBinary;
      }
      auto data = hex_bytes(s.substr(colon + 1));
      if (!data) return fail(line.number, data.error());
      value.data = std::move(*data);
    } else {
      return fail(line.number, "unknown value form `" + std::string(s) + "`");
    }
    if (RegValueNode* old = key->find_value(uname)) {
      *old = std::move(value);
    } else {
      key->values.push_back(std::move(value));
    }
  }
  return {};
}

}  // namespace qnl_platform::recorded
