#include "qnl_platform/sid.hpp"

#include <charconv>
#include <cstdio>

namespace qnl_platform {

namespace {

constexpr std::size_t kMaxSubAuthorities = 15;

std::optional<std::uint64_t> number(std::string_view t, std::uint64_t max) {
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || v > max) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> sid_from_text(std::string_view text) {
  if (!text.starts_with("S-") && !text.starts_with("s-")) return std::nullopt;
  text.remove_prefix(2);
  std::vector<std::string_view> parts;
  while (true) {
    auto dash = text.find('-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  if (parts.size() < 2 || parts.size() - 2 > kMaxSubAuthorities) return std::nullopt;
  auto revision = number(parts[0], 0xFF);
  auto authority = number(parts[1], 0xFFFFFFFFFFFFull);
  if (!revision || *revision != 1 || !authority) return std::nullopt;
  std::vector<std::uint8_t> sid{1, static_cast<std::uint8_t>(parts.size() - 2)};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<std::uint8_t>(*authority >> shift));
  for (std::size_t i = 2; i < parts.size(); ++i) {
    auto sub = number(parts[i], 0xFFFFFFFFu);
    if (!sub) return std::nullopt;
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<std::uint8_t>(*sub >> shift));
  }
  return sid;
}

std::optional<std::size_t> sid_length(const std::uint8_t* sid, std::size_t available) {
  if (!sid || available < 8 || sid[0] != 1 || sid[1] > kMaxSubAuthorities) return std::nullopt;
  std::size_t n = 8 + 4 * static_cast<std::size_t>(sid[1]);
  if (n > available) return std::nullopt;
  return n;
}

win32::Status sid_to_text(const std::uint8_t* sid, std::size_t available, std::u16string* out) {
  if (!sid_length(sid, available)) return kErrorInvalidSid;
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string text = "S-1-";
  if (authority >> 32) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
    text += hex;
  } else {
    text += std::to_string(authority);
  }
  for (std::uint8_t i = 0; i < sid[1]; ++i) text += "-" + std::to_string(sid_sub_authority(sid, i));
  out->assign(text.begin(), text.end());
  return win32::kSuccess;
}

std::uint8_t sid_sub_authority_count(const std::uint8_t* sid) { return sid[1]; }

std::uint32_t sid_sub_authority(const std::uint8_t* sid, std::uint8_t index) {
  const std::uint8_t* p = sid + 8 + 4 * static_cast<std::size_t>(index);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace qnl_platform
