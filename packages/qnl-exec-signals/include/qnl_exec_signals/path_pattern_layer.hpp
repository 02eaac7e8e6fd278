#pragma once
// The path-pattern layer: every rule of one compiled rule set tested against the executable's
// path text and arguments. Each match adds a signal ("Path pattern rule '<id>' matched: <path>"),
// the signal id "path:<id>" and an entry of the context's `path_pattern_result`; a blocking match
// denies a pre-exec hook event (ShortCircuit) and only reports other events.

#include "qnl_exec_signals/layer.hpp"
#include "qnl_exec_signals/path_patterns.hpp"

namespace qnl_exec_signals {

class PathPatternLayer final : public SignalLayer {
 public:
  explicit PathPatternLayer(PathPatternRuleSet rules) : rules_(std::move(rules)) {}

  std::string_view name() const override { return "PathPatternLayer"; }
  std::uint32_t priority() const override { return 10; }
  CostClass cost_class() const override { return CostClass::Free; }
  std::chrono::nanoseconds time_budget() const override { return std::chrono::microseconds(10); }
  Task<LayerResult> evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const override;

 private:
  PathPatternRuleSet rules_;
};

}  // namespace qnl_exec_signals
