#pragma once
// The ancestry layer: who started the evaluated process. It walks the process table upward from
// the event's parent (or from the parent of the event's own pid), at most `max_depth` records,
// stores them nearest first as the context's ancestors and sets CHAINED_EXEC. It raises no signal
// and never changes the decision; a policy query, or a pre-exec event without pid or parent, is
// left alone (no walk, no flag).
//
//   builder.layer(std::make_unique<AncestryLayer>(5, default_process_lookup()));

#include "qnl_exec_signals/layer.hpp"
#include "qnl_exec_signals/process_lookup.hpp"

namespace qnl_exec_signals {

class AncestryLayer final : public SignalLayer {
 public:
  AncestryLayer(std::uint32_t max_depth, ProcessLookup lookup);

  std::string_view name() const override { return "AncestryLayer"; }
  std::uint32_t priority() const override { return 20; }
  CostClass cost_class() const override { return CostClass::Free; }
  std::chrono::nanoseconds time_budget() const override { return std::chrono::milliseconds(1); }
  Task<LayerResult> evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const override;

  // The walk itself, without a runtime.
  void walk(const ExecInput& input, ExecAnalysisContext& ctx) const;

 private:
  std::uint32_t max_depth_;
  ProcessLookup lookup_;
};

}  // namespace qnl_exec_signals
