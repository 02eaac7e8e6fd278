#pragma once
// A rule pack compiled for the engine, and the merge of several into one:
//
//   auto pack = co_await compile_pack(manifest, ".");        // one pack
//   auto all = merge_packs(std::move(packs));                // in pack order
//
// Compiling checks every rule set's source first, then compiles the rule sets in manifest order
// by kind (YARA sets whole from one text, with their digest; Sigma documents parsed into rules;
// path-pattern documents read and compiled), then the entity definitions; the first failure
// fails the pack with its chain of context messages, outermost first. The compilers run on the
// blocking pool. Logs: DEBUG "Sigma rule set loaded", INFO "Pack compiled" (target
// `qnl_pack_loader::compiler`).
//
// Merging concatenates every list in pack order (nothing removed or replaced); the first pack's
// manifest stands for the merged one. The k-th path-pattern set and the k-th rule list stay paired.

#include <filesystem>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_exec_signals/entities.hpp"
#include "qnl_exec_signals/path_patterns.hpp"
#include "qnl_exec_signals/yara_rules.hpp"
#include "qnl_pack_loader/manifest.hpp"
#include "qnl_pack_store/sigma.hpp"
#include "qnl_runtime/sync.hpp"

namespace qnl_pack_store {

using qnl_error::Result;
using qnl_exec_signals::CompiledYaraSet;
using qnl_exec_signals::EntityDefinition;
using qnl_exec_signals::PathPatternRuleSet;
using qnl_runtime::Task;

struct CompiledSigmaSet {
  std::string id;
  std::vector<SigmaRule> rules;  // in document order
  qnl_exec_signals::Sha256 digest{};  // of the trimmed documents joined by line feeds
};

struct PathPatternRuleList {
  std::string id;
  std::vector<qnl_pack_loader::PathPatternRule> rules;  // as read from the set's text
};

struct CompiledPack {
  qnl_pack_loader::PackManifest manifest;
  std::vector<EntityDefinition> entity_defs;
  std::vector<CompiledYaraSet> yara_sets;            // every YARA set
  std::vector<CompiledYaraSet> scope_all_yara_sets;  // those of scope "all" (the same rules)
  std::vector<PathPatternRuleSet> path_pattern_sets;
  std::vector<CompiledSigmaSet> sigma_sets;
  std::vector<PathPatternRuleList> path_pattern_rule_lists;  // paired with path_pattern_sets
  std::vector<qnl_pack_loader::RawMcpAgent> mcp_agents;
  std::vector<qnl_pack_loader::RawCollectionTarget> collection_targets;
};

// Every definition with its signal texts parsed; the first failure is "in entity definition
// '<title>'" around the parse error.
Result<std::vector<EntityDefinition>> compile_entity_definitions(
    const std::vector<qnl_pack_loader::RawEntityDefinition>& raw);

// The documents of one Sigma set: the digest over the trimmed documents joined by line feeds, then
// each non-empty document parsed ("parsing Sigma rule #<n> in set '<id>'", n counting every
// document); no rule at all: "Sigma rule set '<id>' contains no valid rules".
Result<CompiledSigmaSet> compile_sigma_set(std::string id, const std::vector<std::string>& documents);

// One manifest with its rule files under `base`.
Task<Result<CompiledPack>> compile_pack(qnl_pack_loader::PackManifest manifest, std::filesystem::path base);
// The same, on the calling thread.
Result<CompiledPack> compile_pack_blocking(const qnl_pack_loader::PackManifest& manifest,
                                           const std::filesystem::path& base);

// "cannot merge an empty list of packs" for none.
Result<CompiledPack> merge_packs(std::vector<CompiledPack> packs);

}  // namespace qnl_pack_store
