#pragma once
// The interface of an analysis layer. The engine walks its layers in ascending priority (ties in
// the order they were added); see engine.hpp for the walk.
//
//   class MyLayer final : public SignalLayer {
//     std::string_view name() const override { return "MyLayer"; }
//     std::uint32_t priority() const override { return 30; }
//     CostClass cost_class() const override { return CostClass::NeedsBinary; }
//     std::chrono::nanoseconds time_budget() const override { return std::chrono::milliseconds(1); }
//     Task<LayerResult> evaluate(const ExecInput&, ExecAnalysisContext& ctx) const override { ... }
//   };
//
// A layer serves any number of evaluations at once: it keeps no per-evaluation state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qnl_exec_signals/context.hpp"
#include "qnl_exec_signals/exec_input.hpp"

namespace qnl_exec_signals {

enum class LayerVerdict : std::uint8_t { Continue, ShortCircuit };

// Free: never skipped for time, needs no bytes. Timed: skipped when three quarters of the time
// left before a deadline do not cover its budget. NeedsBinary: as Timed, and skipped when the
// executable's capped bytes cannot be had.
enum class CostClass : std::uint8_t { Free = 0, Timed = 1, NeedsBinary = 2 };

// A verdict, or the text of a failure (logged by the engine, then treated as Continue).
using LayerResult = std::expected<LayerVerdict, std::string>;

class SignalLayer {
 public:
  virtual ~SignalLayer() = default;
  virtual std::string_view name() const = 0;
  virtual std::uint32_t priority() const = 0;
  virtual CostClass cost_class() const = 0;
  virtual std::chrono::nanoseconds time_budget() const = 0;
  virtual bool applies_to(const ExecInput&) const { return true; }
  virtual Task<LayerResult> evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const = 0;
};

}  // namespace qnl_exec_signals
