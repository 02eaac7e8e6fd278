#include "qnl_exec_signals/claims.hpp"

#include <set>

#include "qnl_wire/utf8_lossy.hpp"

namespace qnl_exec_signals {

namespace {

bool identified_here(const ExecAnalysisContext& ctx) {
  for (const auto& s : ctx.signals)
    if (std::holds_alternative<EntityIdentified>(s.evidence)) return true;
  return false;
}

qnl_posture_evidence::DetectedEntity entity(std::string cae_id, const qnl_wire::Uuid& id, std::string title) {
  qnl_posture_evidence::DetectedEntity e;
  e.entity_class = "ai_agent";
  e.cae_id = std::move(cae_id);
  e.definition_id = qnl_wire::format_uuid(id);
  e.definition_title = std::move(title);
  return e;
}

}  // namespace

ExecEventClaim build_exec_event_claim(const ExecInput& input, const ExecAnalysisContext& ctx) {
  ExecEventClaim c;
  c.pid = input.kind.pid();
  if (input.parent) c.parent_pid = input.parent->pid;
  c.executable_path = path_display(input.executable);
  if (ctx.binary_sha256) c.executable_hash = qnl_wire::Bytes(ctx.binary_sha256->begin(), ctx.binary_sha256->end());
  c.args = input.args;
  c.uid = input.uid;
  c.timestamp = input.timestamp;
  c.monitor_mechanism = ctx.coverage.monitor_mechanism;
  c.decision = ctx.decision;
  c.analysis = ctx.coverage;
  return c;
}

std::optional<DetectedEntitiesClaim> build_detected_entities_claim(const ExecInput& input,
                                                                   const ExecAnalysisContext& ctx,
                                                                   const IdentityCache& cache) {
  if (!identified_here(ctx)) return std::nullopt;
  DetectedEntitiesClaim claim;
  std::set<std::string> seen;
  if (const std::optional<std::uint32_t> pid = input.kind.pid()) {
    for (auto& identity : cache.get(*pid).value_or(std::vector<EntityIdentity>{})) {
      if (!seen.insert(identity.cae_id).second) continue;
      claim.detected_entities.push_back(
          entity(std::move(identity.cae_id), identity.definition_id, std::move(identity.definition)));
    }
  } else {
    for (const auto& s : ctx.signals) {
      const auto* found = std::get_if<EntityIdentified>(&s.evidence);
      if (!found || !seen.insert(found->cae_id).second) continue;
      claim.detected_entities.push_back(entity(found->cae_id, found->definition_id, found->definition_title));
    }
  }
  claim.collection_timestamp = qnl_wire::utc_now();
  return claim;
}

std::optional<ProcessSessionsClaim> build_process_sessions_claim(const ExecInput& input,
                                                                 const ExecAnalysisContext& ctx,
                                                                 const IdentityCache& cache) {
  if (!identified_here(ctx)) return std::nullopt;
  const std::optional<std::uint32_t> pid = input.kind.pid();
  if (!pid) return std::nullopt;
  auto identities = cache.get(*pid);
  if (!identities || identities->empty()) return std::nullopt;
  std::optional<std::string> hash;
  if (ctx.binary_sha256) hash = qnl_wire::hex_encode(*ctx.binary_sha256);
  std::optional<std::string> path;
  if (const auto* p = std::get_if<std::filesystem::path>(&input.executable.v)) {
    const std::string& native = p->native();
    path = qnl_wire::utf8_lossy({reinterpret_cast<const std::uint8_t*>(native.data()), native.size()});
  }
  ProcessSessionsClaim claim;
  for (auto& identity : *identities) {
    qnl_posture_evidence::ProcessSession s;
    s.pid = *pid;
    s.cae_id = std::move(identity.cae_id);
    s.executable_path = path;
    s.binary_hash = hash;
    s.first_seen = identity.identified_at;
    claim.sessions.push_back(std::move(s));
  }
  claim.collection_timestamp = qnl_wire::utc_now();
  return claim;
}

EvaluationClaims build_evaluation_claims(const ExecInput& input, const ExecAnalysisContext& ctx,
                                         const IdentityCache& cache) {
  EvaluationClaims out;
  if (ctx.decision != RecordedExecDecision::Allow) out.exec_event = build_exec_event_claim(input, ctx);
  out.detected_entities = build_detected_entities_claim(input, ctx, cache);
  out.process_sessions = build_process_sessions_claim(input, ctx, cache);
  return out;
}

}  // namespace qnl_exec_signals
