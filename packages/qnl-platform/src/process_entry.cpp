#include "qnl_platform/process_entry.hpp"

#include "linux_processes.hpp"

namespace qnl_platform {

win32::Status process_entry(Processes& processes, std::uint32_t pid, ProcessEntry* out) {
  if (&processes == &detail::linux_processes()) {
    auto e = detail::linux_process_entry(pid);
    if (!e) return win32::kInvalidParameter;
    *out = std::move(*e);
    return win32::kSuccess;
  }
  std::vector<ProcessEntry> all;
  if (auto st = processes.snapshot(&all); st != win32::kSuccess) return st;
  for (auto& e : all) {
    if (e.pid != pid) continue;
    *out = std::move(e);
    return win32::kSuccess;
  }
  return win32::kInvalidParameter;
}

}  // namespace qnl_platform
