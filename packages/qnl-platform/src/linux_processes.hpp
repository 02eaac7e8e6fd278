#pragma once
// The Linux host's processes, read from /proc.

#include "qnl_platform/machine.hpp"

namespace qnl_platform::detail {

Processes& linux_processes();

}  // namespace qnl_platform::detail
