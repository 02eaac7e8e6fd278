#include "proxy_utils/log.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_pack_loader/path_pattern_doc.hpp"
#include "qnl_pack_store/compiled_pack.hpp"
#include "qnl_pack_store/rule_sources.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_pack_store {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_pack_loader::compiler";

using qnl_error::fail;

std::unexpected<qnl_error::Error> failed(std::string message, std::string cause) {
  return std::unexpected(qnl_error::Error(std::move(cause)).context(std::move(message)));
}

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.reserve(to.size() + from.size());
  std::move(from.begin(), from.end(), std::back_inserter(to));
  from.clear();
}

}  // namespace

Result<std::vector<EntityDefinition>> compile_entity_definitions(
    const std::vector<qnl_pack_loader::RawEntityDefinition>& raw) {
  std::vector<EntityDefinition> out;
  out.reserve(raw.size());
  for (const auto& r : raw) {
    auto def = qnl_exec_signals::compile_entity_definition(r);
    if (!def) return failed("in entity definition '" + r.title + "'", std::move(def.error()));
    out.push_back(std::move(*def));
  }
  return out;
}

Result<CompiledSigmaSet> compile_sigma_set(std::string id, const std::vector<std::string>& documents) {
  std::string joined;
  std::vector<std::string_view> trimmed;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (i) joined += '\n';
    joined += documents[i];
  }
  auto d = qnl_aws_lc_prov::digest_bytes(
      foundation::DigestAlgorithm::Sha256,
      foundation::ByteView(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
  if (!d) return failed("hashing Sigma rule sources", to_string(d.error()));
  if (d->bytes.size() != 32) return fail("SHA-256 digest was not 32 bytes");
  CompiledSigmaSet set;
  set.id = std::move(id);
  std::copy(d->bytes.begin(), d->bytes.end(), set.digest.begin());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::string_view doc = qnl_wire::trim_unicode_space(documents[i]);
    if (doc.empty()) continue;
    auto rule = parse_sigma_rule(doc);
    if (!rule)
      return failed("parsing Sigma rule #" + std::to_string(i + 1) + " in set '" + set.id + "'", std::move(rule.error()));
    set.rules.push_back(std::move(*rule));
  }
  if (set.rules.empty()) return fail("Sigma rule set '" + set.id + "' contains no valid rules");
  return set;
}

Result<CompiledPack> compile_pack_blocking(const qnl_pack_loader::PackManifest& manifest,
                                           const std::filesystem::path& base) {
  const std::string& title = manifest.manifest.title;
  for (const auto& rs : manifest.rule_sets) {
    if (auto ok = check_rule_set_source(rs); !ok) return std::unexpected(std::move(ok.error()).context("in pack '" + title + "'"));
  }
  CompiledPack pack;
  for (const auto& rs : manifest.rule_sets) {
    switch (rs.kind) {
      case qnl_pack_loader::RawRuleKind::Yara: {
        auto text = load_rule_set_text(rs, base, {".yar", ".yara"});
        if (!text) return std::unexpected(std::move(text.error()).context("loading YARA rule set '" + rs.id + "'"));
        auto set = qnl_exec_signals::compile_yara_set(rs.id, *text);
        if (!set) return failed("compiling YARA rule set '" + rs.id + "'", std::move(set.error()));
        if (rs.scan_scope == qnl_pack_loader::ScanScope::All) pack.scope_all_yara_sets.push_back(*set);
        pack.yara_sets.push_back(std::move(*set));
        break;
      }
      case qnl_pack_loader::RawRuleKind::Sigma: {
        auto docs = load_sigma_documents(rs, base);
        if (!docs) return std::unexpected(std::move(docs.error()).context("loading Sigma rule set '" + rs.id + "'"));
        auto set = compile_sigma_set(rs.id, *docs);
        if (!set) return std::unexpected(std::move(set.error()).context("parsing Sigma rule set '" + rs.id + "'"));
        TLOG_DEBUG(kTarget, "Sigma rule set loaded", plog::field("rule_set", rs.id),
                   plog::field("rules", static_cast<std::uint64_t>(set->rules.size())));
        pack.sigma_sets.push_back(std::move(*set));
        break;
      }
      case qnl_pack_loader::RawRuleKind::PathPatterns: {
        auto text = load_rule_set_text(rs, base, {".toml"});
        if (!text) return std::unexpected(std::move(text.error()).context("loading path-pattern rule set '" + rs.id + "'"));
        auto doc = qnl_pack_loader::parse_path_pattern_doc(*text);
        if (!doc) return fail("path-pattern TOML parse error in '" + rs.id + "': " + doc.error().text());
        pack.path_pattern_rule_lists.push_back({rs.id, std::move(doc->path_pattern_rules)});
        auto compiled = qnl_exec_signals::parse_path_pattern_rules(*text);
        if (!compiled) return failed("compiling path-pattern rule set '" + rs.id + "'", std::move(compiled.error()));
        pack.path_pattern_sets.push_back(std::move(*compiled));
        break;
      }
    }
  }
  auto defs = compile_entity_definitions(manifest.entity_definitions);
  if (!defs) return std::unexpected(std::move(defs.error()).context("compiling entity definitions in pack '" + title + "'"));
  pack.entity_defs = std::move(*defs);
  pack.mcp_agents = manifest.mcp_agents;
  pack.collection_targets = manifest.collection_targets;
  std::uint64_t rules = 0;
  for (const auto& l : pack.path_pattern_rule_lists) rules += l.rules.size();
  TLOG_INFO(kTarget, "Pack compiled", plog::field("pack", title), plog::field("version", manifest.manifest.version),
            plog::field("yara_sets", static_cast<std::uint64_t>(pack.yara_sets.size())),
            plog::field("sigma_sets", static_cast<std::uint64_t>(pack.sigma_sets.size())),
            plog::field("path_pattern_sets", static_cast<std::uint64_t>(pack.path_pattern_sets.size())),
            plog::field("path_pattern_rules", rules),
            plog::field("entity_defs", static_cast<std::uint64_t>(pack.entity_defs.size())),
            plog::field("mcp_agents", static_cast<std::uint64_t>(pack.mcp_agents.size())),
            plog::field("collection_targets", static_cast<std::uint64_t>(pack.collection_targets.size())));
  pack.manifest = manifest;
  return pack;
}

Task<Result<CompiledPack>> compile_pack(qnl_pack_loader::PackManifest manifest, std::filesystem::path base) {
  auto job = [m = std::move(manifest), b = std::move(base)] { return compile_pack_blocking(m, b); };
  auto task = qnl_runtime::spawn_blocking(std::move(job));
  co_return co_await std::move(task);
}

Result<CompiledPack> merge_packs(std::vector<CompiledPack> packs) {
  if (packs.empty()) return fail("cannot merge an empty list of packs");
  CompiledPack base = std::move(packs.front());
  for (std::size_t i = 1; i < packs.size(); ++i) {
    CompiledPack& p = packs[i];
    append(base.entity_defs, p.entity_defs);
    append(base.yara_sets, p.yara_sets);
    append(base.scope_all_yara_sets, p.scope_all_yara_sets);
    append(base.path_pattern_sets, p.path_pattern_sets);
    append(base.sigma_sets, p.sigma_sets);
    append(base.path_pattern_rule_lists, p.path_pattern_rule_lists);
    append(base.mcp_agents, p.mcp_agents);
    append(base.collection_targets, p.collection_targets);
  }
  return base;
}

}  // namespace qnl_pack_store
