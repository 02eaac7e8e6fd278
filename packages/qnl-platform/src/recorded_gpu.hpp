#pragma once
// gpu.toml of a recorded machine: the DXGI adapters and the NVIDIA management library. Format in
// recorded_machine.hpp.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "qnl_platform/machine.hpp"

namespace qnl_platform::recorded {

// Reads the text of `file_name`; errors read "<file>:<line>:<column>: <reason>".
std::expected<std::unique_ptr<Gpu>, std::string> read_gpu_file(std::string_view text, std::string_view file_name);

}  // namespace qnl_platform::recorded
