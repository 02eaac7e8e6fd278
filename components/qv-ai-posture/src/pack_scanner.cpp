// The pack scanner's two passes.
#include "qv_ai_posture/pack_scanner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "proxy_utils/log.hpp"
#include "qnl_exec_signals/ancestry_layer.hpp"
#include "qnl_exec_signals/path_pattern_layer.hpp"
#include "qnl_hostinfo/file_glob.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_runtime/task_handle.hpp"
#include "qnl_wire/unicode_space.hpp"
#include "qnl_wire/unix_time.hpp"
#include "qv_ai_core/exec_policy.hpp"

namespace qv_ai_posture {
namespace {

namespace plog = proxy_utils::log;
using qnl_pack_loader::PatternConditionToml;
using qnl_runtime::Task;

constexpr const char* kTarget = "qv_ai_posture::pack_scanner";

void collect_condition_paths(const PatternConditionToml& c, std::vector<std::string>& out) {
  switch (c.index()) {
    case PatternConditionToml::PathIn:
      for (const auto& p : std::get<PatternConditionToml::PathIn>(c)) out.push_back(p);
      break;
    case PatternConditionToml::Both: {
      const auto& pair = std::get<PatternConditionToml::Both>(c);
      collect_condition_paths(*pair.first, out);
      collect_condition_paths(*pair.second, out);
      break;
    }
    case PatternConditionToml::Any:
      for (const auto& member : std::get<PatternConditionToml::Any>(c)) collect_condition_paths(member, out);
      break;
    default: break;  // argument conditions name no path
  }
}

// The pieces of a command line after the program, split at runs of white space.
std::vector<std::string> arguments_of(const std::optional<std::string>& command_line) {
  std::vector<std::string> pieces;
  if (!command_line) return pieces;
  std::string_view s = *command_line;
  std::size_t i = 0;
  std::string piece;
  bool in_piece = false;
  while (i < s.size()) {
    if (std::size_t n = qnl_wire::unicode_space_at(s, i)) {
      if (in_piece) pieces.push_back(std::move(piece));
      piece.clear();
      in_piece = false;
      i += n;
    } else {
      piece += s[i++];
      in_piece = true;
    }
  }
  if (in_piece) pieces.push_back(std::move(piece));
  if (!pieces.empty()) pieces.erase(pieces.begin());
  return pieces;
}

std::optional<qnl_wire::UtcTimestamp> start_time_of(const std::optional<std::uint64_t>& seconds) {
  if (!seconds || *seconds > static_cast<std::uint64_t>(qnl_wire::max_timestamp_seconds())) return std::nullopt;
  return qnl_wire::UtcTimestamp{static_cast<std::int64_t>(*seconds), 0};
}

// The filesystem pass's shared state: the paths, handed out one at a time to a fixed number of
// workers, and each path's outcome by index.
struct FilesystemPass {
  std::vector<std::string> paths;
  std::shared_ptr<const qv_ai_core::ExecPolicy> policy;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> in_flight{0};
  std::atomic<std::size_t> max_in_flight{0};
  std::vector<std::optional<qv_ai_core::ExecPolicyOutcome>> outcomes;
  std::mutex failures_lock;
  std::vector<std::string> failures;  // of evaluations that threw
};

Task<void> filesystem_worker(std::shared_ptr<FilesystemPass> pass) {
  while (true) {
    std::size_t i = pass->next.fetch_add(1);
    if (i >= pass->paths.size()) co_return;
    std::size_t now = pass->in_flight.fetch_add(1) + 1;
    std::size_t seen = pass->max_in_flight.load();
    while (now > seen && !pass->max_in_flight.compare_exchange_weak(seen, now)) {
    }
    std::string failure;
    try {
      std::filesystem::path path = pass->paths[i];
      std::vector<std::string> no_args;
      qv_ai_core::ExecPolicyOutcome outcome = co_await pass->policy->evaluate_exec(std::move(path), std::move(no_args));
      pass->outcomes[i] = std::move(outcome);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    pass->in_flight.fetch_sub(1);
    if (!failure.empty()) {
      TLOG_WARN(kTarget, "PackScanner: filesystem scan task panicked", plog::error(failure));
      std::lock_guard lock(pass->failures_lock);
      pass->failures.push_back(std::move(failure));
    }
  }
}

}  // namespace

std::shared_ptr<const qv_ai_core::ExecPolicy> process_pass_policy(const qnl_pack_store::CompiledPack& pack) {
  namespace xs = qnl_exec_signals;
  xs::ExecEngineBuilder builder;
  builder.layer(std::make_unique<xs::AncestryLayer>(5, xs::default_process_lookup()));
  for (const auto& set : pack.path_pattern_sets) builder.layer(std::make_unique<xs::PathPatternLayer>(set));
  builder.extend_entries(pack.entity_defs);
  return std::make_shared<const qv_ai_core::ExecPolicy>(builder.build());
}

std::size_t default_scan_parallelism() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

std::vector<std::string> collect_path_globs(const std::vector<PathPatternRuleList>& lists) {
  std::vector<std::string> all;
  for (const auto& list : lists) {
    for (const auto& rule : list.rules) collect_condition_paths(rule.condition, all);
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& g : all) {
    if (seen.insert(g).second) out.push_back(std::move(g));
  }
  return out;
}

std::vector<std::string> expand_path_globs(const std::vector<std::string>& globs, qnl_platform::Files& files) {
  std::vector<std::string> out;
  for (const std::string& glob : globs) {
    auto pattern = qnl_hostinfo::FileGlob::parse(glob);
    if (!pattern) {
      TLOG_DEBUG(kTarget, "PackScanner: invalid glob pattern", plog::field("pattern", glob), plog::error(pattern.error()));
      continue;
    }
    for (std::string& path : pattern->matches(files)) out.push_back(std::move(path));
  }
  return out;
}

PackScanner::PackScanner(std::vector<PathPatternRuleList> path_pattern_rule_lists,
                         std::vector<qnl_pack_loader::RawMcpAgent> mcp_agents,
                         std::shared_ptr<const qv_ai_core::ExecPolicy> install_policy,
                         std::shared_ptr<const qv_ai_core::ExecPolicy> process_policy, std::uint8_t os_family,
                         std::optional<std::string> product_name, std::size_t max_parallel)
    : path_pattern_rule_lists_(std::move(path_pattern_rule_lists)),
      product_name_(std::move(product_name)),
      install_policy_(std::move(install_policy)),
      process_policy_(std::move(process_policy)),
      os_family_(os_family),
      max_parallel_(std::max<std::size_t>(max_parallel, 1)) {
  for (auto& entry : mcp_agents) {
    std::string key = entry.entity_id;
    mcp_agents_by_entity_.insert_or_assign(std::move(key), std::move(entry));
  }
}

Task<PackScanResult> PackScanner::scan(std::shared_ptr<const DetectionBackend> backend) const {
  const auto started = std::chrono::steady_clock::now();
  PackScanResult result;
  result.os_family = os_family_;

  std::vector<std::string> globs = collect_path_globs(path_pattern_rule_lists_);
  TLOG_DEBUG(kTarget, "PackScanner: starting two-pass scan", plog::field("os", os_family_),
             plog::field("glob_count", globs.size()));

  // ---- filesystem pass
  auto pass = std::make_shared<FilesystemPass>();
  pass->paths = expand_path_globs(globs, qnl_platform::linux_host()->files());
  pass->policy = install_policy_;
  pass->outcomes.resize(pass->paths.size());
  TLOG_DEBUG(kTarget, "PackScanner: filesystem pass \u2014 expanded globs (parallel scan)",
             plog::field("paths_found", pass->paths.size()));
  std::vector<InstallHit> install_hits;
  if (!pass->paths.empty() && install_policy_) {
    auto executor = co_await boost::asio::this_coro::executor;
    std::vector<qnl_runtime::TaskHandle> workers;
    std::size_t count = std::min(max_parallel_, pass->paths.size());
    for (std::size_t w = 0; w < count; ++w) workers.push_back(qnl_runtime::spawn_task(executor, filesystem_worker(pass)));
    for (auto& worker : workers) co_await worker.join();
    TLOG_DEBUG(kTarget, "PackScanner: filesystem pass complete", plog::field("evaluated", pass->paths.size()),
               plog::field("bound", max_parallel_), plog::field("max_in_flight", pass->max_in_flight.load()));
    for (auto& failure : pass->failures) result.errors.push_back("scan task panicked: " + failure);
    for (std::size_t i = 0; i < pass->paths.size(); ++i) {
      if (!pass->outcomes[i]) continue;
      qv_ai_core::ExecPolicyOutcome& outcome = *pass->outcomes[i];
      for (auto& m : outcome.matches) {
        TLOG_TRACE(kTarget, "filesystem hit matched entity", plog::field("path", outcome.path_text),
                   plog::field("cae_id", m.cae_id), plog::field("definition_id", m.definition_id));
        install_hits.push_back(InstallHit{m.definition_id, m.cae_id, m.definition_title, outcome.path_text,
                                          outcome.binary_sha256_hex});
      }
    }
  }
  pass.reset();

  // ---- process pass
  std::vector<ProcessHit> process_hits;
  std::vector<ProcessSummary> summaries;
  DetectionResult<std::vector<ProcessRecord>> listing = co_await backend->list_processes();
  if (!listing) {
    TLOG_WARN(kTarget, "PackScanner: process enumeration failed (non-fatal)", plog::error(listing.error().message()));
    result.errors.push_back(listing.error().summary());
  } else {
    DetectionResult<std::vector<ProcessSummary>> table_rows = co_await backend->list_process_summaries();
    if (!table_rows) {
      TLOG_WARN(kTarget, "PackScanner: process table failed (non-fatal)", plog::error(table_rows.error().message()));
      result.errors.push_back(table_rows.error().summary());
    } else {
      summaries = std::move(*table_rows);
    }
    TLOG_DEBUG(kTarget, "PackScanner: process pass \u2014 scanning live processes",
               plog::field("process_count", listing->size()));
    for (const ProcessRecord& process : *listing) {
      if (!process.executable_path || process.executable_path->empty() || !process_policy_) continue;
      std::filesystem::path exe = *process.executable_path;
      std::vector<std::string> args = arguments_of(process.command_line);
      qv_ai_core::ExecPolicyOutcome outcome = co_await process_policy_->evaluate_exec(std::move(exe), std::move(args));
      for (auto& m : outcome.matches) {
        TLOG_TRACE(kTarget, "process hit matched entity", plog::field("path", *process.executable_path),
                   plog::field("pid", process.pid), plog::field("cae_id", m.cae_id),
                   plog::field("definition_id", m.definition_id));
        process_hits.push_back(ProcessHit{m.definition_id, m.cae_id, m.definition_title, process.executable_path,
                                          process.user, outcome.binary_sha256_hex, process.pid,
                                          start_time_of(process.start_time)});
      }
    }
  }
  TLOG_DEBUG(kTarget, "PackScanner: both passes complete", plog::field("install_hits", install_hits.size()),
             plog::field("process_hits", process_hits.size()));

  // ---- completion
  ProcessTable table = index_process_table(std::move(summaries));
  std::vector<DetectedAgent> agents =
      pack_scanner_group(std::move(install_hits), std::move(process_hits), table, product_name_);
  result.detected_agents = attach_mcp_servers(mcp_agents_by_entity_, std::move(agents));
  result.scanned_at = qnl_wire::utc_now();
  auto elapsed = std::chrono::steady_clock::now() - started;
  result.scan_duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  result.error_count = result.errors.size();
  co_return result;
}

}  // namespace qv_ai_posture
