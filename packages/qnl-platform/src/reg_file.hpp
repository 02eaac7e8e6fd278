#pragma once
// Reads a registry export (.reg: "Windows Registry Editor Version 5.00", UTF-16LE with a BOM or
// UTF-8) into a registry tree. A malformed line stops the read with "<file>:<line>: <reason>".

#include <expected>
#include <string>
#include <string_view>

#include "recorded_registry.hpp"

namespace qnl_platform::recorded {

std::expected<void, std::string> apply_reg_file(RegTree& tree, std::string_view bytes, std::string_view file_name);

}  // namespace qnl_platform::recorded
