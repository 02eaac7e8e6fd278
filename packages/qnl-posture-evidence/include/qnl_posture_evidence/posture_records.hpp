#pragma once
// The posture result: the system's shared posture document (the diagnostic bundle stores it, the
// launcher sends it with its policy evaluation, channel answers and posture events carry it). It
// exists in two models with one wire form:
//
//   - `PostureData`, the collector's, fully typed: its processes are `ProcessInfo` records and its
//     evidence an `EvidenceBundle`;
//   - `WirePostureData`, the local service's, the launcher's and the channel's: the same ten keys,
//     each process a `WireProcessInfo` (pid, parent_pid, executable_path and every other key kept
//     as JSON) and the evidence any JSON value.
//
// `to_wire` turns the first into the second by a JSON pass; nothing is lost. Beside them: the
// one-level `PostureSummary` of a wire record, the `DeviceInfo` of the enrollment claims and the
// `PostureQueryResult` of the channel's "posture.query" answer.
//
// Every writer writes every key of these records, in order, absent optionals as null. Reading
// keeps each record's own presence rules: `OsInfo` requires "total_memory_bytes" and
// "platform_details" (which may be null), `SecurityInfo` lets its three flags be left out.
// Declared once each below; the codecs are built in posture_records.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_posture_evidence/evidence_bundle.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qv_ai_domain/jose.hpp"

namespace qnl_posture_evidence {

// The family of these records is qv-ai-domain's `OsFamily` ("linux", "windows", "macos"), the one
// the enrollment claims' device information uses.
// "Linux", "Windows", "macOS": the name shown to the user.
std::string_view os_family_display(OsFamily f);

// The operating system of the posture result (its reader's messages call it "OsInfo").
struct OsInfo {
  OsFamily family = OsFamily::Linux;
  std::string version;
  std::string version_display;
  std::optional<std::string> kernel_version;
  std::optional<std::string> hostname;
  std::uint64_t total_memory_bytes = 0;
  qnl_wire::JsonValue platform_details;  // the collector's, carried whole
  friend bool operator==(const OsInfo&, const OsInfo&) = default;
};

// Security switches; each flag is unknown (null) when the collector has no answer.
struct SecurityInfo {
  OsFamily family = OsFamily::Linux;
  std::optional<bool> volume_encryption_enabled;
  std::optional<bool> secure_boot_enabled;
  std::optional<bool> endpoint_protection_enabled;
  qnl_wire::JsonValue platform_details;
  friend bool operator==(const SecurityInfo&, const SecurityInfo&) = default;
};

struct EvidenceStats {
  std::uint64_t success_count = 0;    // claims collected
  std::uint64_t failure_count = 0;    // claims that failed
  std::uint64_t submod_count = 0;     // claims in the bundle
  std::uint64_t json_size_bytes = 0;  // the bundle's compact JSON size
  friend bool operator==(const EvidenceStats&, const EvidenceStats&) = default;
};

struct CapabilityInfo {
  std::string name;
  bool available = false;
  std::vector<std::string> supported_categories;
  friend bool operator==(const CapabilityInfo&, const CapabilityInfo&) = default;
};

// The collector's posture result.
struct PostureData {
  qnl_wire::UtcTimestamp collected_at;
  std::vector<CapabilityInfo> capabilities;
  ProcessInfo current_process;
  std::vector<ProcessInfo> ancestors;
  OsInfo os_info;
  SecurityInfo security_info;
  std::uint64_t query_count = 0;
  std::uint64_t query_duration_ms = 0;
  EvidenceStats evidence_stats;
  EvidenceBundle evidence;
  friend bool operator==(const PostureData&, const PostureData&) = default;
};

// A process of the wire model: three named members and every other key, in document order,
// written after them. `extra` must be an object or null to be written.
struct WireProcessInfo {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;
  std::string executable_path;
  qnl_wire::JsonValue extra = qnl_wire::JsonValue::object();
  friend bool operator==(const WireProcessInfo&, const WireProcessInfo&) = default;
};

// The wire model of the posture result.
struct WirePostureData {
  qnl_wire::UtcTimestamp collected_at;
  std::vector<CapabilityInfo> capabilities;
  WireProcessInfo current_process;
  std::vector<WireProcessInfo> ancestors;
  OsInfo os_info;
  SecurityInfo security_info;
  std::uint64_t query_count = 0;
  std::uint64_t query_duration_ms = 0;
  EvidenceStats evidence_stats;
  qnl_wire::JsonValue evidence;
  friend bool operator==(const WirePostureData&, const WirePostureData&) = default;
};

// The collector record as the wire record: written as a JSON value and read back. A failure
// (which a record the collector built cannot meet) is "posture serialization should not fail" or
// "posture deserialization should not fail" over the wire error.
qnl_error::Result<WirePostureData> to_wire(const PostureData& posture);

// A one-level digest of a wire posture record.
struct PostureSummary {
  qnl_wire::UtcTimestamp collected_at;
  OsFamily os_family = OsFamily::Linux;
  std::string os_version;
  std::optional<std::string> kernel_version;
  std::optional<std::string> hostname;
  std::optional<bool> disk_encryption_enabled;
  std::optional<bool> secure_boot_enabled;
  std::optional<bool> endpoint_protection_enabled;
  std::optional<bool> firewall_enabled;
  std::string executable_path;
  std::string executable_name;
  std::uint64_t ancestor_depth = 0;
  std::uint64_t evidence_success_count = 0;
  std::uint64_t evidence_failure_count = 0;
  friend bool operator==(const PostureSummary&, const PostureSummary&) = default;
};

// The summary of `posture`. firewall_enabled follows the members "submods", "firewall", "state"
// and "status" of the evidence: "verified-enabled" and "enabled-via-daemon" are true,
// "verified-disabled" and "not-detected" false, anything else (a missing member, an array on the
// way, another text) unknown. executable_name is the last component of the path, '/' and '\'
// both separating; empty when the path ends in "..", a root or a drive.
PostureSummary summarize_posture_result(const WirePostureData& posture);
// The last name of a path of either platform ("" when it has none).
std::string executable_name_of(std::string_view path);

// The device description of the enrollment claims, from the posture's operating system: the
// hardware fields are the first non-empty text of their keys in platform_details'
// "hardware_info" (model: product_name, system_model, model_name, board_name,
// model_identifier; vendor: board_vendor, system_manufacturer; serial: system_serial,
// serial_number, board_serial, bios_serial).
qv_ai_domain::DeviceInfo device_info_from_posture(const OsInfo& os);

// The answer to the channel's "posture.query".
struct PostureQueryResult {
  WirePostureData posture;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const PostureQueryResult&, const PostureQueryResult&) = default;
};

}  // namespace qnl_posture_evidence

QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::OsInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SecurityInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::EvidenceStats);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::CapabilityInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PostureData);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WireProcessInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WirePostureData);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PostureSummary);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PostureQueryResult);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::OsInfo> = qnl_wire::record<qnl_posture_evidence::OsInfo>(
    "OsInfo", QNL_PE_F(OsInfo, family), QNL_PE_F(OsInfo, version), QNL_PE_F(OsInfo, version_display),
    QNL_PE_F(OsInfo, kernel_version), QNL_PE_F(OsInfo, hostname), QNL_PE_F(OsInfo, total_memory_bytes),
    QNL_PE_F(OsInfo, platform_details));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SecurityInfo> =
    qnl_wire::record<qnl_posture_evidence::SecurityInfo>(
        "SecurityInfo", QNL_PE_F(SecurityInfo, family), QNL_PE_F(SecurityInfo, volume_encryption_enabled),
        QNL_PE_F(SecurityInfo, secure_boot_enabled), QNL_PE_F(SecurityInfo, endpoint_protection_enabled),
        QNL_PE_F(SecurityInfo, platform_details));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::EvidenceStats> =
    qnl_wire::record<qnl_posture_evidence::EvidenceStats>(
        "EvidenceStats", QNL_PE_F(EvidenceStats, success_count), QNL_PE_F(EvidenceStats, failure_count),
        QNL_PE_F(EvidenceStats, submod_count), QNL_PE_F(EvidenceStats, json_size_bytes));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::CapabilityInfo> =
    qnl_wire::record<qnl_posture_evidence::CapabilityInfo>("CapabilityInfo", QNL_PE_F(CapabilityInfo, name),
                                                           QNL_PE_F(CapabilityInfo, available),
                                                           QNL_PE_F(CapabilityInfo, supported_categories));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::PostureData> =
    qnl_wire::record<qnl_posture_evidence::PostureData>(
        "PostureData", QNL_PE_F(PostureData, collected_at), QNL_PE_F(PostureData, capabilities),
        QNL_PE_F(PostureData, current_process), QNL_PE_F(PostureData, ancestors), QNL_PE_F(PostureData, os_info),
        QNL_PE_F(PostureData, security_info), QNL_PE_F(PostureData, query_count),
        QNL_PE_F(PostureData, query_duration_ms), QNL_PE_F(PostureData, evidence_stats),
        QNL_PE_F(PostureData, evidence));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WireProcessInfo> =
    qnl_wire::record<qnl_posture_evidence::WireProcessInfo>(
        "WireProcessInfo", QNL_PE_F(WireProcessInfo, pid), QNL_PE_F(WireProcessInfo, parent_pid),
        QNL_PE_F(WireProcessInfo, executable_path), qnl_wire::flatten<&qnl_posture_evidence::WireProcessInfo::extra>());
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WirePostureData> =
    qnl_wire::record<qnl_posture_evidence::WirePostureData>(
        "WirePostureData", QNL_PE_F(WirePostureData, collected_at), QNL_PE_F(WirePostureData, capabilities),
        QNL_PE_F(WirePostureData, current_process), QNL_PE_F(WirePostureData, ancestors),
        QNL_PE_F(WirePostureData, os_info), QNL_PE_F(WirePostureData, security_info),
        QNL_PE_F(WirePostureData, query_count), QNL_PE_F(WirePostureData, query_duration_ms),
        QNL_PE_F(WirePostureData, evidence_stats), QNL_PE_F(WirePostureData, evidence));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::PostureSummary> =
    qnl_wire::record<qnl_posture_evidence::PostureSummary>(
        "PostureSummary", QNL_PE_F(PostureSummary, collected_at), QNL_PE_F(PostureSummary, os_family),
        QNL_PE_F(PostureSummary, os_version), QNL_PE_F(PostureSummary, kernel_version),
        QNL_PE_F(PostureSummary, hostname), QNL_PE_F(PostureSummary, disk_encryption_enabled),
        QNL_PE_F(PostureSummary, secure_boot_enabled), QNL_PE_F(PostureSummary, endpoint_protection_enabled),
        QNL_PE_F(PostureSummary, firewall_enabled), QNL_PE_F(PostureSummary, executable_path),
        QNL_PE_F(PostureSummary, executable_name), QNL_PE_F(PostureSummary, ancestor_depth),
        QNL_PE_F(PostureSummary, evidence_success_count), QNL_PE_F(PostureSummary, evidence_failure_count));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::PostureQueryResult> =
    qnl_wire::record<qnl_posture_evidence::PostureQueryResult>("PostureQueryResult",
                                                               QNL_PE_F(PostureQueryResult, posture),
                                                               QNL_PE_F(PostureQueryResult, collected_at));

#undef QNL_PE_F
