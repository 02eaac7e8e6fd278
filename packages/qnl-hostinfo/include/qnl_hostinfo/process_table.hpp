#pragma once
// The processes of the machine as one table that process questions read, and the records built
// from its entries:
//
//   ProcessCollector pc(machine, software_stream_digests());
//   auto me = co_await pc.current_process_info({});                 // ProcessInfo of this program
//   auto chain = co_await pc.process_ancestry(me->pid, {});         // it, then its ancestors
//   auto sleepers = co_await pc.processes_by_names({"SLEEP"}, std::nullopt, {});
//
// Every question refreshes the table from the machine's process snapshot first. The table keeps
// the entries of processes that have exited (a collector lives for one collection, so it does not
// grow without end). Only an entry with a readable executable path becomes a record.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/file_digests.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

struct ProcessTableEntry {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;  // none for 0
  std::string name;                         // the snapshot's executable file name
  std::optional<std::filesystem::path> executable_path;  // absent for a process that cannot be opened
  std::vector<std::string> command_line;
  std::uint64_t start_time = 0;  // seconds since the Unix epoch
  std::optional<std::vector<std::uint8_t>> owner_sid;  // the token's user; absent where it cannot be read
};

// The raw facts of one accessible process.
struct ProcessSeed {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;
  std::filesystem::path executable_path;
  std::optional<std::vector<std::string>> args;  // absent when the command line is empty
  std::optional<std::uint64_t> start_time;
};

struct ProcessCollectOptions {
  bool compute_hash = false;
  bool collect_version_info = false;
  bool include_modules = false;
  std::optional<bool> include_open_files;
};

class ProcessTable {
 public:
  // Updates or adds every process of the snapshot; entries of exited processes stay.
  void refresh(qnl_platform::Processes& processes);
  // The entries in pid order, under the table's lock.
  std::vector<ProcessTableEntry> entries() const;
  std::optional<ProcessTableEntry> find(std::uint32_t pid) const;

 private:
  mutable std::mutex m_;
  std::map<std::uint32_t, ProcessTableEntry> entries_;
};

// An entry's seed, when it has an executable path.
std::optional<ProcessSeed> seed_of(const ProcessTableEntry& e);

class ProcessCollector {
 public:
  ProcessCollector(std::shared_ptr<qnl_platform::Machine> machine, std::shared_ptr<const StreamDigests> digests);

  // One record with every enrichment the options ask for (digest and version failures leave
  // their fields empty; modules and open files are not enumerated on this system: an empty list,
  // with DEBUG "Module enumeration not yet implemented for Windows" / "Open file enumeration not
  // yet implemented for Windows").
  qnl_runtime::Task<pe::ProcessInfo> build_process_info(ProcessSeed seed, ProcessCollectOptions options);
  // Records in seed order; one digest per distinct executable.
  qnl_runtime::Task<std::vector<pe::ProcessInfo>> build_process_infos(std::vector<ProcessSeed> seeds,
                                                                      ProcessCollectOptions options);

  // ProcessNotFound(<own pid>) when the program's own entry has no executable path.
  qnl_runtime::Task<std::expected<pe::ProcessInfo, HostCollectorError>> current_process_info(ProcessCollectOptions o);
  // Nothing for a pid the table lacks or cannot read.
  qnl_runtime::Task<std::optional<pe::ProcessInfo>> process_by_pid(std::uint32_t pid, ProcessCollectOptions o);
  // The start process and its ancestors, start first: stops at a process that is gone or
  // unreadable, after a process whose parent is 0 or none, before pid 1, and at 101 records.
  qnl_runtime::Task<std::vector<pe::ProcessInfo>> process_ancestry(std::uint32_t start, ProcessCollectOptions o);
  // The accessible processes among the first `limit` entries (TRACE "Skipping metadata collection
  // for inaccessible process (<pid>)" for the others).
  qnl_runtime::Task<std::vector<pe::ProcessInfo>> all_processes(std::optional<std::uint64_t> limit,
                                                                ProcessCollectOptions o);
  // The accessible processes whose executable file name contains the pattern, ignoring case.
  qnl_runtime::Task<std::vector<pe::ProcessInfo>> processes_by_name(std::string pattern,
                                                                    std::optional<std::uint64_t> limit,
                                                                    ProcessCollectOptions o);
  // Every pattern (a key even without matches) with the records of its matching processes; one
  // pass, each process built once; the DEBUG events of the pass under
  // qnl_hostinfo::provider::process_impl.
  qnl_runtime::Task<std::map<std::string, std::vector<pe::ProcessInfo>>> processes_by_names(
      std::vector<std::string> patterns, std::optional<std::uint64_t> limit, ProcessCollectOptions o);

  std::uint32_t current_pid() const;
  ProcessTable& table() { return *table_; }
  qnl_platform::Machine& machine() { return *machine_; }

 private:
  std::shared_ptr<qnl_platform::Machine> machine_;
  std::shared_ptr<const StreamDigests> digests_;
  std::shared_ptr<ProcessTable> table_;
};





}  // namespace qnl_hostinfo
