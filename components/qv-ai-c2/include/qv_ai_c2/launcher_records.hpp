#pragma once
// Records the launcher exchanges with the local service outside the channel: the body of its
// policy evaluation request, and the hardening configuration the launch reads from the policy's
// output ("harden_cfg").
//
//   {"action":"launch","resource_type":"agent","resource_name":"claude",
//    "input":{"posture":{...},"posture_full":{...},"program":"claude"}}
//
// `PolicyEvaluateInput::extra` is written member for member beside `posture` and `posture_full`:
// an object gives its members, null nothing; any other value cannot be written (the checked writer
// `qnl_wire::encode_json` fails with "can only flatten structs and maps (got a sequence)").
// The postures travel as the local service's own JSON objects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "qnl_wire/path.hpp"
#include "qnl_wire/record.hpp"
#include "qnl_wire/value.hpp"

namespace qv_ai_c2 {

enum class PolicyAction : std::uint8_t { Invoke, Connect, Launch };
enum class ResourceType : std::uint8_t { Tool, McpServer, Agent };

struct PolicyEvaluateInput {
  qnl_wire::JsonValue posture;       // the flat posture summary
  qnl_wire::JsonValue posture_full;  // the posture it was made from
  qnl_wire::JsonValue extra;         // the caller's further members (an object, or null)
  friend bool operator==(const PolicyEvaluateInput&, const PolicyEvaluateInput&) = default;
};

struct PolicyEvaluateRequest {
  PolicyAction action = PolicyAction::Invoke;
  ResourceType resource_type = ResourceType::Tool;
  std::string resource_name;
  PolicyEvaluateInput input;
  friend bool operator==(const PolicyEvaluateRequest&, const PolicyEvaluateRequest&) = default;
};

// Directories the launch's hardening allows the agent; an absent list differs from an empty one.
struct HardeningConfig {
  std::optional<std::vector<std::filesystem::path>> dirs_allow_ro;
  std::optional<std::vector<std::filesystem::path>> dirs_allow_rw;
  std::optional<std::vector<std::filesystem::path>> dirs_allow_exec;
  friend bool operator==(const HardeningConfig&, const HardeningConfig&) = default;
};

}  // namespace qv_ai_c2

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::PolicyAction> =
    qnl_wire::unit_enum<qv_ai_c2::PolicyAction>("PolicyAction", "invoke", "connect", "launch");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::ResourceType> =
    qnl_wire::unit_enum<qv_ai_c2::ResourceType>("ResourceType", "tool", "mcp_server", "agent");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::PolicyEvaluateInput> = qnl_wire::record<qv_ai_c2::PolicyEvaluateInput>(
    "PolicyEvaluateInput", qnl_wire::field<&qv_ai_c2::PolicyEvaluateInput::posture>("posture"),
    qnl_wire::field<&qv_ai_c2::PolicyEvaluateInput::posture_full>("posture_full"),
    qnl_wire::flatten<&qv_ai_c2::PolicyEvaluateInput::extra>());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::PolicyEvaluateRequest> =
    qnl_wire::record<qv_ai_c2::PolicyEvaluateRequest>(
        "PolicyEvaluateRequest", qnl_wire::field<&qv_ai_c2::PolicyEvaluateRequest::action>("action"),
        qnl_wire::field<&qv_ai_c2::PolicyEvaluateRequest::resource_type>("resource_type"),
        qnl_wire::field<&qv_ai_c2::PolicyEvaluateRequest::resource_name>("resource_name"),
        qnl_wire::field<&qv_ai_c2::PolicyEvaluateRequest::input>("input"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::HardeningConfig> = qnl_wire::record<qv_ai_c2::HardeningConfig>(
    "HardeningConfig", qnl_wire::field<&qv_ai_c2::HardeningConfig::dirs_allow_ro>("dirs_allow_ro"),
    qnl_wire::field<&qv_ai_c2::HardeningConfig::dirs_allow_rw>("dirs_allow_rw"),
    qnl_wire::field<&qv_ai_c2::HardeningConfig::dirs_allow_exec>("dirs_allow_exec"));
