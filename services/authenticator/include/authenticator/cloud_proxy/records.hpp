#pragma once
// Records read from the cloud proxy's answers (besides the authentication answers, which the
// session manager's interface declares): the signals nonce batch, the agent scan configuration
// and the current rule-pack listing with its delivered packs.
//
//   auto packs = qnl_wire::from_json<authenticator::CurrentPacksResponse>(body);
//
// Every record reads strictly: one JSON value; an object (keys in any order, unknown keys
// skipped, a known key twice fails, the first missing required field fails) or an array of the
// fields in declaration order ("struct DeliveredPack with 7 elements"); anything else fails with
// "expected struct X". A delivered pack keeps the loose forms of the manifest parts (kinds and
// actions as text, compositions, collection targets and MCP path lists as JSON values held
// unchanged); the pack store's manifest reader gives them their meaning.

#include <cstdint>
#include <string>
#include <vector>

#include "qnl_wire/record.hpp"
#include "qnl_wire/value.hpp"

namespace authenticator {

// Answer of "api/signals/nonce?count=N".
struct BatchResponse {
  std::vector<qnl_wire::Uuid> nonces;
  friend bool operator==(const BatchResponse&, const BatchResponse&) = default;
};

// Answer of "api/agent/scan/config".
struct ScanConfigResponse {
  std::uint32_t scan_interval_minutes = 0;
  bool enabled = false;
  friend bool operator==(const ScanConfigResponse&, const ScanConfigResponse&) = default;
};

struct ManifestHeaderDto {
  qnl_wire::Uuid id;
  std::string title;
  std::string schema_version;
  std::string version;
  friend bool operator==(const ManifestHeaderDto&, const ManifestHeaderDto&) = default;
};

struct RuleSetDto {
  std::string id;
  std::string kind;
  std::string source;  // the rules themselves, inline
  friend bool operator==(const RuleSetDto&, const RuleSetDto&) = default;
};

struct EntityDefinitionDto {
  qnl_wire::Uuid id;
  std::string title;
  std::string cae_id_template;
  std::string direct_action;
  std::string ancestry_action;
  qnl_wire::JsonValue composition;
  friend bool operator==(const EntityDefinitionDto&, const EntityDefinitionDto&) = default;
};

struct ManagedMcpAgentDto {
  std::string entity_id;
  std::string config_format;  // "claude", "vscode", "gemini", "codex", or another tool's name
  qnl_wire::JsonValue global_paths;
  qnl_wire::JsonValue project_paths;
  friend bool operator==(const ManagedMcpAgentDto&, const ManagedMcpAgentDto&) = default;
};

struct DeliveredPack {
  std::string pack_id;
  std::string source_tag;
  ManifestHeaderDto manifest;
  std::vector<RuleSetDto> rule_sets;
  std::vector<EntityDefinitionDto> entity_definitions;
  std::vector<ManagedMcpAgentDto> mcp_agents;        // empty when absent
  std::vector<qnl_wire::JsonValue> collection_targets;  // empty when absent
  friend bool operator==(const DeliveredPack&, const DeliveredPack&) = default;
};

// Answer of "api/packs/current".
struct CurrentPacksResponse {
  std::string etag;
  std::vector<DeliveredPack> packs;
  friend bool operator==(const CurrentPacksResponse&, const CurrentPacksResponse&) = default;
};

}  // namespace authenticator

template <>
inline constexpr auto qnl_wire::schema<authenticator::BatchResponse> = qnl_wire::record<authenticator::BatchResponse>(
    "BatchResponse", qnl_wire::field<&authenticator::BatchResponse::nonces>("nonces"));

template <>
inline constexpr auto qnl_wire::schema<authenticator::ScanConfigResponse> =
    qnl_wire::record<authenticator::ScanConfigResponse>(
        "ScanConfigResponse",
        qnl_wire::field<&authenticator::ScanConfigResponse::scan_interval_minutes>("scan_interval_minutes"),
        qnl_wire::field<&authenticator::ScanConfigResponse::enabled>("enabled"));

template <>
inline constexpr auto qnl_wire::schema<authenticator::ManifestHeaderDto> =
    qnl_wire::record<authenticator::ManifestHeaderDto>(
        "ManifestHeaderDto", qnl_wire::field<&authenticator::ManifestHeaderDto::id>("id"),
        qnl_wire::field<&authenticator::ManifestHeaderDto::title>("title"),
        qnl_wire::field<&authenticator::ManifestHeaderDto::schema_version>("schema_version"),
        qnl_wire::field<&authenticator::ManifestHeaderDto::version>("version"));

template <>
inline constexpr auto qnl_wire::schema<authenticator::RuleSetDto> = qnl_wire::record<authenticator::RuleSetDto>(
    "RuleSetDto", qnl_wire::field<&authenticator::RuleSetDto::id>("id"),
    qnl_wire::field<&authenticator::RuleSetDto::kind>("kind"),
    qnl_wire::field<&authenticator::RuleSetDto::source>("source"));

template <>
inline constexpr auto qnl_wire::schema<authenticator::EntityDefinitionDto> =
    qnl_wire::record<authenticator::EntityDefinitionDto>(
        "EntityDefinitionDto", qnl_wire::field<&authenticator::EntityDefinitionDto::id>("id"),
        qnl_wire::field<&authenticator::EntityDefinitionDto::title>("title"),
        qnl_wire::field<&authenticator::EntityDefinitionDto::cae_id_template>("cae_id_template"),
        qnl_wire::field<&authenticator::EntityDefinitionDto::direct_action>("direct_action"),
        qnl_wire::field<&authenticator::EntityDefinitionDto::ancestry_action>("ancestry_action"),
        qnl_wire::field<&authenticator::EntityDefinitionDto::composition>("composition"));

template <>
inline constexpr auto qnl_wire::schema<authenticator::ManagedMcpAgentDto> =
    qnl_wire::record<authenticator::ManagedMcpAgentDto>(
        "ManagedMcpAgentDto", qnl_wire::field<&authenticator::ManagedMcpAgentDto::entity_id>("entity_id"),
        qnl_wire::field<&authenticator::ManagedMcpAgentDto::config_format>("config_format"),
        qnl_wire::field<&authenticator::ManagedMcpAgentDto::global_paths>("global_paths"),
        qnl_wire::field<&authenticator::ManagedMcpAgentDto::project_paths>("project_paths"));

template <>
inline constexpr auto qnl_wire::schema<authenticator::DeliveredPack> = qnl_wire::record<authenticator::DeliveredPack>(
    "DeliveredPack", qnl_wire::field<&authenticator::DeliveredPack::pack_id>("pack_id"),
    qnl_wire::field<&authenticator::DeliveredPack::source_tag>("source_tag"),
    qnl_wire::field<&authenticator::DeliveredPack::manifest>("manifest"),
    qnl_wire::field<&authenticator::DeliveredPack::rule_sets>("rule_sets"),
    qnl_wire::field<&authenticator::DeliveredPack::entity_definitions>("entity_definitions"),
    qnl_wire::field<&authenticator::DeliveredPack::mcp_agents>("mcp_agents").defaulted(),
    qnl_wire::field<&authenticator::DeliveredPack::collection_targets>("collection_targets").defaulted());

template <>
inline constexpr auto qnl_wire::schema<authenticator::CurrentPacksResponse> =
    qnl_wire::record<authenticator::CurrentPacksResponse>(
        "CurrentPacksResponse", qnl_wire::field<&authenticator::CurrentPacksResponse::etag>("etag"),
        qnl_wire::field<&authenticator::CurrentPacksResponse::packs>("packs"));
