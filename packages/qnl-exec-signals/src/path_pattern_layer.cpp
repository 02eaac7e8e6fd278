#include "qnl_exec_signals/path_pattern_layer.hpp"

namespace qnl_exec_signals {

Task<LayerResult> PathPatternLayer::evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const {
  ctx.coverage.layers_ran.bits |= ExecLayerSet::kPathPattern;
  const std::string path = path_display(input.executable);
  LayerVerdict verdict = LayerVerdict::Continue;
  PathPatternAnalysis analysis;
  analysis.path = path;
  for (const auto& rule : *rules_) {
    if (!condition_matches(rule.condition, path, input.args)) continue;
    ctx.add_signal({"Path pattern rule '" + rule.id + "' matched: " + path, rule.technique_ids,
                    PathPatternEvidence{rule.id}, std::string(name()), rule.severity});
    ctx.signal_ids.insert("path:" + rule.id);
    analysis.matches.push_back({rule.id, rule.technique_ids, rule.severity});
    if (rule.block && input.kind.is_pre_exec_hook()) {
      verdict = LayerVerdict::ShortCircuit;
      ctx.raise_decision(RecordedExecDecision::Deny);
    }
  }
  analysis.timestamp = qnl_wire::utc_now();
  analysis.rules_evaluated = static_cast<std::uint32_t>(rules_->size());
  ctx.path_pattern_result = std::move(analysis);
  co_return verdict;
}

}  // namespace qnl_exec_signals
