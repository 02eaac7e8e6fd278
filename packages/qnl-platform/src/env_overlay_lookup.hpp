#pragma once
// The overlay's value of one name, for `env_var`.

#include <optional>
#include <string>
#include <string_view>

namespace qnl_platform::detail {

std::optional<std::string> env_overlay_value(std::string_view name);

}  // namespace qnl_platform::detail
