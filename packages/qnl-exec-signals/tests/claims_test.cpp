#include <gtest/gtest.h>

#include "qnl_exec_signals/claims.hpp"
#include "qnl_exec_signals/resolver.hpp"
#include "support.hpp"

using namespace exec_test;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2026, 12, 17, 15, 0, 1, 500'000'000);

qnl_wire::Uuid uuid_of(std::uint8_t b) {
  qnl_wire::Uuid u;
  u.bytes.fill(b);
  return u;
}

EntityIdentity identity(std::uint32_t pid, std::string cae_id, std::uint8_t def, qnl_wire::UtcTimestamp at = kAt) {
  return {std::move(cae_id), "Def " + std::to_string(def), {}, uuid_of(def), at, pid, RawPolicyAction::Allow};
}

ExecSignal identified(std::string cae_id, std::uint8_t def) {
  return {"identified", {}, EntityIdentified{"Def " + std::to_string(def), cae_id, 0, uuid_of(def)}, "EntityResolver",
          ExecSeverity::Info};
}

ExecInput event(ExecEventKind kind, std::filesystem::path exe = "/usr/bin/claude") {
  auto in = input_for(exe, kind, {"claude", "-p"});
  in.uid = qnl_posture_evidence::PlatformId(std::in_place_index<1>, std::string("S-1-5-21"));
  in.timestamp = kAt;
  return in;
}

TEST(Claims, ExecEventOnlyWhenEmitting) {
  IdentityCache cache = new_identity_cache();
  auto in = event(ExecEventKind::post_exec_notify(42));
  in.parent = ParentProcess{7};
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  EXPECT_FALSE(build_evaluation_claims(in, ctx, cache).exec_event);

  ctx.add_signal({"m", {}, BlocklistedHash{}, "L", ExecSeverity::Medium});
  ctx.binary_sha256 = Sha256{};
  ctx.record_skip("YaraLayer", SkipReason::BinaryUnavailable);
  auto claims = build_evaluation_claims(in, ctx, cache);
  ASSERT_TRUE(claims.exec_event);
  const auto& e = *claims.exec_event;
  EXPECT_EQ(e.pid, 42u);
  EXPECT_EQ(e.parent_pid, 7u);
  EXPECT_EQ(e.analysis, ctx.coverage);
  EXPECT_EQ(e.decision, RecordedExecDecision::AllowAndEmit);
  EXPECT_FALSE(claims.detected_entities);  // nothing identified here
  EXPECT_FALSE(claims.process_sessions);

  // The written form: members in order, absent ones and empty lists left out, the digest as
  // 43 characters of base64url, the flag sets as names.
  EXPECT_EQ(qnl_wire::to_json(e),
            R"({"pid":42,"parent_pid":7,"executable_path":"/usr/bin/claude",)"
            R"("executable_hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","args":["claude","-p"],)"
            R"("uid":{"kind":"opaque","value":"S-1-5-21"},"timestamp":"2026-12-17T15:00:01.500Z",)"
            R"("monitor_mechanism":"proc_polling","decision":"allow_and_emit","analysis":{"input_mode":"post_exec_notify",)"
            R"("command_was_resolved":true,"path_hijack_checked":false,"monitor_mechanism":"proc_polling",)"
            R"("binary_access":"","layers_ran":"","deadline_caused_skips":false,)"
            R"("skipped_layers":[{"name":"YaraLayer","reason":"binary_unavailable"}],"l1_active":true,)"
            R"("l1_policy":"best_effort","l1_cache_hit":false,"l2_consulted":false,"known_entity_in_ancestry":false}})");
}

TEST(Claims, PolicyQueryTakesEntitiesFromItsSignals) {
  IdentityCache cache = new_identity_cache();
  cache.insert(identity(0, "cae:cached", 9));  // a policy query has no pid: never read
  auto in = event(ExecEventKind::policy_query());
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  ctx.add_signal(identified("cae:a", 1));
  ctx.add_signal(identified("cae:b", 2));
  ctx.add_signal(identified("cae:a", 3));
  auto claims = build_evaluation_claims(in, ctx, cache);
  EXPECT_FALSE(claims.exec_event);
  EXPECT_FALSE(claims.process_sessions);
  ASSERT_TRUE(claims.detected_entities);
  const auto& list = claims.detected_entities->detected_entities;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cae_id, "cae:a");
  EXPECT_EQ(list[0].definition_title, "Def 1");
  EXPECT_EQ(list[0].definition_id, "01010101-0101-0101-0101-010101010101");
  EXPECT_EQ(list[0].entity_class, "ai_agent");
  EXPECT_EQ(list[1].cae_id, "cae:b");
  auto text = qnl_wire::to_json(list[0]);
  EXPECT_EQ(text, R"({"entity_class":"ai_agent","cae_id":"cae:a","definition_id":"01010101-0101-0101-0101-010101010101",)"
                  R"("definition_title":"Def 1"})");
}

TEST(Claims, IdentitiesOfThePid) {
  IdentityCache cache = new_identity_cache();
  const auto older = qnl_wire::from_civil(2026, 1, 1, 0, 0, 0, 0);
  cache.insert(identity(42, "cae:old", 5, older));
  cache.insert(identity(42, "cae:a", 1));
  cache.insert(identity(42, "cae:a", 1));  // identified in two evaluations
  // A path that is not UTF-8; the hash layer did not run.
  auto in = event(ExecEventKind::pre_exec_hook(42, std::chrono::milliseconds(5)), "/opt/cl\xffude");
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  ctx.add_signal(identified("cae:a", 1));
  ctx.raise_decision(RecordedExecDecision::Deny);
  auto claims = build_evaluation_claims(in, ctx, cache);

  ASSERT_TRUE(claims.exec_event);
  EXPECT_EQ(claims.exec_event->executable_path, "<non-utf8 path>");
  EXPECT_FALSE(claims.exec_event->executable_hash);
  EXPECT_FALSE(claims.exec_event->monitor_mechanism);
  EXPECT_EQ(claims.exec_event->analysis.deadline_ms, 5u);

  ASSERT_TRUE(claims.detected_entities);
  ASSERT_EQ(claims.detected_entities->detected_entities.size(), 2u);  // one per cae_id, older first
  EXPECT_EQ(claims.detected_entities->detected_entities[0].cae_id, "cae:old");
  EXPECT_EQ(claims.detected_entities->detected_entities[1].cae_id, "cae:a");

  ASSERT_TRUE(claims.process_sessions);
  const auto& sessions = claims.process_sessions->sessions;
  ASSERT_EQ(sessions.size(), 3u);  // one per identity, duplicates kept
  EXPECT_EQ(sessions[0].cae_id, "cae:old");
  EXPECT_EQ(sessions[0].first_seen, older);
  EXPECT_EQ(sessions[2].cae_id, "cae:a");
  for (const auto& s : sessions) {
    EXPECT_EQ(s.pid, 42u);
    EXPECT_EQ(s.executable_path, "/opt/cl\xEF\xBF\xBDude");
    EXPECT_FALSE(s.binary_hash);
    EXPECT_FALSE(s.session_root_pid);
  }

  // With the digest, every session carries its 64 hex digits.
  ctx.binary_sha256 = Sha256{};
  ctx.binary_sha256->back() = 0xff;
  auto with_hash = build_process_sessions_claim(in, ctx, cache);
  ASSERT_TRUE(with_hash);
  EXPECT_EQ(with_hash->sessions[0].binary_hash, std::string(62, '0') + "ff");
}

TEST(Claims, CachedIdentitiesAloneGiveNoClaims) {
  IdentityCache cache = new_identity_cache();
  cache.insert(identity(42, "cae:a", 1));
  auto in = event(ExecEventKind::post_exec_notify(42));
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  EXPECT_FALSE(build_detected_entities_claim(in, ctx, cache));
  EXPECT_FALSE(build_process_sessions_claim(in, ctx, cache));

  // Identified here, but no identity cached for the pid: entities (an empty list), no sessions.
  ctx.add_signal(identified("cae:x", 2));
  auto other = event(ExecEventKind::post_exec_notify(43));
  auto entities = build_detected_entities_claim(other, ctx, cache);
  ASSERT_TRUE(entities);
  EXPECT_TRUE(entities->detected_entities.empty());
  EXPECT_EQ(qnl_wire::to_json(*entities).substr(0, 24), R"({"collection_timestamp":)");
  EXPECT_FALSE(build_process_sessions_claim(other, ctx, cache));
}

}  // namespace
