#include "qnl_exec_signals/evaluation.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "proxy_utils/log.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_exec_signals {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::engine";

std::string_view decision_text(RecordedExecDecision d) {
  switch (d) {
    case RecordedExecDecision::Allow: return "allow";
    case RecordedExecDecision::AllowAndEmit: return "allow_and_emit";
    case RecordedExecDecision::Deny: return "deny";
  }
  return "allow";
}

std::optional<Sha256> sha256_of(const std::vector<std::uint8_t>& bytes) {
  auto d = qnl_aws_lc_prov::digest_bytes(foundation::DigestAlgorithm::Sha256,
                                         foundation::ByteView(bytes.data(), bytes.size()));
  if (!d || d->bytes.size() != 32) return std::nullopt;
  Sha256 out;
  std::memcpy(out.data(), d->bytes.data(), out.size());
  return out;
}

std::uint64_t elapsed_us_since(std::chrono::nanoseconds start, const MonotonicClock& clock) {
  const std::chrono::nanoseconds elapsed = clock() - start;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(elapsed.count() / 1000);
}

DetectedEntitiesClaim entities_or_empty(std::optional<DetectedEntitiesClaim> claim) {
  if (claim) return std::move(*claim);
  DetectedEntitiesClaim empty;
  empty.collection_timestamp = qnl_wire::utc_now();
  return empty;
}

}  // namespace

std::optional<RecordedExecDecision> L1DecisionCache::lookup(const Sha256& key) {
  const std::chrono::nanoseconds now = clock_();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (now - it->second.inserted_at > lifetime_) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.decision;
}

void L1DecisionCache::store(const Sha256& key, RecordedExecDecision decision) {
  const std::chrono::nanoseconds now = clock_();
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, Entry{now, decision});
}

std::size_t L1DecisionCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Task<ExecEvaluation> ExecEngine::evaluate(const ExecInput& input, MonotonicClock clock) const {
  const std::chrono::nanoseconds start = clock();
  ExecAnalysisContext ctx(input, binary_read_cap_);

  if (l1_cache_) {
    std::optional<SharedBytes> bytes = co_await ctx.binary_bytes(input);
    std::optional<Sha256> key = bytes && *bytes ? sha256_of(**bytes) : std::nullopt;
    if (key) {
      if (std::optional<RecordedExecDecision> hit = l1_cache_->lookup(*key)) {
        TLOG_DEBUG(kTarget, "L1 cache hit — skipping layer chain", plog::field("path", path_display(input.executable)),
                   plog::field("decision", decision_text(*hit)));
        ExecEvaluation ev;
        ev.decision = *hit;
        ev.coverage = ctx.coverage;
        ev.coverage.l1_cache_hit = true;
        ev.detected_entities = entities_or_empty(std::nullopt);
        ev.layers_ran = ctx.coverage.layers_ran;
        ev.binary_digest = *key;
        ev.elapsed_us = elapsed_us_since(start, clock);
        co_return ev;
      }
    }
  }

  co_await run_chain(input, ctx, clock);
  resolve(input, ctx);

  const bool policy_query = std::holds_alternative<ExecEventKind::PolicyQuery>(input.kind.v);
  if (l2_enabled_ && l2_client_ && policy_query && ctx.decision != RecordedExecDecision::Deny) {
    L2Request request;
    request.event = build_exec_event_claim(input, ctx);
    request.detected_entities = entities_or_empty(build_detected_entities_claim(input, ctx, identity_cache_));
    request.binary_digest = ctx.binary_sha256;
    ctx.coverage.l2_consulted = true;
    std::expected<L2Verdict, std::string> verdict = co_await l2_client_->evaluate(std::move(request));
    if (!verdict) {
      TLOG_WARN(kTarget, "L2 client returned error — failing open", plog::error(verdict.error()));
      ctx.raise_decision(RecordedExecDecision::AllowAndEmit);
    } else if (const auto* deny = std::get_if<L2Verdict::Deny>(&verdict->v)) {
      TLOG_INFO(kTarget, "L2 backend denied execution",
                plog::field("reason", deny->reason ? std::string_view(*deny->reason) : std::string_view("<none>")));
      ctx.raise_decision(RecordedExecDecision::Deny);
    } else {
      ctx.raise_decision(RecordedExecDecision::AllowAndEmit);
    }
  }

  if (l1_cache_ && ctx.binary_sha256) l1_cache_->store(*ctx.binary_sha256, ctx.decision);

  ExecEvaluation ev;
  ev.decision = ctx.decision;
  EvaluationClaims claims = build_evaluation_claims(input, ctx, identity_cache_);
  ev.event = std::move(claims.exec_event);
  ev.detected_entities = entities_or_empty(std::move(claims.detected_entities));
  ev.process_session = std::move(claims.process_sessions);
  ev.coverage = ctx.coverage;
  ev.yara_scans = ctx.yara_scans;
  ev.layers_ran = ctx.coverage.layers_ran;
  ev.binary_digest = ctx.binary_sha256;
  ev.elapsed_us = elapsed_us_since(start, clock);
  co_return ev;
}

}  // namespace qnl_exec_signals
