#pragma once
// Small evidence records read back from JSON by the posture forwarding and the agent channel:
// the device-check token, Sigma rule matches, packet-filter rules, FileVault volumes, Windows
// logon sessions and alternate identifiers. Each is declared once; its readers (object and array
// form) and writers (JSON, JSON value, CBOR) come from the table.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qnl_posture_evidence/small_parsers.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/path.hpp"

namespace qnl_posture_evidence {

struct DeviceCheckToken {
  qnl_wire::Bytes token;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const DeviceCheckToken&, const DeviceCheckToken&) = default;
};

struct SigmaRuleMatch {
  std::string rule_id;
  std::string title;
  SigmaLevel level = SigmaLevel::Informational;
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::string>> matched_fields;
  friend bool operator==(const SigmaRuleMatch&, const SigmaRuleMatch&) = default;
};

struct MacOsPfRule {
  FirewallAction action = FirewallAction::Unknown;
  std::optional<RuleDirection> direction;
  bool quick = false;
  std::optional<std::string> interface;
  std::optional<FirewallProtocol> protocol;
  std::optional<std::string> source;
  std::optional<std::string> destination;
  std::optional<std::uint16_t> port;
  std::optional<TcpFlagMatch> tcp_flags;
  std::optional<std::string> anchor;
  friend bool operator==(const MacOsPfRule&, const MacOsPfRule&) = default;
};

struct FileVaultVolumeInfo {
  std::optional<std::string> volume_name;
  std::optional<std::string> bsd_name;
  std::optional<std::filesystem::path> mount_point;
  std::string encryption_type;
  std::optional<FileVaultEncryptionClassification> encryption_classification;
  friend bool operator==(const FileVaultVolumeInfo&, const FileVaultVolumeInfo&) = default;
};

struct SessionInfo {
  std::uint32_t session_id = 0;
  SessionType session_type = SessionType::Unknown;
  SessionState state = SessionState::Unknown;
  std::optional<qnl_wire::UtcTimestamp> logon_time;
  std::optional<qnl_wire::UtcTimestamp> last_input_time;
  std::optional<std::string> client_name;
  std::optional<std::string> client_address;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// Declared once, in qv-ai-domain (the device identity claim carries it).
using AlternateId = qv_ai_domain::AlternateId;

}  // namespace qnl_posture_evidence

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::DeviceCheckToken> = qnl_wire::record<qnl_posture_evidence::DeviceCheckToken>(
    "DeviceCheckToken", qnl_wire::field<&qnl_posture_evidence::DeviceCheckToken::token>("token"),
    qnl_wire::field<&qnl_posture_evidence::DeviceCheckToken::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SigmaRuleMatch> = qnl_wire::record<qnl_posture_evidence::SigmaRuleMatch>(
    "SigmaRuleMatch", qnl_wire::field<&qnl_posture_evidence::SigmaRuleMatch::rule_id>("rule_id"),
    qnl_wire::field<&qnl_posture_evidence::SigmaRuleMatch::title>("title"),
    qnl_wire::field<&qnl_posture_evidence::SigmaRuleMatch::level>("level"),
    qnl_wire::field<&qnl_posture_evidence::SigmaRuleMatch::tags>("tags").defaulted().omit_if_empty(),
    qnl_wire::field<&qnl_posture_evidence::SigmaRuleMatch::matched_fields>("matched_fields").defaulted().omit_if_empty());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsPfRule> = qnl_wire::record<qnl_posture_evidence::MacOsPfRule>(
    "MacOsPfRule", qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::action>("action"),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::direction>("direction").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::quick>("quick"),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::interface>("interface").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::protocol>("protocol").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::source>("source").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::destination>("destination").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::port>("port").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::tcp_flags>("tcp_flags").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::MacOsPfRule::anchor>("anchor").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FileVaultVolumeInfo> = qnl_wire::record<
    qnl_posture_evidence::FileVaultVolumeInfo>(
    "FileVaultVolumeInfo", qnl_wire::field<&qnl_posture_evidence::FileVaultVolumeInfo::volume_name>("volume_name"),
    qnl_wire::field<&qnl_posture_evidence::FileVaultVolumeInfo::bsd_name>("bsd_name"),
    qnl_wire::field<&qnl_posture_evidence::FileVaultVolumeInfo::mount_point>("mount_point").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::FileVaultVolumeInfo::encryption_type>("encryption_type"),
    qnl_wire::field<&qnl_posture_evidence::FileVaultVolumeInfo::encryption_classification>("encryption_classification")
        .omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SessionInfo> = qnl_wire::record<qnl_posture_evidence::SessionInfo>(
    "SessionInfo", qnl_wire::field<&qnl_posture_evidence::SessionInfo::session_id>("session_id"),
    qnl_wire::field<&qnl_posture_evidence::SessionInfo::session_type>("session_type"),
    qnl_wire::field<&qnl_posture_evidence::SessionInfo::state>("state"),
    qnl_wire::field<&qnl_posture_evidence::SessionInfo::logon_time>("logon_time"),
    qnl_wire::field<&qnl_posture_evidence::SessionInfo::last_input_time>("last_input_time"),
    qnl_wire::field<&qnl_posture_evidence::SessionInfo::client_name>("client_name").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::SessionInfo::client_address>("client_address").omit_if_absent());
