#include "qnl_platform/utf16.hpp"

#include <cstdint>

#include "qnl_wire/codecs.hpp"

namespace qnl_platform {

namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void put(std::string& out, char32_t c) { qnl_wire::append_utf8(out, c); }

// Decodes `units`; false at the first unpaired surrogate when `strict`.
bool decode(std::u16string_view units, std::string& out, bool strict) {
  out.reserve(units.size() + units.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      put(out, c);
      ++i;
    } else if (is_high(u) || is_low(u)) {
      if (strict) return false;
      put(out, 0xFFFD);
    } else {
      put(out, u);
    }
  }
  return true;
}

}  // namespace

std::string utf16_to_string_lossy(std::u16string_view units) {
  std::string out;
  decode(units, out, false);
  return out;
}

std::expected<std::string, std::string> utf16_to_string(std::u16string_view units) {
  std::string out;
  if (!decode(units, out, true)) return std::unexpected(std::string(kLoneSurrogate));
  return out;
}

std::expected<std::string, std::string> wide_cstr_to_string(const char16_t* s) {
  return utf16_to_string(std::u16string_view(s));
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  auto cont = [&](std::size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b < 0xE0 && cont(i + 1)) {
      c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
      n = 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
      c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      n = 3;
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } else if (b >= 0xF0 && b < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      c = ((b & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
      n = 4;
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out;
}

}  // namespace qnl_platform
