#include "qnl_exec_signals/ancestry_layer.hpp"

namespace qnl_exec_signals {

AncestryLayer::AncestryLayer(std::uint32_t max_depth, ProcessLookup lookup)
    : max_depth_(max_depth), lookup_(std::move(lookup)) {}

void AncestryLayer::walk(const ExecInput& input, ExecAnalysisContext& ctx) const {
  std::uint32_t start = 0;
  if (input.parent) {
    start = input.parent->pid;
  } else {
    const std::optional<std::uint32_t> pid = input.kind.pid();
    if (!pid) return;
    auto self = lookup_(*pid);
    if (!self || !self->parent_pid) return;
    start = *self->parent_pid;
  }
  std::vector<AncestorEntry> ancestors;
  for (auto& r : collect_ancestor_records(lookup_, start, max_depth_))
    ancestors.push_back({std::move(r.executable_path), std::move(r.command_line), r.pid, false});
  ctx.ancestors = std::move(ancestors);
  ctx.coverage.layers_ran.bits |= ExecLayerSet::kChainedExec;
}

Task<LayerResult> AncestryLayer::evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const {
  walk(input, ctx);
  co_return LayerVerdict::Continue;
}

}  // namespace qnl_exec_signals
