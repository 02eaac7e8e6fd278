#pragma once
// The machine's own host name, as the physical DNS host name of a Windows computer: the name
// without its domain (on a cluster node the node's name). On Linux: the system host name up to
// its first ".".

#include <expected>
#include <string>
#include <system_error>

namespace qnl_platform {

// The name, or the system's error. The bytes are the system's; callers that need text check them.
std::expected<std::string, std::error_code> physical_dns_hostname();

}  // namespace qnl_platform
