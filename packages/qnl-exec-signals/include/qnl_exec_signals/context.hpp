#pragma once
// The state of one evaluation: the findings the layers add, the decision they raise and the
// coverage record that says how thoroughly the event was analysed.
//
//   ExecAnalysisContext ctx(input, kDefaultBinaryReadCap);
//   ctx.add_signal({"Path pattern rule 'x' matched: /bin/sh", {"T1059"}, PathPatternEvidence{"x"},
//                   "PathPatternLayer", ExecSeverity::High});   // allow -> allow_and_emit
//   ctx.record_skip("HashLayer", SkipReason::DeadlineBudget);
//   auto bytes = co_await ctx.binary_bytes(input);   // capped read, once per evaluation
//
// Decisions only rise: allow, allow_and_emit, deny.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "qnl_exec_signals/exec_input.hpp"
#include "qnl_posture_evidence/exec_signal_records.hpp"

namespace qnl_exec_signals {

using qnl_posture_evidence::BinaryAccessFlags;
using qnl_posture_evidence::ExecAnalysisCoverage;
using qnl_posture_evidence::ExecInputMode;
using qnl_posture_evidence::ExecLayerSet;
using qnl_posture_evidence::ExecSeverity;
using qnl_posture_evidence::MonitorMechanism;
using qnl_posture_evidence::RecordedExecDecision;
using qnl_posture_evidence::SkippedLayer;
using qnl_posture_evidence::SkipReason;

// 50 MiB: what the engine reads of an executable for the layers that need its bytes.
inline constexpr std::uint64_t kDefaultBinaryReadCap = 52'428'800;

// What a signal found, one variant per kind of finding.
struct BlocklistedHash {
  friend bool operator==(const BlocklistedHash&, const BlocklistedHash&) = default;
};
struct PathPatternEvidence {
  std::string rule_id;
  friend bool operator==(const PathPatternEvidence&, const PathPatternEvidence&) = default;
};
struct YaraRule {
  std::string rule_name;
  std::vector<std::string> tags;
  friend bool operator==(const YaraRule&, const YaraRule&) = default;
};
// The entity resolver's findings: the evaluated process is a known entity, or was started by one.
struct EntityIdentified {
  std::string definition_title;
  std::string cae_id;
  std::uint32_t match_index = 0;
  qnl_wire::Uuid definition_id;
  friend bool operator==(const EntityIdentified&, const EntityIdentified&) = default;
};
struct KnownAncestor {
  std::string cae_id;
  std::uint32_t match_index = 0;
  qnl_wire::Uuid definition_id;
  std::uint32_t ancestor_pid = 0;
  friend bool operator==(const KnownAncestor&, const KnownAncestor&) = default;
};
using SignalEvidence =
    std::variant<BlocklistedHash, PathPatternEvidence, YaraRule, EntityIdentified, KnownAncestor>;

struct ExecSignal {
  std::string message;
  std::vector<std::string> technique_ids;
  SignalEvidence evidence;
  std::string layer;  // the raising layer's name
  ExecSeverity severity = ExecSeverity::Info;
  friend bool operator==(const ExecSignal&, const ExecSignal&) = default;
};

struct PathPatternMatch {
  std::string rule_id;
  std::vector<std::string> technique_ids;
  ExecSeverity severity = ExecSeverity::Medium;
  friend bool operator==(const PathPatternMatch&, const PathPatternMatch&) = default;
};

// What the last path-pattern layer of the chain tested and found.
struct PathPatternAnalysis {
  std::string path;
  std::vector<PathPatternMatch> matches;
  qnl_wire::UtcTimestamp timestamp;
  std::uint32_t rules_evaluated = 0;
};

// One process above the evaluated one, as the ancestry layer found it.
struct AncestorEntry {
  std::optional<std::filesystem::path> executable_path;
  std::optional<std::vector<std::string>> command_line;
  std::uint32_t pid = 0;
  bool known_entity = false;  // set by nothing yet; the layer leaves it false
  friend bool operator==(const AncestorEntry&, const AncestorEntry&) = default;
};

class ExecAnalysisContext {
 public:
  ExecAnalysisContext(const ExecInput& input, std::uint64_t binary_read_cap);

  // Raises allow to allow_and_emit for a severity above low; keeps technique ids once, in order
  // of first appearance; appends the signal.
  void add_signal(ExecSignal signal);
  void record_skip(std::string_view layer, SkipReason reason);
  // Raises the decision to `d` (never lowers it).
  void raise_decision(RecordedExecDecision d);

  // The capped bytes of the input's executable: read on the first call (at most
  // `binary_read_cap` bytes), the same answer afterwards. Sets the access flags.
  Task<std::optional<SharedBytes>> binary_bytes(const ExecInput& input);

  std::vector<ExecSignal> signals;
  std::vector<std::string> technique_ids;
  ExecAnalysisCoverage coverage;
  std::optional<PathPatternAnalysis> path_pattern_result;
  std::vector<AncestorEntry> ancestors;  // nearest first
  std::unordered_set<std::string> signal_ids;
  std::uint64_t binary_read_cap;
  std::optional<Sha256> binary_sha256;
  std::vector<qnl_posture_evidence::YaraScanClaim> yara_scans;  // the YARA scans made, in order
  RecordedExecDecision decision = RecordedExecDecision::Allow;

 private:
  bool binary_loaded_ = false;
  std::optional<SharedBytes> binary_bytes_;
};

// Adds the access flags for a read of `source` that did (or did not) give bytes.
void note_binary_access(ExecAnalysisCoverage& coverage, const BinarySource& source, bool obtained);

// The coverage record a fresh context starts from.
ExecAnalysisCoverage initial_coverage(const ExecInput& input);

// ASCII lower-cased "info", "low", "high", "critical" select their level; anything else medium.
ExecSeverity severity_from_text(std::string_view text);

// "hash:" and 64 lower-case hex digits.
std::string hash_signal_id(const Sha256& digest);

}  // namespace qnl_exec_signals
