#pragma once
// The claims of the exec-signals engine: one observed process start with the decision taken and
// the analysis behind it (`ExecEventClaim`, `ExecAnalysisCoverage`), YARA and Sigma scan results,
// the known entities found on the host and the process sessions tracked for them. Each record is
// declared once below; every reader and writer (JSON text and buffered values, compact and pretty
// JSON, JSON value, CBOR) comes from its table, built in exec_signal_records.cpp.
//
// No member of these records is written as null: an absent optional and an empty list are left
// out (lists read back empty). 32-byte digests (`executable_hash`, `l1_rule_set_hash`,
// `rule_set_hash`) are unpadded base64url text in JSON and byte strings in CBOR; the two flag sets
// of the coverage are their text ("AVAILABLE | LOADED_FROM_PATH") in JSON and their bits in CBOR.
//
//   ExecAnalysisCoverage c;   // what an evaluation that set nothing reports:
//                             // "post_exec_notify", "best_effort", every flag and bool clear

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qnl_posture_evidence/host_config_records.hpp"
#include "qnl_posture_evidence/small_records.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"

namespace qnl_posture_evidence {

// The severity a YARA rule gives its match: the Sigma scale, whose lowest step is spelt "info".
enum class ExecSeverity : std::uint8_t { Info, Low, Medium, High, Critical };

using AnalysisLayerFlags = ExecLayerSet;
using ExecLayerFlags = ExecLayerSet;

// An optional 32-byte digest: unpadded base64url text in JSON, a byte string in CBOR; null or a
// missing key reads as absent.
struct OptionalDigest32Codec { static const qnl_wire::TypeOps& ops(); };

// ---- analysis of one process start ----
struct SkippedLayer {
  std::string name;  // as the layer reports it
  SkipReason reason = SkipReason::DeadlineBudget;
  friend bool operator==(const SkippedLayer&, const SkippedLayer&) = default;
};

// A value-initialised coverage is what an evaluation that set nothing reports.
struct ExecAnalysisCoverage {
  ExecInputMode input_mode = ExecInputMode::PostExecNotify;
  bool command_was_resolved = false;
  bool path_hijack_checked = false;
  std::optional<MonitorMechanism> monitor_mechanism;
  BinaryAccessFlags binary_access;
  AnalysisLayerFlags layers_ran;
  std::optional<std::uint32_t> deadline_ms;
  bool deadline_caused_skips = false;
  std::vector<SkippedLayer> skipped_layers;
  bool l1_active = false;
  L1Policy l1_policy = L1Policy::BestEffort;
  std::optional<qnl_wire::Bytes> l1_rule_set_hash;  // 32 bytes
  std::optional<std::string> l1_rules_version;
  bool l1_cache_hit = false;
  bool l2_consulted = false;
  bool known_entity_in_ancestry = false;
  std::optional<std::string> ancestor_cae_id;
  friend bool operator==(const ExecAnalysisCoverage&, const ExecAnalysisCoverage&) = default;
};

struct ExecEventClaim {
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> parent_pid;
  std::string executable_path;                     // as observed, never checked
  std::optional<qnl_wire::Bytes> executable_hash;  // SHA-256, 32 bytes
  std::vector<std::string> args;
  PlatformId uid;
  std::optional<SignatureStatus> code_signature_status;
  qnl_wire::UtcTimestamp timestamp;
  std::optional<MonitorMechanism> monitor_mechanism;
  RecordedExecDecision decision = RecordedExecDecision::Allow;
  ExecAnalysisCoverage analysis;
  friend bool operator==(const ExecEventClaim&, const ExecEventClaim&) = default;
};

// ---- YARA ----
struct ScanTarget {
  std::string path;
  ScanTargetKind kind = ScanTargetKind::Binary;
  friend bool operator==(const ScanTarget&, const ScanTarget&) = default;
};

struct YaraMatch {
  std::string rule_name;
  std::string rule_set_id;
  ExecSeverity severity = ExecSeverity::Info;
  std::vector<std::string> tags;
  std::optional<std::string> attack_technique;
  std::optional<std::string> atlas_technique;
  bool is_blocking = false;
  friend bool operator==(const YaraMatch&, const YaraMatch&) = default;
};

struct YaraScanClaim {
  std::string rule_set_id;
  qnl_wire::Bytes rule_set_hash;  // 32 bytes
  std::vector<ScanTarget> scan_targets;
  std::vector<YaraMatch> matches;
  std::vector<std::string> no_matches;
  qnl_wire::UtcTimestamp scan_timestamp;
  PlatformId collector_uid;
  friend bool operator==(const YaraScanClaim&, const YaraScanClaim&) = default;
};

// ---- Sigma ----
struct SigmaMatchClaim {
  std::string rule_set_id;
  qnl_wire::Bytes rule_set_hash;  // 32 bytes
  std::vector<SigmaRuleMatch> matches;
  std::uint32_t rules_evaluated = 0;
  qnl_wire::UtcTimestamp timestamp;
  friend bool operator==(const SigmaMatchClaim&, const SigmaMatchClaim&) = default;
};

// ---- known entities and their processes ----
// "ai_agent", the class a definition without one describes.
std::string default_entity_class();

struct DetectedEntity {
  std::string entity_class = default_entity_class();  // only a missing key takes the default
  std::string cae_id;
  std::string definition_id;
  std::string definition_title;
  std::optional<std::string> config_path;
  std::optional<std::string> transport_type;
  std::optional<std::string> endpoint_url;
  friend bool operator==(const DetectedEntity&, const DetectedEntity&) = default;
};

struct DetectedEntitiesClaim {
  std::vector<DetectedEntity> detected_entities;
  qnl_wire::UtcTimestamp collection_timestamp;
  friend bool operator==(const DetectedEntitiesClaim&, const DetectedEntitiesClaim&) = default;
};

struct ProcessSession {
  std::uint32_t pid = 0;
  std::string cae_id;
  std::optional<std::string> executable_path;
  std::optional<std::string> binary_hash;  // text as stored, not decoded
  qnl_wire::UtcTimestamp first_seen;
  std::optional<std::uint32_t> session_root_pid;
  friend bool operator==(const ProcessSession&, const ProcessSession&) = default;
};

struct ProcessSessionsClaim {
  std::vector<ProcessSession> sessions;
  qnl_wire::UtcTimestamp collection_timestamp;
  friend bool operator==(const ProcessSessionsClaim&, const ProcessSessionsClaim&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in exec_signal_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ExecSeverity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SkippedLayer);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ExecAnalysisCoverage);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ExecEventClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ScanTarget);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::YaraMatch);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::YaraScanClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SigmaMatchClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DetectedEntity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DetectedEntitiesClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessSession);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessSessionsClaim);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)
#define QNL_PE_SCHEMA(T) \
  template <>            \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T>

QNL_PE_SCHEMA(ExecSeverity) = qnl_wire::unit_enum<qnl_posture_evidence::ExecSeverity>(
    "ExecSeverity", "info", "low", "medium", "high", "critical");

QNL_PE_SCHEMA(SkippedLayer) = qnl_wire::record<qnl_posture_evidence::SkippedLayer>(
    "SkippedLayer", QNL_PE_F(SkippedLayer, name), QNL_PE_F(SkippedLayer, reason));
QNL_PE_SCHEMA(ExecAnalysisCoverage) = qnl_wire::record<qnl_posture_evidence::ExecAnalysisCoverage>(
    "ExecAnalysisCoverage", QNL_PE_F(ExecAnalysisCoverage, input_mode),
    QNL_PE_F(ExecAnalysisCoverage, command_was_resolved), QNL_PE_F(ExecAnalysisCoverage, path_hijack_checked),
    QNL_PE_F(ExecAnalysisCoverage, monitor_mechanism).omit_if_absent(),
    QNL_PE_F(ExecAnalysisCoverage, binary_access), QNL_PE_F(ExecAnalysisCoverage, layers_ran),
    QNL_PE_F(ExecAnalysisCoverage, deadline_ms).omit_if_absent(),
    QNL_PE_F(ExecAnalysisCoverage, deadline_caused_skips),
    QNL_PE_F(ExecAnalysisCoverage, skipped_layers).defaulted().omit_if_empty(),
    QNL_PE_F(ExecAnalysisCoverage, l1_active), QNL_PE_F(ExecAnalysisCoverage, l1_policy),
    QNL_PE_F(ExecAnalysisCoverage, l1_rule_set_hash)
        .with<qnl_posture_evidence::OptionalDigest32Codec>()
        .omit_if_absent(),
    QNL_PE_F(ExecAnalysisCoverage, l1_rules_version).omit_if_absent(),
    QNL_PE_F(ExecAnalysisCoverage, l1_cache_hit), QNL_PE_F(ExecAnalysisCoverage, l2_consulted),
    QNL_PE_F(ExecAnalysisCoverage, known_entity_in_ancestry),
    QNL_PE_F(ExecAnalysisCoverage, ancestor_cae_id).omit_if_absent());
QNL_PE_SCHEMA(ExecEventClaim) = qnl_wire::record<qnl_posture_evidence::ExecEventClaim>(
    "ExecEventClaim", QNL_PE_F(ExecEventClaim, pid).omit_if_absent(),
    QNL_PE_F(ExecEventClaim, parent_pid).omit_if_absent(), QNL_PE_F(ExecEventClaim, executable_path),
    QNL_PE_F(ExecEventClaim, executable_hash).with<qnl_posture_evidence::OptionalDigest32Codec>().omit_if_absent(),
    QNL_PE_F(ExecEventClaim, args).defaulted().omit_if_empty(), QNL_PE_F(ExecEventClaim, uid),
    QNL_PE_F(ExecEventClaim, code_signature_status).omit_if_absent(), QNL_PE_F(ExecEventClaim, timestamp),
    QNL_PE_F(ExecEventClaim, monitor_mechanism).omit_if_absent(), QNL_PE_F(ExecEventClaim, decision),
    QNL_PE_F(ExecEventClaim, analysis));

QNL_PE_SCHEMA(ScanTarget) = qnl_wire::record<qnl_posture_evidence::ScanTarget>(
    "ScanTarget", QNL_PE_F(ScanTarget, path), QNL_PE_F(ScanTarget, kind));
QNL_PE_SCHEMA(YaraMatch) = qnl_wire::record<qnl_posture_evidence::YaraMatch>(
    "YaraMatch", QNL_PE_F(YaraMatch, rule_name), QNL_PE_F(YaraMatch, rule_set_id), QNL_PE_F(YaraMatch, severity),
    QNL_PE_F(YaraMatch, tags).defaulted().omit_if_empty(), QNL_PE_F(YaraMatch, attack_technique).omit_if_absent(),
    QNL_PE_F(YaraMatch, atlas_technique).omit_if_absent(), QNL_PE_F(YaraMatch, is_blocking));
QNL_PE_SCHEMA(YaraScanClaim) = qnl_wire::record<qnl_posture_evidence::YaraScanClaim>(
    "YaraScanClaim", QNL_PE_F(YaraScanClaim, rule_set_id),
    QNL_PE_F(YaraScanClaim, rule_set_hash).with<qnl_wire::Digest32Codec>(),
    QNL_PE_F(YaraScanClaim, scan_targets).defaulted().omit_if_empty(),
    QNL_PE_F(YaraScanClaim, matches).defaulted().omit_if_empty(),
    QNL_PE_F(YaraScanClaim, no_matches).defaulted().omit_if_empty(), QNL_PE_F(YaraScanClaim, scan_timestamp),
    QNL_PE_F(YaraScanClaim, collector_uid));

QNL_PE_SCHEMA(SigmaMatchClaim) = qnl_wire::record<qnl_posture_evidence::SigmaMatchClaim>(
    "SigmaMatchClaim", QNL_PE_F(SigmaMatchClaim, rule_set_id),
    QNL_PE_F(SigmaMatchClaim, rule_set_hash).with<qnl_wire::Digest32Codec>(),
    QNL_PE_F(SigmaMatchClaim, matches).defaulted().omit_if_empty(), QNL_PE_F(SigmaMatchClaim, rules_evaluated),
    QNL_PE_F(SigmaMatchClaim, timestamp));

QNL_PE_SCHEMA(DetectedEntity) = qnl_wire::record<qnl_posture_evidence::DetectedEntity>(
    "DetectedEntity",
    QNL_PE_F(DetectedEntity, entity_class).defaulted<&qnl_posture_evidence::default_entity_class>(),
    QNL_PE_F(DetectedEntity, cae_id), QNL_PE_F(DetectedEntity, definition_id),
    QNL_PE_F(DetectedEntity, definition_title), QNL_PE_F(DetectedEntity, config_path).omit_if_absent(),
    QNL_PE_F(DetectedEntity, transport_type).omit_if_absent(), QNL_PE_F(DetectedEntity, endpoint_url).omit_if_absent());
QNL_PE_SCHEMA(DetectedEntitiesClaim) = qnl_wire::record<qnl_posture_evidence::DetectedEntitiesClaim>(
    "DetectedEntitiesClaim", QNL_PE_F(DetectedEntitiesClaim, detected_entities).defaulted().omit_if_empty(),
    QNL_PE_F(DetectedEntitiesClaim, collection_timestamp));
QNL_PE_SCHEMA(ProcessSession) = qnl_wire::record<qnl_posture_evidence::ProcessSession>(
    "ProcessSession", QNL_PE_F(ProcessSession, pid), QNL_PE_F(ProcessSession, cae_id),
    QNL_PE_F(ProcessSession, executable_path).omit_if_absent(), QNL_PE_F(ProcessSession, binary_hash).omit_if_absent(),
    QNL_PE_F(ProcessSession, first_seen), QNL_PE_F(ProcessSession, session_root_pid).omit_if_absent());
QNL_PE_SCHEMA(ProcessSessionsClaim) = qnl_wire::record<qnl_posture_evidence::ProcessSessionsClaim>(
    "ProcessSessionsClaim", QNL_PE_F(ProcessSessionsClaim, sessions).defaulted().omit_if_empty(),
    QNL_PE_F(ProcessSessionsClaim, collection_timestamp));

#undef QNL_PE_SCHEMA
#undef QNL_PE_F
