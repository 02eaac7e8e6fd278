#pragma once
// A rule pack's manifest: the TOML document that the pack store keeps as the pack's bundle.
//
//   auto m = qnl_pack_loader::parse_pack_manifest(R"(
//     [manifest]
//     id = "6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f"
//     title = "Base pack"
//     schema_version = "1"
//     version = "2026.12"
//
//     [[rule_sets]]
//     id = "agents"
//     kind = "yara"                    # or { yara = {} }
//     source = "rule a { condition: true }"
//
//     [[entity_definitions]]
//     id = "0b0c0d0e0f101112131415161718191a"
//     title = "Claude Code"
//     cae_id_template = "cpe:2.3:a:anthropic:claude_code:*:*:*:*:*:*:*"
//     direct_action = "allow_and_emit"
//     ancestry_action = "deny"
//     composition = { type = "any", signals = ["yara:claude", "path:claude-bin"] }
//
//     [[collection_targets]]
//     type = "file"
//     id = "claude-settings"
//     paths = { windows = ["~/.claude/settings.json"] }
//   )");
//   if (!m) return fail(m.error().text());     // names the keys, line, column and the line itself
//   m->rule_sets[0].scan_scope;                 // ScanScope::ExecMonitor (the default)
//   auto text = m->serialize();                 // the TOML text the pack refresh stores
//
// Reading: the four lists may be absent (empty); every record reads from a table or from the
// array of its values in declaration order; keys outside a record are skipped with their whole
// value at any depth; words match exactly; a date-time is refused wherever a value is read (and
// skipped where it is not). One error refuses the whole document; nothing is half-read.
// Writing: root keys in declaration order, all five always (an empty list as an empty array);
// each record's keys in declaration order, "type" first in tagged tables, absent optional
// members left out; UUIDs as lower-case hyphenated text. A `limit_bytes` above
// 9223372036854775807 (which only JSON can bring) has no TOML form: the write then fails with
// "out-of-range value for u64 type" and gives no text.
//
// The compositions, weights, collection targets and the three word enums are the evidence
// package's raw rule-pack records (qnl_posture_evidence/rule_pack_records.hpp), used as they are;
// their JSON readings (delivered packs) come from the same declarations:
// `qnl_wire::from_json_value<RawCollectionTarget>(value)`, `...<RawComposition>(value)`.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_pack_loader/value_forms.hpp"
#include "qnl_posture_evidence/rule_pack_records.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/path.hpp"
#include "qnl_wire/record.hpp"
#include "qnl_wire/toml_document.hpp"

namespace qnl_pack_loader {

using qnl_posture_evidence::RawAllOf;
using qnl_posture_evidence::RawAnyOf;
using qnl_posture_evidence::RawCollectionTarget;
using qnl_posture_evidence::RawComposition;
using qnl_posture_evidence::RawFileTarget;
using qnl_posture_evidence::RawPolicyAction;
using qnl_posture_evidence::RawRegistryTarget;
using qnl_posture_evidence::RawRuleKind;
using qnl_posture_evidence::RawScored;
using qnl_posture_evidence::RawWeight;
using qnl_posture_evidence::ScanScope;

// The header under `manifest`. `id` is the manifest's own UUID, not the pack id the store keys
// the pack by.
struct ManifestHeader {
  qnl_wire::Uuid id;
  std::string title;
  std::string schema_version;
  std::string version;
  friend bool operator==(const ManifestHeader&, const ManifestHeader&) = default;
};

// One rule set. Exactly one of the three sources should be present; the pack loader checks that,
// the reader does not.
struct RuleSetRef {
  std::string id;
  RawRuleKind kind = RawRuleKind::Yara;
  std::optional<std::string> source;
  std::optional<std::filesystem::path> source_file;
  std::optional<std::filesystem::path> source_dir;
  ScanScope scan_scope = ScanScope::ExecMonitor;
  friend bool operator==(const RuleSetRef&, const RuleSetRef&) = default;
};
ScanScope default_scan_scope();

// How the engine recognises one entity from the signals of an execution, and what it does then.
struct RawEntityDefinition {
  qnl_wire::Uuid id;
  std::string title;
  std::string cae_id_template;
  RawPolicyAction direct_action = RawPolicyAction::Allow;
  RawPolicyAction ancestry_action = RawPolicyAction::Allow;
  RawComposition composition;
  friend bool operator==(const RawEntityDefinition&, const RawEntityDefinition&) = default;
};

// Where one kind of agent keeps its MCP configuration files. `config_format` is free text here;
// the pack scanner knows "claude", "vscode", "gemini" and "codex".
struct RawMcpAgent {
  std::string entity_id;
  std::string config_format;
  std::map<std::string, std::vector<std::string>> global_paths;  // per platform name
  std::vector<std::string> project_paths;
  friend bool operator==(const RawMcpAgent&, const RawMcpAgent&) = default;
};

struct PackManifest {
  ManifestHeader manifest;
  std::vector<RuleSetRef> rule_sets;
  std::vector<RawEntityDefinition> entity_definitions;
  std::vector<RawMcpAgent> mcp_agents;
  std::vector<RawCollectionTarget> collection_targets;

  // The TOML text of the whole manifest, or the writer's failure (and no text).
  qnl_wire::Result<std::string> serialize() const;

  friend bool operator==(const PackManifest&, const PackManifest&) = default;
};

// Reads a bundle: the whole manifest, or one error.
qnl_wire::TomlResult<PackManifest> parse_pack_manifest(std::string_view text);

}  // namespace qnl_pack_loader

// ---------------------------------------------------------------- wire tables

QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::ManifestHeader);
QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::RuleSetRef);
QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::RawEntityDefinition);
QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::RawMcpAgent);
QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::PackManifest);

#define QNL_PL_F(T, m) qnl_wire::field<&qnl_pack_loader::T::m>(#m)
#define QNL_PL_SCHEMA(T) \
  template <>            \
  inline constexpr auto qnl_wire::schema<qnl_pack_loader::T>

QNL_PL_SCHEMA(ManifestHeader) = qnl_wire::record<qnl_pack_loader::ManifestHeader>(
    "ManifestHeader", QNL_PL_F(ManifestHeader, id).with<qnl_pack_loader::ManifestUuidCodec>(),
    QNL_PL_F(ManifestHeader, title), QNL_PL_F(ManifestHeader, schema_version), QNL_PL_F(ManifestHeader, version));

QNL_PL_SCHEMA(RuleSetRef) = qnl_wire::record<qnl_pack_loader::RuleSetRef>(
    "RuleSetRef", QNL_PL_F(RuleSetRef, id), QNL_PL_F(RuleSetRef, kind), QNL_PL_F(RuleSetRef, source).omit_if_absent(),
    QNL_PL_F(RuleSetRef, source_file).omit_if_absent(), QNL_PL_F(RuleSetRef, source_dir).omit_if_absent(),
    QNL_PL_F(RuleSetRef, scan_scope).defaulted<&qnl_pack_loader::default_scan_scope>());

QNL_PL_SCHEMA(RawEntityDefinition) = qnl_wire::record<qnl_pack_loader::RawEntityDefinition>(
    "RawEntityDefinition", QNL_PL_F(RawEntityDefinition, id).with<qnl_pack_loader::ManifestUuidCodec>(),
    QNL_PL_F(RawEntityDefinition, title), QNL_PL_F(RawEntityDefinition, cae_id_template),
    QNL_PL_F(RawEntityDefinition, direct_action), QNL_PL_F(RawEntityDefinition, ancestry_action),
    QNL_PL_F(RawEntityDefinition, composition));

QNL_PL_SCHEMA(RawMcpAgent) = qnl_wire::record<qnl_pack_loader::RawMcpAgent>(
    "RawMcpAgent", QNL_PL_F(RawMcpAgent, entity_id), QNL_PL_F(RawMcpAgent, config_format),
    QNL_PL_F(RawMcpAgent, global_paths).defaulted(), QNL_PL_F(RawMcpAgent, project_paths).defaulted());

QNL_PL_SCHEMA(PackManifest) = qnl_wire::record<qnl_pack_loader::PackManifest>(
    "PackManifest", QNL_PL_F(PackManifest, manifest), QNL_PL_F(PackManifest, rule_sets).defaulted(),
    QNL_PL_F(PackManifest, entity_definitions).defaulted(), QNL_PL_F(PackManifest, mcp_agents).defaulted(),
    QNL_PL_F(PackManifest, collection_targets).defaulted());

#undef QNL_PL_SCHEMA
#undef QNL_PL_F
