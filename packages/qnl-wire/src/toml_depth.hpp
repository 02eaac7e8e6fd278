#pragma once
// Depth of the keys of a TOML document, checked before toml++ builds (and recurses through) it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace qnl_wire::detail {

// Tables and arrays a TOML document may nest (headers, dotted keys and values together).
inline constexpr std::size_t kMaxTomlDepth = 128;

// The offset in `text` where keys first nest deeper than `limit`, or nullopt.
std::optional<std::size_t> find_deep_toml_key(std::string_view text, std::size_t limit = kMaxTomlDepth);

}  // namespace qnl_wire::detail
