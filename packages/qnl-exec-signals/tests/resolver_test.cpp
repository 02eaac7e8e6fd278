#include <gtest/gtest.h>

#include "qnl_exec_signals/claims.hpp"
#include "qnl_exec_signals/resolver.hpp"
#include "support.hpp"

using namespace exec_test;

namespace {

qnl_wire::Uuid uuid_of(std::uint8_t b) {
  qnl_wire::Uuid u;
  u.bytes.fill(b);
  return u;
}

EntityDefinition def(std::string title, std::string tmpl, Composition c, RawPolicyAction direct,
                     RawPolicyAction ancestry = RawPolicyAction::Allow, std::uint8_t id = 1) {
  return {std::move(title), std::move(tmpl), std::move(c), uuid_of(id), direct, ancestry};
}

AnyOfSignals any_path(const char* id) { return AnyOfSignals{{SignalRef::path(id)}}; }

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { capture_logs(); }
  IdentityCache cache = new_identity_cache();
};

TEST_F(ResolverTest, EveryMatchingDefinitionIsIdentifiedAndCached) {
  auto in = input_for("/usr/bin/claude", ExecEventKind::post_exec_notify(300));
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  ctx.signal_ids = {"path:claude"};
  const std::vector<EntityDefinition> defs = {
      def("Claude", "cae:claude", any_path("claude"), RawPolicyAction::Allow, RawPolicyAction::Deny, 1),
      def("Other", "cae:other", any_path("other"), RawPolicyAction::Deny),
      def("Everything", "cae:all", AllOfSignals{}, RawPolicyAction::AllowAndEmit, RawPolicyAction::Allow, 3),
  };
  resolve_entities(in, ctx, defs, cache);
  ASSERT_EQ(ctx.signals.size(), 2u);
  EXPECT_EQ(ctx.signals[0].message, "Entity 'cae:claude' identified (definition 'Claude', match 0) — action: allow");
  EXPECT_EQ(ctx.signals[0].severity, ExecSeverity::Info);
  EXPECT_EQ(ctx.signals[0].layer, "EntityResolver");
  EXPECT_TRUE(ctx.signals[0].technique_ids.empty());
  EXPECT_EQ(ctx.signals[0].evidence, SignalEvidence(EntityIdentified{"Claude", "cae:claude", 0, uuid_of(1)}));
  EXPECT_EQ(ctx.signals[1].message,
            "Entity 'cae:all' identified (definition 'Everything', match 1) — action: allow_and_emit");
  EXPECT_EQ(ctx.signals[1].severity, ExecSeverity::Medium);
  EXPECT_EQ(ctx.decision, RecordedExecDecision::AllowAndEmit);
  auto cached = cache.get(300);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->size(), 2u);
  EXPECT_EQ((*cached)[0].cae_id, "cae:claude");
  EXPECT_EQ((*cached)[0].definition, "Claude");
  EXPECT_EQ((*cached)[0].executable_path, std::filesystem::path("/usr/bin/claude"));
  EXPECT_EQ((*cached)[0].ancestry_action, RawPolicyAction::Deny);
  EXPECT_EQ((*cached)[0].definition_id, uuid_of(1));
  EXPECT_EQ((*cached)[1].cae_id, "cae:all");
  EXPECT_EQ(proxy_utils::LogCapture::lines("INFO qnl_exec_signals::resolver: Entity identified pid=300 "
                                           "cae_id=cae:claude definition=Claude match_index=0 direct_action=allow")
                .size(),
            1u);
}

TEST_F(ResolverTest, EventsWithoutPidCacheNothing) {
  for (auto kind : {ExecEventKind::policy_query(), ExecEventKind::pre_exec_hook(std::nullopt, std::chrono::seconds(1))}) {
    auto in = input_for("/usr/bin/claude", kind);
    in.executable = ExecutableRef::unresolved("claude --print");
    ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
    resolve_entities(in, ctx, {def("All", "cae:all", AllOfSignals{}, RawPolicyAction::Allow)}, cache);
    EXPECT_EQ(ctx.signals.size(), 1u);
  }
  EXPECT_EQ(cache.pid_count(), 0u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("Entity identified cae_id=cae:all definition=All").size(), 2u);
}

TEST_F(ResolverTest, ActionsRaiseTheDecisionByEventKind) {
  struct Case {
    RawPolicyAction action;
    ExecEventKind kind;
    RecordedExecDecision want;
  } cases[] = {
      {RawPolicyAction::Allow, ExecEventKind::pre_exec_hook(1, std::chrono::seconds(1)), RecordedExecDecision::Allow},
      {RawPolicyAction::AllowAndEmit, ExecEventKind::policy_query(), RecordedExecDecision::AllowAndEmit},
      {RawPolicyAction::Deny, ExecEventKind::post_exec_notify(1), RecordedExecDecision::AllowAndEmit},
      {RawPolicyAction::Deny, ExecEventKind::policy_query(), RecordedExecDecision::AllowAndEmit},
      {RawPolicyAction::Deny, ExecEventKind::pre_exec_hook(1, std::chrono::seconds(1)), RecordedExecDecision::Deny},
      {RawPolicyAction::Deny, ExecEventKind::pre_exec_hook(std::nullopt, std::chrono::seconds(1)),
       RecordedExecDecision::Deny},
  };
  for (const auto& c : cases) {
    auto in = input_for("/bin/x", c.kind);
    ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
    resolve_entities(in, ctx, {def("d", "t", AllOfSignals{}, c.action)}, new_identity_cache());
    EXPECT_EQ(ctx.decision, c.want) << qnl_wire::wire_name(c.action);
  }
}

// A parent identified twice (two definitions, then the same one again), a child evaluated later:
// the child gets one known-ancestor signal per stored identity, through the ancestor's id too.
TEST_F(ResolverTest, ChildOfAKnownEntity) {
  const std::vector<EntityDefinition> defs = {
      def("Claude", "cae:claude", any_path("claude"), RawPolicyAction::Allow, RawPolicyAction::AllowAndEmit, 1),
      def("Agent", "cae:agent", any_path("claude"), RawPolicyAction::Allow, RawPolicyAction::Deny, 2),
      def("Child of Claude", "cae:child", AnyOfSignals{{SignalRef::ancestor("cae:claude")}}, RawPolicyAction::Allow,
          RawPolicyAction::Allow, 3),
  };
  auto parent = input_for("/usr/bin/claude", ExecEventKind::post_exec_notify(200));
  ExecAnalysisContext pctx(parent, kDefaultBinaryReadCap);
  pctx.signal_ids = {"path:claude"};
  inject_ancestor_signals(pctx, cache);
  resolve_entities(parent, pctx, defs, cache);
  check_ancestry(parent, pctx, cache);
  EXPECT_FALSE(pctx.coverage.known_entity_in_ancestry);
  ASSERT_EQ(cache.get(200)->size(), 2u);

  // An older identity of a farther ancestor is never consulted.
  cache.insert({"cae:grandparent", "G", {}, uuid_of(9), {}, 100, RawPolicyAction::Deny});

  auto child = input_for("/usr/bin/git", ExecEventKind::pre_exec_hook(201, std::chrono::seconds(1)));
  ExecAnalysisContext ctx(child, kDefaultBinaryReadCap);
  ctx.ancestors = {{{}, {}, 150, false}, {{}, {}, 200, false}, {{}, {}, 100, false}};
  inject_ancestor_signals(ctx, cache);
  EXPECT_TRUE(ctx.signal_ids.contains("ancestor:cae:claude"));
  EXPECT_TRUE(ctx.signal_ids.contains("ancestor:cae:agent"));
  EXPECT_FALSE(ctx.signal_ids.contains("ancestor:cae:grandparent"));
  resolve_entities(child, ctx, defs, cache);
  check_ancestry(child, ctx, cache);

  ASSERT_EQ(ctx.signals.size(), 3u);
  EXPECT_EQ(ctx.signals[0].evidence, SignalEvidence(EntityIdentified{"Child of Claude", "cae:child", 0, uuid_of(3)}));
  EXPECT_EQ(ctx.signals[1].message,
            "Process spawned by known entity 'cae:claude' (pid 200, definition 'Claude') — action: allow_and_emit");
  EXPECT_EQ(ctx.signals[1].technique_ids, std::vector<std::string>{"AML.T0054"});
  EXPECT_EQ(ctx.signals[1].severity, ExecSeverity::Medium);
  EXPECT_EQ(ctx.signals[1].evidence, SignalEvidence(KnownAncestor{"cae:claude", 0, uuid_of(1), 200}));
  EXPECT_EQ(ctx.signals[2].message,
            "Process spawned by known entity 'cae:agent' (pid 200, definition 'Agent') — action: deny");
  EXPECT_EQ(ctx.signals[2].severity, ExecSeverity::High);
  EXPECT_EQ(ctx.signals[2].evidence, SignalEvidence(KnownAncestor{"cae:agent", 1, uuid_of(2), 200}));
  EXPECT_EQ(ctx.technique_ids, std::vector<std::string>{"AML.T0054"});
  EXPECT_TRUE(ctx.coverage.known_entity_in_ancestry);
  EXPECT_EQ(ctx.coverage.ancestor_cae_id, "cae:claude");
  EXPECT_EQ(ctx.decision, RecordedExecDecision::Deny);  // a pre-exec event
  EXPECT_EQ(proxy_utils::LogCapture::lines("Known entity in process ancestry ancestor_pid=200").size(), 2u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("DEBUG qnl_exec_signals::resolver: Ancestor signal injected for entity "
                                           "composition ancestor_pid=200 ancestor_cae_id=cae:claude "
                                           "signal_id=ancestor:cae:claude")
                .size(),
            1u);

  // The parent evaluated again: its identities are appended again, and a later child sees four.
  ExecAnalysisContext again(parent, kDefaultBinaryReadCap);
  again.signal_ids = {"path:claude"};
  resolve_entities(parent, again, defs, cache);
  ExecAnalysisContext second(child, kDefaultBinaryReadCap);
  second.ancestors = {{{}, {}, 200, false}};
  check_ancestry(child, second, cache);
  EXPECT_EQ(second.signals.size(), 4u);
}

// The engine runs the three steps with its own definitions and cache.
TEST_F(ResolverTest, EngineResolveUsesItsCache) {
  IdentityCache given = new_identity_cache();
  IdentityCache replaced = new_identity_cache();
  auto engine = ExecEngineBuilder()
                    .with_identity_cache(replaced)
                    .with_identity_cache(given)
                    .extend_entries({def("A", "cae:a", AllOfSignals{}, RawPolicyAction::Allow)})
                    .extend_entries({def("B", "cae:b", AllOfSignals{}, RawPolicyAction::Allow)})
                    .build();
  ASSERT_EQ(engine->entity_definitions().size(), 2u);
  EXPECT_EQ(engine->entity_definitions()[1].title, "B");
  auto in = input_for("/bin/x", ExecEventKind::post_exec_notify(5));
  ExecAnalysisContext ctx(in, engine->binary_read_cap());
  engine->resolve(in, ctx);
  EXPECT_EQ(given.get(5)->size(), 2u);
  EXPECT_FALSE(replaced.get(5));

  // Without a cache the engine makes its own, empty one.
  auto own = ExecEngineBuilder().build();
  EXPECT_FALSE(own->identity_cache().get(5));
  EXPECT_TRUE(own->layers().empty());
}

}  // namespace
