#pragma once
// The records behind `params` and `result` of each channel method:
//
//   "posture.query"             cloud request       PostureQueryParams        -> PostureQueryResult
//   "policy.changed"            cloud notification  PolicyChangedParams
//   "session.terminate"         cloud request       TerminateSessionParams    -> null
//   "agent.heartbeat"           agent notification  HeartbeatParams
//   "agent.posture.updated"     agent notification  AgentPostureUpdatedParams
//   "agent.runtime_logs.pushed" agent notification  AgentRuntimeLogsPushedParams
//   "channel.diagnostic"        agent request       ChannelDiagnosticParams   -> ChannelDiagnosticResult
//
// Read from the JSON value of `params`/`result` (null when the member was missing) with
// `qnl_wire::from_json_value<T>`; written with `qnl_wire::to_json_value_of`. Records without members
// read any object and the empty array. The posture travels as the local service's own JSON object
// (the wire posture record), kept member for member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/record.hpp"
#include "qnl_wire/value.hpp"
#include "qv_ai_c2/runtime_log_entry.hpp"

namespace qv_ai_c2 {

namespace method {
inline constexpr std::string_view kPostureQuery = "posture.query";
inline constexpr std::string_view kPolicyChanged = "policy.changed";
inline constexpr std::string_view kSessionTerminate = "session.terminate";
inline constexpr std::string_view kHeartbeat = "agent.heartbeat";
inline constexpr std::string_view kPostureUpdated = "agent.posture.updated";
inline constexpr std::string_view kRuntimeLogsPushed = "agent.runtime_logs.pushed";
inline constexpr std::string_view kChannelDiagnostic = "channel.diagnostic";
}  // namespace method

// The posture in the local service's wire form, as it reports it.
using WirePosture = qnl_wire::JsonValue;

struct PostureQueryParams {
  friend bool operator==(const PostureQueryParams&, const PostureQueryParams&) = default;
};

struct PostureQueryResult {
  WirePosture posture;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const PostureQueryResult&, const PostureQueryResult&) = default;
};

struct PolicyChangedParams {
  std::string resource_type;
  std::string action;
  friend bool operator==(const PolicyChangedParams&, const PolicyChangedParams&) = default;
};

struct TerminateSessionParams {
  friend bool operator==(const TerminateSessionParams&, const TerminateSessionParams&) = default;
};

// The records the agent sends name their method (and a request's record its result record).
struct HeartbeatParams {
  static constexpr std::string_view kMethod = method::kHeartbeat;
  std::uint64_t uptime_secs = 0;
  std::string version;
  friend bool operator==(const HeartbeatParams&, const HeartbeatParams&) = default;
};

struct AgentPostureUpdatedParams {
  static constexpr std::string_view kMethod = method::kPostureUpdated;
  WirePosture posture;
  friend bool operator==(const AgentPostureUpdatedParams&, const AgentPostureUpdatedParams&) = default;
};

struct AgentRuntimeLogsPushedParams {
  static constexpr std::string_view kMethod = method::kRuntimeLogsPushed;
  std::vector<RuntimeLogEntry> entries;
  friend bool operator==(const AgentRuntimeLogsPushedParams&, const AgentRuntimeLogsPushedParams&) = default;
};

struct ChannelDiagnosticResult {
  std::string server_time;
  bool connection_found = false;
  friend bool operator==(const ChannelDiagnosticResult&, const ChannelDiagnosticResult&) = default;
};

struct ChannelDiagnosticParams {
  static constexpr std::string_view kMethod = method::kChannelDiagnostic;
  using Result = ChannelDiagnosticResult;
  std::optional<std::string> client_version;
  friend bool operator==(const ChannelDiagnosticParams&, const ChannelDiagnosticParams&) = default;
};

}  // namespace qv_ai_c2

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::PostureQueryParams> =
    qnl_wire::record<qv_ai_c2::PostureQueryParams>("PostureQueryParams");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::PostureQueryResult> = qnl_wire::record<qv_ai_c2::PostureQueryResult>(
    "PostureQueryResult", qnl_wire::field<&qv_ai_c2::PostureQueryResult::posture>("posture"),
    qnl_wire::field<&qv_ai_c2::PostureQueryResult::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::PolicyChangedParams> = qnl_wire::record<qv_ai_c2::PolicyChangedParams>(
    "PolicyChangedParams", qnl_wire::field<&qv_ai_c2::PolicyChangedParams::resource_type>("resource_type"),
    qnl_wire::field<&qv_ai_c2::PolicyChangedParams::action>("action"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::TerminateSessionParams> =
    qnl_wire::record<qv_ai_c2::TerminateSessionParams>("TerminateSessionParams");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::HeartbeatParams> = qnl_wire::record<qv_ai_c2::HeartbeatParams>(
    "HeartbeatParams", qnl_wire::field<&qv_ai_c2::HeartbeatParams::uptime_secs>("uptime_secs"),
    qnl_wire::field<&qv_ai_c2::HeartbeatParams::version>("version"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::AgentPostureUpdatedParams> =
    qnl_wire::record<qv_ai_c2::AgentPostureUpdatedParams>(
        "AgentPostureUpdatedParams", qnl_wire::field<&qv_ai_c2::AgentPostureUpdatedParams::posture>("posture"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::AgentRuntimeLogsPushedParams> =
    qnl_wire::record<qv_ai_c2::AgentRuntimeLogsPushedParams>(
        "AgentRuntimeLogsPushedParams", qnl_wire::field<&qv_ai_c2::AgentRuntimeLogsPushedParams::entries>("entries"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::ChannelDiagnosticParams> =
    qnl_wire::record<qv_ai_c2::ChannelDiagnosticParams>(
        "ChannelDiagnosticParams",
        qnl_wire::field<&qv_ai_c2::ChannelDiagnosticParams::client_version>("client_version").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::ChannelDiagnosticResult> =
    qnl_wire::record<qv_ai_c2::ChannelDiagnosticResult>(
        "ChannelDiagnosticResult", qnl_wire::field<&qv_ai_c2::ChannelDiagnosticResult::server_time>("server_time"),
        qnl_wire::field<&qv_ai_c2::ChannelDiagnosticResult::connection_found>("connection_found"));
