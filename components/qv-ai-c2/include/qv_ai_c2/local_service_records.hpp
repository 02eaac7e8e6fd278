#pragma once
// Answers of the local service's launcher-facing routes that the launcher reads (and the service
// writes): the policy decision, the feature-flag evaluation, and the events of its runtime-log
// stream ("runtime.logs.snapshot" and "runtime.log.pushed"):
//
//   {"decision":"allow","outputs":{"harden_cfg":{...}}}      {"enabled":true,"variant":"on"}
//   {"entry":{"seq":7,"ts":"2025-01-31T08:15:02.250Z","level":"info","target":"t","message":"m"}}
//
// Log entries read members in any order, skip unknown ones, and need all five.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qnl_wire/record.hpp"
#include "qnl_wire/value.hpp"

namespace qv_ai_c2 {

enum class PolicyDecision : std::uint8_t { Allow, Deny };

struct PolicyResponse {
  PolicyDecision decision = PolicyDecision::Deny;
  qnl_wire::JsonValue outputs;  // named outputs ("env", "harden_cfg"); required, null is a value
  friend bool operator==(const PolicyResponse&, const PolicyResponse&) = default;
};

struct FlagResponse {
  bool enabled = false;
  std::optional<std::string> variant;
  friend bool operator==(const FlagResponse&, const FlagResponse&) = default;
};

struct AuthenticatorRuntimeLogEntry {
  std::uint64_t seq = 0;
  qnl_wire::UtcTimestamp ts;
  std::string level;
  std::string target;
  std::string message;
  friend bool operator==(const AuthenticatorRuntimeLogEntry&, const AuthenticatorRuntimeLogEntry&) = default;
};

struct AuthenticatorRuntimeLogsSnapshotEvent {
  std::vector<AuthenticatorRuntimeLogEntry> entries;
  friend bool operator==(const AuthenticatorRuntimeLogsSnapshotEvent&, const AuthenticatorRuntimeLogsSnapshotEvent&) =
      default;
};

struct AuthenticatorRuntimeLogPushedEvent {
  AuthenticatorRuntimeLogEntry entry;
  friend bool operator==(const AuthenticatorRuntimeLogPushedEvent&, const AuthenticatorRuntimeLogPushedEvent&) = default;
};

}  // namespace qv_ai_c2

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::PolicyDecision> =
    qnl_wire::unit_enum<qv_ai_c2::PolicyDecision>("PolicyDecision", "allow", "deny");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::PolicyResponse> = qnl_wire::record<qv_ai_c2::PolicyResponse>(
    "PolicyResponse", qnl_wire::field<&qv_ai_c2::PolicyResponse::decision>("decision"),
    qnl_wire::field<&qv_ai_c2::PolicyResponse::outputs>("outputs"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::FlagResponse> = qnl_wire::record<qv_ai_c2::FlagResponse>(
    "FlagResponse", qnl_wire::field<&qv_ai_c2::FlagResponse::enabled>("enabled"),
    qnl_wire::field<&qv_ai_c2::FlagResponse::variant>("variant").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::AuthenticatorRuntimeLogEntry> =
    qnl_wire::record<qv_ai_c2::AuthenticatorRuntimeLogEntry>(
        "AuthenticatorRuntimeLogEntry", qnl_wire::field<&qv_ai_c2::AuthenticatorRuntimeLogEntry::seq>("seq"),
        qnl_wire::field<&qv_ai_c2::AuthenticatorRuntimeLogEntry::ts>("ts"),
        qnl_wire::field<&qv_ai_c2::AuthenticatorRuntimeLogEntry::level>("level"),
        qnl_wire::field<&qv_ai_c2::AuthenticatorRuntimeLogEntry::target>("target"),
        qnl_wire::field<&qv_ai_c2::AuthenticatorRuntimeLogEntry::message>("message"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::AuthenticatorRuntimeLogsSnapshotEvent> =
    qnl_wire::record<qv_ai_c2::AuthenticatorRuntimeLogsSnapshotEvent>(
        "AuthenticatorRuntimeLogsSnapshotEvent",
        qnl_wire::field<&qv_ai_c2::AuthenticatorRuntimeLogsSnapshotEvent::entries>("entries"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::AuthenticatorRuntimeLogPushedEvent> =
    qnl_wire::record<qv_ai_c2::AuthenticatorRuntimeLogPushedEvent>(
        "AuthenticatorRuntimeLogPushedEvent",
        qnl_wire::field<&qv_ai_c2::AuthenticatorRuntimeLogPushedEvent::entry>("entry"));
