#pragma once
// The exec-signals engine: its layers in priority order and the walk of that chain over one
// event.
//
//   auto engine = ExecEngineBuilder()
//                     .layer(std::make_unique<HashLayer>())
//                     .layer(std::make_unique<PathPatternLayer>(rules))
//                     .build();                          // path patterns (10) before hash (50)
//   ExecAnalysisContext ctx(input, engine->binary_read_cap());
//   co_await engine->run_chain(input, ctx, steady_monotonic_clock());
//   engine->resolve(input, ctx);                         // the entity resolver's three steps
//
// The walk (target `qnl_exec_signals::engine`): a layer whose `applies_to` says no is passed over
// without a trace. With a deadline (pre-exec hook events only) and a layer of cost class 1 or 2,
// the time left (deadline minus the time since the start, at least 0) times 0.75 (single
// precision, in seconds, rounded to the nanosecond) must cover the layer's budget, else the layer
// is recorded as skipped with `deadline_budget` (DEBUG "Skipping layer — deadline budget
// exhausted", `layer`, `remaining_ms`, `cost_ms`); the clock is read afresh for every layer.
// A class-2 layer needs the capped bytes (read once per evaluation), else it is recorded as
// skipped with `binary_unavailable`. A layer error is a WARN ("Layer returned error — treating as
// Continue", `layer`, `error`); after a ShortCircuit the walk goes on unless the engine was built
// to stop on it (`stop_on_terminal`).
//
// `evaluate` (evaluation.hpp) is the whole evaluation of one event around the walk: the level-1
// decision cache, the chain, the resolver, the level-2 backend and the result.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "qnl_exec_signals/entities.hpp"
#include "qnl_exec_signals/identity_cache.hpp"
#include "qnl_exec_signals/layer.hpp"

namespace qnl_exec_signals {

class L1DecisionCache;
class L2Client;
struct ExecEvaluation;

// A monotonic clock: the time since some fixed start. Tests give their own.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
MonotonicClock steady_monotonic_clock();

// The time left times 0.75, as the walk computes it.
std::chrono::nanoseconds scaled_remaining(std::chrono::nanoseconds remaining);

class ExecEngine {
 public:
  const std::vector<std::unique_ptr<SignalLayer>>& layers() const { return layers_; }
  std::uint64_t binary_read_cap() const { return binary_read_cap_; }

  const std::vector<EntityDefinition>& entity_definitions() const { return entity_definitions_; }
  const IdentityCache& identity_cache() const { return identity_cache_; }

  // Walks the chain over one event; the context must have been made for `input`. Never fails.
  Task<void> run_chain(const ExecInput& input, ExecAnalysisContext& ctx, MonotonicClock clock) const;
  // After the chain: ancestor signals, entity resolution and the ancestry check, with the
  // engine's definitions and identity cache (resolver.hpp). Never fails.
  void resolve(const ExecInput& input, ExecAnalysisContext& ctx) const;
  // The whole evaluation of one event (evaluation.hpp). Never fails.
  Task<ExecEvaluation> evaluate(const ExecInput& input, MonotonicClock clock = steady_monotonic_clock()) const;

  bool stop_on_terminal() const { return stop_on_terminal_; }
  bool l2_enabled() const { return l2_enabled_; }
  const std::shared_ptr<L1DecisionCache>& l1_cache() const { return l1_cache_; }
  const std::shared_ptr<const L2Client>& l2_client() const { return l2_client_; }

 private:
  friend class ExecEngineBuilder;
  explicit ExecEngine(IdentityCache cache) : identity_cache_(std::move(cache)) {}
  std::vector<std::unique_ptr<SignalLayer>> layers_;
  std::vector<EntityDefinition> entity_definitions_;
  std::uint64_t binary_read_cap_ = kDefaultBinaryReadCap;
  IdentityCache identity_cache_;
  bool stop_on_terminal_ = false;
  bool l2_enabled_ = false;
  std::shared_ptr<L1DecisionCache> l1_cache_;
  std::shared_ptr<const L2Client> l2_client_;
};

class ExecEngineBuilder {
 public:
  // Appends a layer; the order of addition decides between equal priorities.
  ExecEngineBuilder& layer(std::unique_ptr<SignalLayer> l);
  ExecEngineBuilder& binary_read_cap(std::uint64_t cap);
  // The engine's identity cache (replacing one given before); without one the engine gets a fresh
  // empty cache.
  ExecEngineBuilder& with_identity_cache(IdentityCache cache);
  // Appends entity definitions, order kept.
  ExecEngineBuilder& extend_entries(std::vector<EntityDefinition> definitions);
  // A terminal verdict (ShortCircuit) ends the walk; off by default.
  ExecEngineBuilder& stop_on_terminal(bool on);
  // The level-1 decision cache (none by default).
  ExecEngineBuilder& with_l1_cache(std::shared_ptr<L1DecisionCache> cache);
  // The level-2 backend, consulted only when `enabled` (neither by default).
  ExecEngineBuilder& with_l2_client(std::shared_ptr<const L2Client> client, bool enabled = true);
  // Sorts the layers by ascending priority (stable) and hands everything to the engine.
  std::shared_ptr<const ExecEngine> build();

 private:
  std::vector<std::unique_ptr<SignalLayer>> layers_;
  std::vector<EntityDefinition> entity_definitions_;
  std::uint64_t binary_read_cap_ = kDefaultBinaryReadCap;
  std::optional<IdentityCache> identity_cache_;
  bool stop_on_terminal_ = false;
  bool l2_enabled_ = false;
  std::shared_ptr<L1DecisionCache> l1_cache_;
  std::shared_ptr<const L2Client> l2_client_;
};

}  // namespace qnl_exec_signals
