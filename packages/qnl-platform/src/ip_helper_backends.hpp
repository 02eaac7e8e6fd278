#pragma once
// The IP Helper back ends of the two machines.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "qnl_platform/ip_helper.hpp"

namespace qnl_platform {

// The Linux host's (one per process).
IpHelper& linux_ip_helper();

namespace recorded {
// net.toml of a recorded machine; errors read "<file>:<line>:<column>: <reason>".
std::expected<std::unique_ptr<IpHelper>, std::string> read_net_file(std::string_view text, std::string_view file_name);
}  // namespace recorded

}  // namespace qnl_platform
