#pragma once
// Bytes as UTF-8 text, each invalid sequence (its longest valid start) replaced by U+FFFD:
//
//   qnl_wire::utf8_lossy(bytes_of("a\xFF" "b"))   // "a\uFFFDb"

#include <cstdint>
#include <span>
#include <string>

namespace qnl_wire {
namespace detail {
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
}  // namespace detail
using detail::utf8_lossy;
}  // namespace qnl_wire
