#pragma once
// The scan of one executable's bytes with every compiled YARA rule set, in order:
//
//   YaraScanner scanner({set_a, set_b});                  // at most 50 MiB of a buffer scanned
//   auto out = scanner.scan(bytes, {{"/usr/bin/x", ScanTargetKind::Binary}}, uid, 100ms);
//   for (const auto& m : out->matches) ...;               // rule sets in order
//
// Each rule set's scan is limited by the time limit when one is given (libyara counts whole
// seconds: a limit is rounded up, and never below one second); a rule set that runs out of time
// is logged at WARN "YARA rule set scan timed out — treating as no match for this event"
// (`rule_set`, `timeout_ms`), counts as matching nothing and the scan goes on. Any other engine
// error ends the scan: "YaraScanner::scan: YARA scan error: <text>". Metadata counts only with the
// right type: "severity", "attack_technique", "atlas_technique" as text, "is_blocking" as a
// boolean; the last counting entry of a key wins. Blocking and CPU-bound: run it on the blocking
// pool. Log target `qnl_exec_signals::scanner`.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qnl_exec_signals/yara_rules.hpp"
#include "qnl_posture_evidence/exec_signal_records.hpp"

namespace qnl_exec_signals {

using qnl_posture_evidence::PlatformId;
using qnl_posture_evidence::ScanTarget;
using qnl_posture_evidence::ScanTargetKind;
using qnl_posture_evidence::YaraMatch;
using qnl_posture_evidence::YaraScanClaim;

inline constexpr std::size_t kYaraMaxScanBytes = 52'428'800;

// The claim of a scan and, beside it, the same matches for the caller's own use.
struct YaraScanOutput {
  YaraScanClaim claim;
  std::vector<YaraMatch> matches;
};

class YaraScanner {
 public:
  explicit YaraScanner(std::vector<CompiledYaraSet> rule_sets, std::size_t max_scan_bytes = kYaraMaxScanBytes)
      : rule_sets_(std::move(rule_sets)), max_scan_bytes_(max_scan_bytes) {}

  const std::vector<CompiledYaraSet>& rule_sets() const { return rule_sets_; }
  std::size_t max_scan_bytes() const { return max_scan_bytes_; }

  // The claim carries the first rule set's id and digest ("empty" and 32 zero bytes without
  // rule sets), the given targets and collector, every match and the ids of the rule sets that
  // matched nothing or timed out.
  std::expected<YaraScanOutput, std::string> scan(std::span<const std::uint8_t> bytes,
                                                  std::vector<ScanTarget> targets, PlatformId collector,
                                                  std::optional<std::chrono::nanoseconds> time_limit) const;

 private:
  std::vector<CompiledYaraSet> rule_sets_;
  std::size_t max_scan_bytes_;
};

// The whole seconds libyara is given for a time limit.
int yara_timeout_seconds(std::chrono::nanoseconds limit);

}  // namespace qnl_exec_signals
