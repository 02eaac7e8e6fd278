#pragma once
// The evidence claims of one finished evaluation (layer chain and entity resolver done):
//
//   auto claims = build_evaluation_claims(input, ctx, engine->identity_cache());
//   claims.exec_event;          // only for allow_and_emit or deny
//   claims.detected_entities;   // only when this evaluation identified an entity
//   claims.process_sessions;    // as well, and only for an event with a pid and cached identities
//
// Detected entities come from the cache's identities of the event's pid (one per `cae_id`, the
// first kept), or, for an event without pid, from this evaluation's identification signals; their
// class is "ai_agent". Process sessions: one per cached identity of the pid, duplicates kept, the
// executable path with U+FFFD for what is not valid UTF-8 and the digest as 64 hex digits.

#include <optional>

#include "qnl_exec_signals/context.hpp"
#include "qnl_exec_signals/identity_cache.hpp"

namespace qnl_exec_signals {

using qnl_posture_evidence::DetectedEntitiesClaim;
using qnl_posture_evidence::ExecEventClaim;
using qnl_posture_evidence::ProcessSessionsClaim;

ExecEventClaim build_exec_event_claim(const ExecInput& input, const ExecAnalysisContext& ctx);
std::optional<DetectedEntitiesClaim> build_detected_entities_claim(const ExecInput& input,
                                                                   const ExecAnalysisContext& ctx,
                                                                   const IdentityCache& cache);
std::optional<ProcessSessionsClaim> build_process_sessions_claim(const ExecInput& input,
                                                                 const ExecAnalysisContext& ctx,
                                                                 const IdentityCache& cache);

struct EvaluationClaims {
  std::optional<ExecEventClaim> exec_event;
  std::optional<DetectedEntitiesClaim> detected_entities;
  std::optional<ProcessSessionsClaim> process_sessions;
};

// The three builders in their order; the event claim only when the decision is not allow.
EvaluationClaims build_evaluation_claims(const ExecInput& input, const ExecAnalysisContext& ctx,
                                         const IdentityCache& cache);

}  // namespace qnl_exec_signals
