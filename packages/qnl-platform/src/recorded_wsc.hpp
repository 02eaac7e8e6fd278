#pragma once
// wsc.toml of a recorded machine: Security Center's antivirus products and the results of its COM
// calls. Format in recorded_machine.hpp.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "qnl_platform/security_center.hpp"

namespace qnl_platform::recorded {

// Reads the text of `file_name`; errors read "<file>:<line>:<column>: <reason>".
std::expected<std::unique_ptr<SecurityCenter>, std::string> read_wsc_file(std::string_view text,
                                                                          std::string_view file_name);

}  // namespace qnl_platform::recorded
