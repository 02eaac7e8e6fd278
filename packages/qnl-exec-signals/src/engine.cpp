#include "qnl_exec_signals/engine.hpp"

#include <algorithm>
#include <cmath>

#include "proxy_utils/log.hpp"

namespace qnl_exec_signals {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::engine";

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

MonotonicClock steady_monotonic_clock() {
  return [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()); };
}

std::chrono::nanoseconds scaled_remaining(std::chrono::nanoseconds remaining) {
  const std::int64_t ns = remaining.count();
  // Seconds in single precision, as whole seconds plus the fraction.
  float seconds = static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
  float scaled = seconds * 0.75f;
  return std::chrono::nanoseconds(std::llround(static_cast<double>(scaled) * 1e9));
}

Task<void> ExecEngine::run_chain(const ExecInput& input, ExecAnalysisContext& ctx, MonotonicClock clock) const {
  const std::chrono::nanoseconds start = clock();
  const std::optional<std::chrono::nanoseconds> deadline = input.kind.deadline();
  for (const auto& layer : layers_) {
    if (!layer->applies_to(input)) continue;
    const CostClass cost = layer->cost_class();
    const bool timed = cost == CostClass::Timed || cost == CostClass::NeedsBinary;
    if (deadline && timed) {
      const std::chrono::nanoseconds elapsed = clock() - start;
      const std::chrono::nanoseconds remaining =
          elapsed >= *deadline ? std::chrono::nanoseconds(0) : *deadline - elapsed;
      if (scaled_remaining(remaining) < layer->time_budget()) {
        TLOG_DEBUG(kTarget, "Skipping layer — deadline budget exhausted", plog::field("layer", layer->name()),
                   plog::field("remaining_ms", whole_ms(remaining)),
                   plog::field("cost_ms", whole_ms(layer->time_budget())));
        ctx.record_skip(layer->name(), SkipReason::DeadlineBudget);
        continue;
      }
    }
    if (cost == CostClass::NeedsBinary) {
      std::optional<SharedBytes> bytes = co_await ctx.binary_bytes(input);
      if (!bytes) {
        ctx.record_skip(layer->name(), SkipReason::BinaryUnavailable);
        continue;
      }
    }
    LayerResult r = co_await layer->evaluate(input, ctx);
    if (!r) {
      TLOG_WARN(kTarget, "Layer returned error — treating as Continue", plog::field("layer", layer->name()),
                plog::error(r.error()));
    }
  }
}

ExecEngineBuilder& ExecEngineBuilder::layer(std::unique_ptr<SignalLayer> l) {
  layers_.push_back(std::move(l));
  return *this;
}

ExecEngineBuilder& ExecEngineBuilder::binary_read_cap(std::uint64_t cap) {
  binary_read_cap_ = cap;
  return *this;
}

std::shared_ptr<const ExecEngine> ExecEngineBuilder::build() {
  std::stable_sort(layers_.begin(), layers_.end(),
                   [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
  auto engine = std::make_shared<ExecEngine>();
  engine->layers_ = std::move(layers_);
  engine->binary_read_cap_ = binary_read_cap_;
  layers_.clear();
  return engine;
}

}  // namespace qnl_exec_signals
