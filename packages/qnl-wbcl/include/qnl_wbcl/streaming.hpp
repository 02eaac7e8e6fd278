#pragma once
// The records of the boot log a caller asks for, as one stream: for the running boot the
// registry copy of its log ("WBCL" under HKLM\SYSTEM\CurrentControlSet\Control\IntegrityServices),
// else (or when that copy is missing and falling back is allowed) the selected log files read one
// after another, each opened only when the previous one has ended.
//
//   auto dir = measured_boot_logs_dir(machine.system());
//   auto stream = stream_current_boot_wbcl(machine, *dir);   // "No WBCL files found", ...
//   while (auto item = (*stream)->next()) ...
//
// Blocking: run the calls and the stream's `next` on the blocking pool.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qnl_platform/machine.hpp"
#include "qnl_wbcl/record_stream.hpp"
#include "qnl_wbcl/selection.hpp"

namespace qnl_wbcl {

// The registry copy: its bytes, nothing when the value is missing or empty, or "RegGetValueW
// failed to read data".
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_registry_wbcl(
    qnl_platform::Registry& registry);

// The records of each file in turn; a file that cannot be opened gives one I/O error item and
// ends the stream.
std::unique_ptr<RecordSource> stream_wbcl_files(qnl_platform::Files& files, std::vector<std::string> paths);

// Logs "Streaming WBCL records" (INFO, qnl_wbcl::streaming) first.
std::expected<std::unique_ptr<RecordSource>, std::string> stream_wbcl_records(qnl_platform::Machine& machine,
                                                                              const std::string& dir,
                                                                              const BootSelector& selector,
                                                                              const BootScope& scope);
// The running boot, falling back to the latest boot's files, every segment.
std::expected<std::unique_ptr<RecordSource>, std::string> stream_current_boot_wbcl(qnl_platform::Machine& machine,
                                                                                   const std::string& dir);

}  // namespace qnl_wbcl
