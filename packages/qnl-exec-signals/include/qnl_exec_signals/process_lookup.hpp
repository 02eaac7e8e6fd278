#pragma once
// Processes of the host as the ancestry layer reads them: one process by id, and the chain of its
// parents. Every lookup reads the process table afresh; nothing is kept.
//
//   ProcessLookup lookup = machine_process_lookup(qnl_platform::linux_host());
//   auto chain = collect_ancestor_records(lookup, parent_pid, 5);   // nearest first
//
// Tests give their own lookup (a table of made-up processes, a loop of reused ids...).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qnl_platform {
class Machine;
}

namespace qnl_exec_signals {

struct AncestorRecord {
  std::optional<std::filesystem::path> executable_path;  // absent when the table has none
  std::optional<std::vector<std::string>> command_line;  // absent for an empty argument list
  std::optional<std::uint32_t> parent_pid;
  std::uint32_t pid = 0;
  friend bool operator==(const AncestorRecord&, const AncestorRecord&) = default;
};

// One process by id, or nothing when there is no such process (or it has exited).
using ProcessLookup = std::function<std::optional<AncestorRecord>(std::uint32_t pid)>;

// Lookups on a machine's process table: the process's entry (its parent; none for 0), then its
// executable and command line when the process can be read (arguments that are not valid text
// hold U+FFFD). A process that cannot be opened still gives its pid and parent.
ProcessLookup machine_process_lookup(std::shared_ptr<qnl_platform::Machine> machine);

// The machine of this process (the recorded machine of TARNU_HOST_FIXTURE, else the Linux host).
ProcessLookup default_process_lookup();

// From `start`, at most `max_count` records: stops at a process that is not found, and after a
// record whose parent is absent, 0 or 1 (those are never looked up). A loop of reused ids ends at
// `max_count`.
std::vector<AncestorRecord> collect_ancestor_records(const ProcessLookup& lookup, std::uint32_t start,
                                                     std::size_t max_count);

}  // namespace qnl_exec_signals
