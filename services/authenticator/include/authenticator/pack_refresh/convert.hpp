#pragma once
// A rule pack as the cloud delivers it (texts for kinds and actions, raw JSON for compositions,
// collection targets and MCP paths) turned into the typed manifest the pack store keeps.
//
//   auto manifest = authenticator::convert_delivered_pack(std::move(pack));
//   // failure: "unknown rule kind 'YARA' in rule set 'rs-1'" over the JSON reader's error
//
// A rule set or entity definition that does not convert rejects the whole pack with the first
// failure; malformed MCP paths give an empty map or list silently; a collection target that
// cannot be read is left out with WARN "Skipping unrecognised collection target" {error}
// (authenticator::pack_refresh).

#include <optional>

#include "authenticator/cloud_proxy/records.hpp"
#include "qnl_error/error.hpp"
#include "qnl_pack_loader/manifest.hpp"

namespace authenticator {

qnl_error::Result<qnl_pack_loader::PackManifest> convert_delivered_pack(DeliveredPack pack);

qnl_error::Result<qnl_pack_loader::RuleSetRef> convert_rule_set(RuleSetDto dto);
qnl_error::Result<qnl_pack_loader::RawEntityDefinition> convert_entity_definition(EntityDefinitionDto dto);
qnl_pack_loader::RawMcpAgent convert_managed_mcp_agent(ManagedMcpAgentDto dto);
std::optional<qnl_pack_loader::RawCollectionTarget> parse_collection_target(const qnl_wire::JsonValue& value);

}  // namespace authenticator
