#pragma once
// The evaluation of one event by a built engine, from the level-1 decision cache to the result:
//
//   ExecEvaluation ev = co_await engine->evaluate(input);
//   ev.decision;            // allow, allow_and_emit or deny
//   ev.detected_entities;   // the entities the packs recognise (empty list when none)
//   ev.binary_digest;       // when the hash layer read the executable
//
// Steps, in order: the level-1 lookup (only with a cache: the SHA-256 of the capped bytes; a hit
// skips everything else and answers the cached decision with that digest, DEBUG "L1 cache hit —
// skipping layer chain"), the chain (engine.hpp), the resolver's three steps, the level-2 backend
// (only when enabled, present, for a policy query whose decision is not deny: an error fails open
// with WARN "L2 client returned error — failing open", Allow turns allow into allow_and_emit, Deny
// denies with INFO "L2 backend denied execution"), the level-1 store of the final decision under
// the hash layer's digest, and the result. Log target `qnl_exec_signals::engine`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qnl_exec_signals/claims.hpp"
#include "qnl_exec_signals/engine.hpp"

namespace qnl_exec_signals {

// Decisions remembered by the SHA-256 of an executable's content, each for a fixed lifetime. An
// expired entry is removed by the lookup that meets it; there is no other bound.
class L1DecisionCache {
 public:
  explicit L1DecisionCache(std::chrono::nanoseconds lifetime, MonotonicClock clock = steady_monotonic_clock())
      : lifetime_(lifetime), clock_(std::move(clock)) {}

  std::optional<RecordedExecDecision> lookup(const Sha256& key);
  // Stores or replaces the entry (its age starts again).
  void store(const Sha256& key, RecordedExecDecision decision);
  std::size_t size() const;

 private:
  struct Entry {
    std::chrono::nanoseconds inserted_at;
    RecordedExecDecision decision;
  };
  std::chrono::nanoseconds lifetime_;
  MonotonicClock clock_;
  mutable std::mutex mutex_;
  std::map<Sha256, Entry> entries_;
};

struct L2Request {
  ExecEventClaim event;
  DetectedEntitiesClaim detected_entities;
  std::optional<Sha256> binary_digest;
};

struct L2Verdict {
  struct Allow {};
  struct Deny {
    std::optional<std::string> reason;
  };
  std::variant<Allow, Deny> v = Allow{};
};

// The level-2 backend: a second opinion on a policy query.
class L2Client {
 public:
  virtual ~L2Client() = default;
  virtual Task<std::expected<L2Verdict, std::string>> evaluate(L2Request request) const = 0;
};

struct ExecEvaluation {
  RecordedExecDecision decision = RecordedExecDecision::Allow;
  std::optional<ExecEventClaim> event;  // when the decision is not allow
  ExecAnalysisCoverage coverage;
  DetectedEntitiesClaim detected_entities;
  std::optional<ProcessSessionsClaim> process_session;  // only for events with a pid
  std::vector<qnl_posture_evidence::YaraScanClaim> yara_scans;
  ExecLayerSet layers_ran;
  std::optional<Sha256> binary_digest;
  std::uint64_t elapsed_us = 0;
};

}  // namespace qnl_exec_signals
