#pragma once
// The entity resolver: three steps the evaluation runs after the layer chain, in this order.
//
//   inject_ancestor_signals(ctx, cache);          // "ancestor:<cae_id>" of the nearest known ancestor
//   resolve_entities(input, ctx, definitions, cache);
//   check_ancestry(input, ctx, cache);
//
// The nearest identified ancestor is the first of the context's ancestors (nearest first) whose
// pid has identities in the cache; only its identities count. `resolve_entities` matches every
// definition against the signal ids, adds a signal per match ("Entity '<cae_id>' identified
// (definition '<title>', match <n>) — action: <direct action>"), raises the decision by the
// action and, when the event has a pid, caches the identity under it. `check_ancestry` adds one
// signal (technique "AML.T0054") per identity of the nearest known ancestor and raises the
// decision by its ancestry action. A deny action denies only a pre-exec hook event; other events
// get allow_and_emit. Log target `qnl_exec_signals::resolver`.

#include <vector>

#include "qnl_exec_signals/context.hpp"
#include "qnl_exec_signals/entities.hpp"
#include "qnl_exec_signals/identity_cache.hpp"

namespace qnl_exec_signals {

inline constexpr std::string_view kResolverName = "EntityResolver";
inline constexpr std::string_view kKnownAncestorTechnique = "AML.T0054";

void inject_ancestor_signals(ExecAnalysisContext& ctx, const IdentityCache& cache);
void resolve_entities(const ExecInput& input, ExecAnalysisContext& ctx, const std::vector<EntityDefinition>& definitions,
                      const IdentityCache& cache);
void check_ancestry(const ExecInput& input, ExecAnalysisContext& ctx, const IdentityCache& cache);

// Raises the context's decision by an entity's action (see above).
void escalate_by_action(const ExecInput& input, ExecAnalysisContext& ctx, RawPolicyAction action);
// info for allow, medium for allow_and_emit, high for deny.
ExecSeverity severity_of_action(RawPolicyAction action);

}  // namespace qnl_exec_signals
