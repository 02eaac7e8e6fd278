#pragma once
// One process of the machine's process table, read on its own:
//
//   qnl_platform::ProcessEntry e;
//   if (qnl_platform::process_entry(machine->processes(), pid, &e) == win32::kSuccess) e.parent_pid;
//
// The Linux host reads only that process's /proc entry; other back ends take a fresh snapshot
// and pick the process out of it. ERROR_INVALID_PARAMETER when there is no such process (or it
// has exited); a failing snapshot gives its own status.

#include <cstdint>

#include "qnl_platform/machine.hpp"

namespace qnl_platform {

win32::Status process_entry(Processes& processes, std::uint32_t pid, ProcessEntry* out);

}  // namespace qnl_platform
