#pragma once
// Integers of either byte order out of a byte span (the caller checks the bounds).

#include <cstdint>
#include <span>

namespace qnl_binfmt::detail {

inline std::uint64_t load(std::span<const std::uint8_t> b, std::size_t at, std::size_t n, bool little) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t byte = b[at + i];
    v |= little ? byte << (8 * i) : byte << (8 * (n - 1 - i));
  }
  return v;
}
inline std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at, bool little) {
  return static_cast<std::uint16_t>(load(b, at, 2, little));
}
inline std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at, bool little) {
  return static_cast<std::uint32_t>(load(b, at, 4, little));
}
inline std::uint64_t u64(std::span<const std::uint8_t> b, std::size_t at, bool little) { return load(b, at, 8, little); }

}  // namespace qnl_binfmt::detail
