#pragma once
// The processes the pack scanner looks at, and the process table it walks to tie an agent's
// sessions together:
//
//   ProcessTable table = index_process_table(std::move(summaries));
//   session_root(table, 812, {800, 812});            // 800 when 812's parent is 800
//   has_ancestor_named(table, 812, "tarnu");         // a proper ancestor named tarnu or tarnu.exe
//
// Both walks look at 128 processes at most and remember the pids they visited, so a cyclic or
// corrupt parent chain ends them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qnl_posture_evidence {
struct ProcessInfo;
}

namespace qv_ai_posture {

// The full record of one process.
struct ProcessRecord {
  std::optional<std::uint64_t> start_time;  // seconds since the Unix epoch
  std::string name;
  std::optional<std::string> executable_path;
  std::optional<std::string> command_line;  // the arguments joined by blanks, unquoted
  std::optional<std::string> version;
  std::optional<std::string> reserved;
  std::optional<std::string> binary_hash;
  std::optional<std::string> user;
  std::uint32_t pid = 0;
  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

// The brief record: what the process table holds.
struct ProcessSummary {
  std::string name;
  std::string executable_path;
  std::optional<std::uint32_t> parent_pid;
  std::uint32_t pid = 0;
  friend bool operator==(const ProcessSummary&, const ProcessSummary&) = default;
};

using ProcessTable = std::unordered_map<std::uint32_t, ProcessSummary>;

// A process's name: the last component of its first argument when that has one, else of its
// executable path ('/' and '\' both separate), else empty.
std::string process_name(const qnl_posture_evidence::ProcessInfo& p);
ProcessRecord process_record(const qnl_posture_evidence::ProcessInfo& p);
ProcessSummary process_summary(const qnl_posture_evidence::ProcessInfo& p);

// By pid; of two summaries with one pid the later stays.
ProcessTable index_process_table(std::vector<ProcessSummary> summaries);

// Whether `name` is the product's process name: equal to `product`, or to `product` followed by
// ".exe", ASCII letters compared without case.
bool is_product_process_name(std::string_view name, std::string_view product);

// Whether a proper ancestor of `pid` (the process itself is never tested) bears the product's
// name (`is_product_process_name`).
bool has_ancestor_named(const ProcessTable& table, std::uint32_t pid, std::string_view name);

// The topmost ancestor of `pid` reached through an unbroken chain of `members` (`pid` itself when
// its parent is no member); nothing when `pid` is not a member.
std::optional<std::uint32_t> session_root(const ProcessTable& table, std::uint32_t pid,
                                          const std::unordered_set<std::uint32_t>& members);

}  // namespace qv_ai_posture
