#include "qnl_exec_signals/resolver.hpp"

#include "proxy_utils/log.hpp"

namespace qnl_exec_signals {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::resolver";

struct KnownAncestorIdentities {
  std::uint32_t pid = 0;
  std::vector<EntityIdentity> identities;
};

std::optional<KnownAncestorIdentities> nearest_identified_ancestor(const ExecAnalysisContext& ctx,
                                                                   const IdentityCache& cache) {
  for (const auto& a : ctx.ancestors) {
    auto list = cache.get(a.pid);
    if (list && !list->empty()) return KnownAncestorIdentities{a.pid, std::move(*list)};
  }
  return std::nullopt;
}

}  // namespace

ExecSeverity severity_of_action(RawPolicyAction action) {
  switch (action) {
    case RawPolicyAction::Allow: return ExecSeverity::Info;
    case RawPolicyAction::AllowAndEmit: return ExecSeverity::Medium;
    case RawPolicyAction::Deny: return ExecSeverity::High;
  }
  return ExecSeverity::Info;
}

void escalate_by_action(const ExecInput& input, ExecAnalysisContext& ctx, RawPolicyAction action) {
  switch (action) {
    case RawPolicyAction::Allow: return;
    case RawPolicyAction::AllowAndEmit: ctx.raise_decision(RecordedExecDecision::AllowAndEmit); return;
    case RawPolicyAction::Deny:
      ctx.raise_decision(input.kind.is_pre_exec_hook() ? RecordedExecDecision::Deny
                                                       : RecordedExecDecision::AllowAndEmit);
      return;
  }
}

void inject_ancestor_signals(ExecAnalysisContext& ctx, const IdentityCache& cache) {
  auto known = nearest_identified_ancestor(ctx, cache);
  if (!known) return;
  for (const auto& identity : known->identities) {
    std::string id = signal_id_text(SignalRef::ancestor(identity.cae_id));
    TLOG_DEBUG(kTarget, "Ancestor signal injected for entity composition", plog::field("ancestor_pid", known->pid),
               plog::field("ancestor_cae_id", identity.cae_id), plog::field("signal_id", id));
    ctx.signal_ids.insert(std::move(id));
  }
}

void resolve_entities(const ExecInput& input, ExecAnalysisContext& ctx, const std::vector<EntityDefinition>& definitions,
                      const IdentityCache& cache) {
  const std::optional<std::uint32_t> pid = input.kind.pid();
  std::uint32_t match = 0;
  for (const auto& def : definitions) {
    if (!composition_matches(def.composition, ctx.signal_ids)) continue;
    std::string cae_id = build_cae_id(def.cae_id_template, ctx);
    const std::string_view direct = action_text(def.direct_action);
    if (pid) {
      TLOG_INFO(kTarget, "Entity identified", plog::field("pid", *pid), plog::field("cae_id", cae_id),
                plog::field("definition", def.title), plog::field("match_index", match),
                plog::field("direct_action", direct));
    } else {
      TLOG_INFO(kTarget, "Entity identified", plog::field("cae_id", cae_id), plog::field("definition", def.title),
                plog::field("match_index", match), plog::field("direct_action", direct));
    }
    ctx.add_signal({"Entity '" + cae_id + "' identified (definition '" + def.title + "', match " +
                        std::to_string(match) + ") — action: " + std::string(direct),
                    {},
                    EntityIdentified{def.title, cae_id, match, def.id},
                    std::string(kResolverName),
                    severity_of_action(def.direct_action)});
    escalate_by_action(input, ctx, def.direct_action);
    if (pid) {
      std::optional<std::filesystem::path> path;
      if (const auto* p = std::get_if<std::filesystem::path>(&input.executable.v)) path = *p;
      cache.insert({std::move(cae_id), def.title, std::move(path), def.id, qnl_wire::utc_now(), *pid,
                    def.ancestry_action});
    }
    ++match;
  }
}

void check_ancestry(const ExecInput& input, ExecAnalysisContext& ctx, const IdentityCache& cache) {
  auto known = nearest_identified_ancestor(ctx, cache);
  if (!known) return;
  std::uint32_t index = 0;
  for (const auto& identity : known->identities) {
    ctx.coverage.known_entity_in_ancestry = true;
    if (!ctx.coverage.ancestor_cae_id) ctx.coverage.ancestor_cae_id = identity.cae_id;
    const std::string_view action = action_text(identity.ancestry_action);
    TLOG_INFO(kTarget, "Known entity in process ancestry", plog::field("ancestor_pid", known->pid),
              plog::field("ancestor_cae_id", identity.cae_id), plog::field("match_index", index),
              plog::field("ancestry_action", action));
    ctx.add_signal({"Process spawned by known entity '" + identity.cae_id + "' (pid " + std::to_string(known->pid) +
                        ", definition '" + identity.definition + "') — action: " + std::string(action),
                    {std::string(kKnownAncestorTechnique)},
                    KnownAncestor{identity.cae_id, index, identity.definition_id, known->pid},
                    std::string(kResolverName),
                    severity_of_action(identity.ancestry_action)});
    escalate_by_action(input, ctx, identity.ancestry_action);
    ++index;
  }
}

}  // namespace qnl_exec_signals
