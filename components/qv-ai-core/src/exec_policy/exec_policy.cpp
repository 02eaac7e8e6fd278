#include "qv_ai_core/exec_policy.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_exec_signals/ancestry_layer.hpp"
#include "qnl_exec_signals/evaluation.hpp"
#include "qnl_exec_signals/hash_layer.hpp"
#include "qnl_exec_signals/path_pattern_layer.hpp"
#include "qnl_exec_signals/process_lookup.hpp"
#include "qnl_exec_signals/yara_layer.hpp"
#include "qnl_pack_store/compiled_pack.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace qv_ai_core {

namespace {

namespace plog = proxy_utils::log;
namespace xs = qnl_exec_signals;
constexpr std::string_view kTarget = "qv_ai_core::exec_policy";

// The depth of process ancestry the policy's ancestry layer walks.
constexpr std::uint32_t kAncestryDepth = 5;

std::string path_text_of(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return qnl_wire::utf8_lossy({reinterpret_cast<const std::uint8_t*>(native.data()), native.size()});
}

// ["a", "b"]
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

}  // namespace

ExecPolicyOutcome outcome_from_evaluation(const std::filesystem::path& path, const xs::ExecEvaluation& evaluation) {
  ExecPolicyOutcome out;
  out.path_text = path_text_of(path);
  for (const auto& e : evaluation.detected_entities.detected_entities) {
    out.matches.push_back({e.cae_id, e.definition_title, e.definition_id});
    out.cae_ids.push_back(e.cae_id);
  }
  if (evaluation.binary_digest) {
    out.binary_digest = evaluation.binary_digest;
    out.binary_sha256_hex = qnl_wire::hex_encode(*evaluation.binary_digest);
  }
  if (!evaluation.yara_scans.empty()) {
    const auto& first = evaluation.yara_scans.front();
    out.yara_rule_set_id = first.rule_set_id;
    out.yara_rule_set_hash = qnl_wire::hex_encode(first.rule_set_hash);
    for (const auto& scan : evaluation.yara_scans) out.yara_match_count += scan.matches.size();
  }
  out.layers_ran = evaluation.layers_ran;
  out.decision = evaluation.decision;
  return out;
}

xs::Task<qnl_error::Result<std::shared_ptr<const ExecPolicy>>> ExecPolicy::from_pack_set(qnl_pack_store::CompiledPack pack) {
  xs::ExecEngineBuilder builder;
  builder.binary_read_cap(xs::kDefaultBinaryReadCap).with_identity_cache(xs::new_identity_cache());
  builder.layer(std::make_unique<xs::HashLayer>());
  builder.layer(std::make_unique<xs::AncestryLayer>(kAncestryDepth, xs::default_process_lookup()));
  if (!pack.yara_sets.empty()) {
    auto scanner = std::make_shared<const xs::YaraScanner>(std::move(pack.yara_sets), xs::kYaraMaxScanBytes);
    builder.layer(std::make_unique<xs::YaraLayer>(std::move(scanner)));
  }
  for (auto& rules : pack.path_pattern_sets) builder.layer(std::make_unique<xs::PathPatternLayer>(rules));
  builder.extend_entries(std::move(pack.entity_defs));
  co_return std::make_shared<const ExecPolicy>(builder.build());
}

xs::Task<ExecPolicyOutcome> ExecPolicy::evaluate_exec(std::filesystem::path path, std::vector<std::string> args) const {
  xs::ExecInput input;
  input.executable = xs::ExecutableRef::resolved(path);
  input.args = std::move(args);
  input.binary = xs::BinarySource::path(path);
  input.kind = xs::ExecEventKind::policy_query();
  input.timestamp = qnl_wire::utc_now();
  xs::ExecEvaluation evaluation = co_await engine_->evaluate(input);
  ExecPolicyOutcome out = outcome_from_evaluation(path, evaluation);
  if (!out.cae_ids.empty()) {
    TLOG_DEBUG(kTarget, "exec policy matched entity identities", plog::field("path", out.path_text),
               plog::field("cae_ids", plog::DebugText{list_text(out.cae_ids)}));
  }
  co_return out;
}

}  // namespace qv_ai_core
