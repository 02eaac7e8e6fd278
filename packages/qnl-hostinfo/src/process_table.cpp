#include "qnl_hostinfo/process_table.hpp"

#include <algorithm>
#include <set>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/binary_image.hpp"
#include "qnl_hostinfo/handle_guards.hpp"
#include "qnl_hostinfo/process_owner.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;

namespace {

constexpr std::string_view kProcessTarget = "qnl_hostinfo::provider::process_impl";
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr std::size_t kMaxAncestry = 101;

// The final component of an executable path, when it has one.
std::optional<std::string> file_name_of(const std::filesystem::path& p) {
  auto name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The user SID of a process's token; nothing when the process or its token cannot be read.
std::optional<std::vector<std::uint8_t>> owner_sid_of(qnl_platform::Processes& processes, std::uint32_t pid) {
  win32::Handle raw = 0;
  if (processes.open_process(qnl_platform::Processes::kProcessQueryLimitedInformation, pid, &raw) != 0 || raw == 0)
    return std::nullopt;
  OwnedHandle process(processes, raw);
  win32::Handle raw_token = 0;
  if (processes.open_process_token(process.get(), qnl_platform::Processes::kTokenQuery, &raw_token) != 0)
    return std::nullopt;
  OwnedHandle token(processes, raw_token);
  auto sid = read_token_user_sid(processes, token.get());
  return sid ? *sid : std::nullopt;
}

}  // namespace

void ProcessTable::refresh(qnl_platform::Processes& processes) {
  std::vector<qnl_platform::ProcessEntry> snapshot;
  if (processes.snapshot(&snapshot) != win32::kSuccess) return;
  std::lock_guard lock(m_);
  for (const auto& p : snapshot) {
    ProcessTableEntry e;
    e.pid = p.pid;
    if (p.parent_pid != 0) e.parent_pid = p.parent_pid;
    e.name = qnl_platform::utf16_to_string_lossy(p.exe_file);
    qnl_platform::ProcessFacts facts;
    if (processes.process_facts(p.pid, &facts) == win32::kSuccess) {
      if (facts.image_path) e.executable_path = qnl_platform::utf16_to_string_lossy(*facts.image_path);
      for (const auto& arg : facts.command_line) e.command_line.push_back(qnl_platform::utf16_to_string_lossy(arg));
      if (facts.creation_time >= kUnixEpochAsFileTime)
        e.start_time = (facts.creation_time - kUnixEpochAsFileTime) / 10'000'000ull;
      e.owner_sid = owner_sid_of(processes, p.pid);
    }
    entries_[p.pid] = std::move(e);
  }
}

std::vector<ProcessTableEntry> ProcessTable::entries() const {
  std::lock_guard lock(m_);
  std::vector<ProcessTableEntry> out;
  out.reserve(entries_.size());
  for (const auto& [pid, e] : entries_) out.push_back(e);
  return out;
}

std::optional<ProcessTableEntry> ProcessTable::find(std::uint32_t pid) const {
  std::lock_guard lock(m_);
  auto it = entries_.find(pid);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<ProcessSeed> seed_of(const ProcessTableEntry& e) {
  if (!e.executable_path) return std::nullopt;
  ProcessSeed s;
  s.pid = e.pid;
  s.parent_pid = e.parent_pid;
  s.executable_path = *e.executable_path;
  if (!e.command_line.empty()) s.args = e.command_line;
  s.start_time = e.start_time;
  return s;
}

ProcessCollector::ProcessCollector(std::shared_ptr<qnl_platform::Machine> machine,
                                   std::shared_ptr<const StreamDigests> digests)
    : machine_(std::move(machine)), digests_(std::move(digests)), table_(std::make_shared<ProcessTable>()) {
  table_->refresh(machine_->processes());
}

std::uint32_t ProcessCollector::current_pid() const { return machine_->processes().current_pid(); }

qnl_runtime::Task<pe::ProcessInfo> ProcessCollector::build_process_info(ProcessSeed seed, ProcessCollectOptions o) {
  pe::ProcessInfo info;
  info.pid = seed.pid;
  info.parent_pid = seed.parent_pid;
  info.executable_path = seed.executable_path;
  info.args = seed.args;
  info.start_time = seed.start_time;
  if (o.compute_hash && digests_) {
    auto task = hash_binary(machine_, seed.executable_path, digests_);
    auto hex = co_await std::move(task);
    if (hex) info.binary_hash = std::move(*hex);
  }
  if (o.collect_version_info) {
    auto task = read_version_info(machine_, seed.executable_path);
    auto v = co_await std::move(task);
    if (v && *v) info.version_info = std::move(**v);
  }
  if (o.include_modules)
    TLOG_DEBUG("qnl_hostinfo::provider::process_modules", "Module enumeration not yet implemented for Windows");
  if (o.include_open_files)
    TLOG_DEBUG("qnl_hostinfo::provider::process_open_files", "Open file enumeration not yet implemented for Windows");
  info.collected_at = qnl_wire::utc_now();
  co_return info;
}

qnl_runtime::Task<std::vector<pe::ProcessInfo>> ProcessCollector::build_process_infos(std::vector<ProcessSeed> seeds,
                                                                                      ProcessCollectOptions o) {
  std::map<std::string, std::optional<std::string>> digests;
  if (o.compute_hash && digests_) {
    std::set<std::string> paths;
    for (const auto& s : seeds) paths.insert(s.executable_path.lexically_normal().string());
    for (const auto& p : paths) {
      // Each distinct executable once; the blocking pool bounds how many run at a time.
      auto task = hash_binary(machine_, p, digests_);
      auto hex = co_await std::move(task);
      digests[p] = hex ? std::optional<std::string>(std::move(*hex)) : std::nullopt;
    }
  }
  std::vector<pe::ProcessInfo> out;
  out.reserve(seeds.size());
  for (auto& s : seeds) {
    pe::ProcessInfo info;
    info.pid = s.pid;
    info.parent_pid = s.parent_pid;
    info.executable_path = s.executable_path;
    info.args = s.args;
    info.start_time = s.start_time;
    if (auto it = digests.find(s.executable_path.lexically_normal().string()); it != digests.end())
      info.binary_hash = it->second;
    if (o.collect_version_info) {
      auto task = read_version_info(machine_, s.executable_path);
      auto v = co_await std::move(task);
      if (v && *v) info.version_info = std::move(**v);
    }
    info.collected_at = qnl_wire::utc_now();
    out.push_back(std::move(info));
  }
  co_return out;
}

qnl_runtime::Task<std::expected<pe::ProcessInfo, HostCollectorError>> ProcessCollector::current_process_info(
    ProcessCollectOptions o) {
  std::uint32_t pid = current_pid();
  table_->refresh(machine_->processes());
  auto entry = table_->find(pid);
  auto seed = entry ? seed_of(*entry) : std::nullopt;
  if (!seed) co_return std::unexpected(HostCollectorError::process_not_found(pid));
  auto task = build_process_info(std::move(*seed), o);
  co_return co_await std::move(task);
}

qnl_runtime::Task<std::optional<pe::ProcessInfo>> ProcessCollector::process_by_pid(std::uint32_t pid,
                                                                                   ProcessCollectOptions o) {
  table_->refresh(machine_->processes());
  auto entry = table_->find(pid);
  auto seed = entry ? seed_of(*entry) : std::nullopt;
  if (!seed) co_return std::nullopt;
  auto task = build_process_info(std::move(*seed), o);
  co_return co_await std::move(task);
}

qnl_runtime::Task<std::vector<pe::ProcessInfo>> ProcessCollector::process_ancestry(std::uint32_t start,
                                                                                   ProcessCollectOptions o) {
  std::vector<ProcessSeed> seeds;
  std::uint32_t pid = start;
  for (;;) {
    table_->refresh(machine_->processes());
    auto entry = table_->find(pid);
    auto seed = entry ? seed_of(*entry) : std::nullopt;
    if (!seed) break;
    auto parent = seed->parent_pid;
    seeds.push_back(std::move(*seed));
    if (!parent || *parent == 0 || *parent == 1 || seeds.size() >= kMaxAncestry) break;
    pid = *parent;
  }
  auto task = build_process_infos(std::move(seeds), o);
  co_return co_await std::move(task);
}

qnl_runtime::Task<std::vector<pe::ProcessInfo>> ProcessCollector::all_processes(std::optional<std::uint64_t> limit,
                                                                                ProcessCollectOptions o) {
  table_->refresh(machine_->processes());
  std::vector<ProcessSeed> seeds;
  std::uint64_t visited = 0;
  for (const auto& e : table_->entries()) {
    if (limit && visited >= *limit) break;
    ++visited;
    auto seed = seed_of(e);
    if (!seed) {
      TLOG_TRACE(kProcessTarget, "Skipping metadata collection for inaccessible process (" + std::to_string(e.pid) + ")",
                 log::field("pid", e.pid));
      continue;
    }
    seeds.push_back(std::move(*seed));
  }
  auto task = build_process_infos(std::move(seeds), o);
  co_return co_await std::move(task);
}

qnl_runtime::Task<std::vector<pe::ProcessInfo>> ProcessCollector::processes_by_name(std::string pattern,
                                                                                    std::optional<std::uint64_t> limit,
                                                                                    ProcessCollectOptions o) {
  table_->refresh(machine_->processes());
  std::string lower = pe::unicode_lower(pattern);
  std::vector<ProcessSeed> seeds;
  for (const auto& e : table_->entries()) {
    if (limit && seeds.size() >= *limit) break;
    auto seed = seed_of(e);
    if (!seed) continue;
    auto name = file_name_of(seed->executable_path);
    if (!name || pe::unicode_lower(*name).find(lower) == std::string::npos) continue;
    seeds.push_back(std::move(*seed));
  }
  auto task = build_process_infos(std::move(seeds), o);
  co_return co_await std::move(task);
}

qnl_runtime::Task<std::map<std::string, std::vector<pe::ProcessInfo>>> ProcessCollector::processes_by_names(
    std::vector<std::string> patterns, std::optional<std::uint64_t> limit, ProcessCollectOptions o) {
  std::map<std::string, std::vector<pe::ProcessInfo>> answer;
  if (patterns.empty()) co_return answer;
  table_->refresh(machine_->processes());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : patterns) pairs.emplace_back(p, pe::unicode_lower(p));
  std::map<std::string, std::vector<std::uint32_t>> pids_by_pattern;
  for (const auto& p : patterns) pids_by_pattern[p];
  std::set<std::uint32_t> seen;
  std::vector<ProcessSeed> seeds;
  std::uint64_t skipped_no_exe = 0, skipped_no_filename = 0;
  auto entries = table_->entries();
  for (const auto& e : entries) {
    if (limit && seeds.size() >= *limit) break;
    auto seed = seed_of(e);
    if (!seed) {
      ++skipped_no_exe;
      std::string lower_name = pe::unicode_lower(e.name);
      for (const auto& [pattern, lower] : pairs)
        if (lower_name.find(lower) != std::string::npos)
          TLOG_DEBUG(kProcessTarget, "process matches pattern by name but has no readable exe path (skipping)",
                     log::field("pid", e.pid), log::field("proc_name", e.name), log::field("pattern", pattern));
      continue;
    }
    auto name = file_name_of(seed->executable_path);
    if (!name) {
      ++skipped_no_filename;
      continue;
    }
    std::string lower_name = pe::unicode_lower(*name);
    bool matched = false;
    for (const auto& [pattern, lower] : pairs) {
      if (lower_name.find(lower) == std::string::npos) continue;
      pids_by_pattern[pattern].push_back(e.pid);
      matched = true;
    }
    if (matched && seen.insert(e.pid).second) seeds.push_back(std::move(*seed));
  }
  TLOG_DEBUG(kProcessTarget, "collect_processes_by_names_metadata: traversal complete",
             log::field("total_processes", entries.size()), log::field("skipped_no_exe", skipped_no_exe),
             log::field("skipped_no_filename", skipped_no_filename), log::field("matched_unique", seeds.size()));
  std::string listed;
  for (const auto& p : patterns) listed += (listed.empty() ? "" : ", ") + ("\"" + p + "\"");
  TLOG_DEBUG(kProcessTarget, "processes_by_names: metadata collected", log::field("patterns", "[" + listed + "]"),
             log::field("all_metadata_count", seeds.size()));
  for (const auto& [pattern, pids] : pids_by_pattern)
    TLOG_DEBUG(kProcessTarget, "processes_by_names: pids_by_pattern entry", log::field("pattern", pattern),
               log::field("pid_count", pids.size()));
  auto task = build_process_infos(std::move(seeds), o);
  auto records = co_await std::move(task);
  TLOG_DEBUG(kProcessTarget, "processes_by_names: enrichment done", log::field("enriched_count", records.size()));
  std::map<std::uint32_t, pe::ProcessInfo> by_pid;
  for (auto& r : records) by_pid.emplace(r.pid, std::move(r));
  TLOG_DEBUG(kProcessTarget, "processes_by_names: by_pid map built", log::field("by_pid_count", by_pid.size()));
  for (const auto& p : patterns) answer[p];
  for (const auto& [pattern, pids] : pids_by_pattern) {
    auto& list = answer[pattern];
    for (auto pid : pids) {
      auto it = by_pid.find(pid);
      if (it == by_pid.end()) {
        TLOG_DEBUG(kProcessTarget, "processes_by_names: PID in pids_by_pattern NOT found in by_pid",
                   log::field("pattern", pattern), log::field("pid", pid));
        continue;
      }
      list.push_back(it->second);
    }
    TLOG_DEBUG(kProcessTarget, "processes_by_names: final match count", log::field("pattern", pattern),
               log::field("matched", list.size()));
  }
  co_return answer;
}

}  // namespace qnl_hostinfo
