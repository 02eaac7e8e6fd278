#include "qnl_wire/unicode_space.hpp"

namespace qnl_wire {

std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if ((c & 0xF0) != 0xE0 || i + 2 >= s.size()) return 0;
  unsigned cp = (c & 0x0Fu) << 12 | (b(i + 1) & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu);
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
      cp == 0x205F || cp == 0x3000)
    return 3;
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t start = 0;
  while (std::size_t n = unicode_space_at(s, start)) start += n;
  // Forward, remembering where the last character that is not white space ended.
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    if (std::size_t n = unicode_space_at(s, i)) {
      i += n;
    } else {
      auto c = static_cast<unsigned char>(s[i]);
      i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
      if (i > s.size()) i = s.size();
      end = i;
    }
  }
  return s.substr(start, end - start);
}

}  // namespace qnl_wire
