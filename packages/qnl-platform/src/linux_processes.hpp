#pragma once
// The Linux host's processes, read from /proc.

#include <optional>

#include "qnl_platform/machine.hpp"

namespace qnl_platform::detail {

Processes& linux_processes();
// One process's entry from its /proc/<pid>/stat (and exe link); nothing when it is gone.
std::optional<ProcessEntry> linux_process_entry(std::uint32_t pid);

}  // namespace qnl_platform::detail
