#include "authenticator/pack_refresh/convert.hpp"

#include "authenticator/cloud_proxy/pack_paths.hpp"
#include "proxy_utils/log.hpp"

namespace authenticator {

namespace pl = qnl_pack_loader;

namespace {

// A variant name as the delivered text gives it: the text between quotes, read as a JSON string.
template <class E>
qnl_wire::Result<E> variant_named(const std::string& text) {
  return qnl_wire::from_json<E>("\"" + text + "\"");
}

template <class T>
std::unexpected<qnl_error::Error> failed(qnl_wire::Result<T>& r, std::string context) {
  return std::unexpected(qnl_error::Error::from(std::move(r.error())).context(std::move(context)));
}

}  // namespace

qnl_error::Result<pl::RuleSetRef> convert_rule_set(RuleSetDto dto) {
  auto kind = variant_named<pl::RawRuleKind>(dto.kind);
  if (!kind) return failed(kind, "unknown rule kind '" + dto.kind + "' in rule set '" + dto.id + "'");
  pl::RuleSetRef out;
  out.id = std::move(dto.id);
  out.kind = *kind;
  out.source = std::move(dto.source);
  out.scan_scope = pl::ScanScope::ExecMonitor;
  return out;
}

qnl_error::Result<pl::RawEntityDefinition> convert_entity_definition(EntityDefinitionDto dto) {
  const std::string id = qnl_wire::format_uuid(dto.id);
  auto direct = variant_named<pl::RawPolicyAction>(dto.direct_action);
  if (!direct) return failed(direct, "unknown direct_action '" + dto.direct_action + "' in entity '" + id + "'");
  auto ancestry = variant_named<pl::RawPolicyAction>(dto.ancestry_action);
  if (!ancestry) return failed(ancestry, "unknown ancestry_action '" + dto.ancestry_action + "' in entity '" + id + "'");
  auto composition = qnl_wire::from_json_value<pl::RawComposition>(dto.composition);
  if (!composition) return failed(composition, "invalid composition in entity '" + id + "'");
  pl::RawEntityDefinition out;
  out.id = dto.id;
  out.title = std::move(dto.title);
  out.cae_id_template = std::move(dto.cae_id_template);
  out.direct_action = *direct;
  out.ancestry_action = *ancestry;
  out.composition = std::move(*composition);
  return out;
}

pl::RawMcpAgent convert_managed_mcp_agent(ManagedMcpAgentDto dto) {
  pl::RawMcpAgent out;
  out.entity_id = std::move(dto.entity_id);
  out.config_format = std::move(dto.config_format);
  if (auto global = read_global_paths(dto.global_paths)) out.global_paths = std::move(*global);
  if (auto project = read_project_paths(dto.project_paths)) out.project_paths = std::move(*project);
  return out;
}

std::optional<pl::RawCollectionTarget> parse_collection_target(const qnl_wire::JsonValue& value) {
  auto target = qnl_wire::from_json_value<pl::RawCollectionTarget>(value);
  if (!target) {
    TLOG_WARN("authenticator::pack_refresh", "Skipping unrecognised collection target",
              proxy_utils::log::error(target.error().text()));
    return std::nullopt;
  }
  return std::move(*target);
}

qnl_error::Result<pl::PackManifest> convert_delivered_pack(DeliveredPack pack) {
  pl::PackManifest out;
  for (auto& dto : pack.rule_sets) {
    auto r = convert_rule_set(std::move(dto));
    if (!r) return std::unexpected(std::move(r.error()));
    out.rule_sets.push_back(std::move(*r));
  }
  for (auto& dto : pack.entity_definitions) {
    auto e = convert_entity_definition(std::move(dto));
    if (!e) return std::unexpected(std::move(e.error()));
    out.entity_definitions.push_back(std::move(*e));
  }
  out.manifest = pl::ManifestHeader{pack.manifest.id, std::move(pack.manifest.title),
                                    std::move(pack.manifest.schema_version), std::move(pack.manifest.version)};
  for (auto& dto : pack.mcp_agents) out.mcp_agents.push_back(convert_managed_mcp_agent(std::move(dto)));
  for (const auto& value : pack.collection_targets) {
    if (auto t = parse_collection_target(value)) out.collection_targets.push_back(std::move(*t));
  }
  return out;
}

}  // namespace authenticator
