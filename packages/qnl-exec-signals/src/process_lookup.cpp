#include "qnl_exec_signals/process_lookup.hpp"

#include "qnl_platform/machine.hpp"
#include "qnl_platform/process_entry.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_exec_signals {

ProcessLookup machine_process_lookup(std::shared_ptr<qnl_platform::Machine> machine) {
  return [machine = std::move(machine)](std::uint32_t pid) -> std::optional<AncestorRecord> {
    auto& processes = machine->processes();
    qnl_platform::ProcessEntry entry;
    if (qnl_platform::process_entry(processes, pid, &entry) != qnl_platform::win32::kSuccess) return std::nullopt;
    AncestorRecord r;
    r.pid = pid;
    if (entry.parent_pid != 0) r.parent_pid = entry.parent_pid;
    qnl_platform::ProcessFacts facts;
    if (processes.process_facts(pid, &facts) == qnl_platform::win32::kSuccess) {
      if (facts.image_path) r.executable_path = std::filesystem::path(qnl_platform::utf16_to_string_lossy(*facts.image_path));
      if (!facts.command_line.empty()) {
        std::vector<std::string> args;
        args.reserve(facts.command_line.size());
        for (const auto& a : facts.command_line) args.push_back(qnl_platform::utf16_to_string_lossy(a));
        r.command_line = std::move(args);
      }
    }
    return r;
  };
}

ProcessLookup default_process_lookup() {
  auto machine = qnl_platform::machine_from_environment();
  return machine_process_lookup(machine ? *machine : qnl_platform::linux_host());
}

std::vector<AncestorRecord> collect_ancestor_records(const ProcessLookup& lookup, std::uint32_t start,
                                                     std::size_t max_count) {
  std::vector<AncestorRecord> chain;
  std::uint32_t current = start;
  while (chain.size() < max_count) {
    auto record = lookup(current);
    if (!record) break;
    const std::optional<std::uint32_t> parent = record->parent_pid;
    chain.push_back(std::move(*record));
    if (!parent || *parent < 2) break;
    current = *parent;
  }
  return chain;
}

}  // namespace qnl_exec_signals
