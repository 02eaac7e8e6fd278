#include "qnl_exec_signals/engine.hpp"

#include <algorithm>
#include <cmath>

#include "proxy_utils/log.hpp"
#include "qnl_exec_signals/resolver.hpp"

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
    } else if (*r == LayerVerdict::ShortCircuit && stop_on_terminal_) {
      break;
    }
  }
}

void ExecEngine::resolve(const ExecInput& input, ExecAnalysisContext& ctx) const {
  inject_ancestor_signals(ctx, identity_cache_);
  resolve_entities(input, ctx, entity_definitions_, identity_cache_);
  check_ancestry(input, ctx, identity_cache_);
}

ExecEngineBuilder& ExecEngineBuilder::with_identity_cache(IdentityCache cache) {
  identity_cache_ = std::move(cache);
  return *this;
}

ExecEngineBuilder& ExecEngineBuilder::extend_entries(std::vector<EntityDefinition> definitions) {
  for (auto& d : definitions) entity_definitions_.push_back(std::move(d));
  return *this;
}

ExecEngineBuilder& ExecEngineBuilder::stop_on_terminal(bool on) {
  stop_on_terminal_ = on;
  return *this;
}

ExecEngineBuilder& ExecEngineBuilder::with_l1_cache(std::shared_ptr<L1DecisionCache> cache) {
  l1_cache_ = std::move(cache);
  return *this;
}

ExecEngineBuilder& ExecEngineBuilder::with_l2_client(std::shared_ptr<const L2Client> client, bool enabled) {
  l2_client_ = std::move(client);
  l2_enabled_ = enabled;
  return *this;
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
  std::shared_ptr<ExecEngine> engine(new ExecEngine(identity_cache_ ? std::move(*identity_cache_) : new_identity_cache()));
  engine->layers_ = std::move(layers_);
  engine->entity_definitions_ = std::move(entity_definitions_);
  engine->binary_read_cap_ = binary_read_cap_;
  engine->stop_on_terminal_ = stop_on_terminal_;
  engine->l2_enabled_ = l2_enabled_;
  engine->l1_cache_ = std::move(l1_cache_);
  engine->l2_client_ = std::move(l2_client_);
  layers_.clear();
  entity_definitions_.clear();
  identity_cache_.reset();
  return engine;
}

}  // namespace qnl_exec_signals
