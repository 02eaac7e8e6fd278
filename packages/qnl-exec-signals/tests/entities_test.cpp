#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "qnl_exec_signals/entities.hpp"
#include "qnl_exec_signals/identity_cache.hpp"
#include "support.hpp"

using namespace exec_test;

namespace {

Sha256 digest_of(std::uint8_t fill) {
  Sha256 d;
  d.fill(fill);
  return d;
}

TEST(CaeId, TemplatesTable) {
  const std::string hex = qnl_wire::hex_encode(digest_of(0xab));
  struct Case {
    const char* tmpl;
    bool with_hash;
    std::string want;
  } cases[] = {
      // Eleven parts: 6, 7 and 9 are filled in, the others stay.
      {"cpe:2.3:a:v:p:1:*:*:*:*:*", true, "cpe:2.3:a:v:p:1:windows:x86_64:*:sha256_" + hex + ":*"},
      {"cpe:2.3:a:v:p:1:*:*:*:*:*", false, "cpe:2.3:a:v:p:1:windows:x86_64:*:*:*"},
      {"a:b:c:d:e:f:linux:arm64:x:sha:k", true, "a:b:c:d:e:f:linux:arm64:x:sha:k"},
      // Ten parts: unchanged, wildcards and all.
      {"cpe:2.3:a:v:p:1:*:*:*:*", true, "cpe:2.3:a:v:p:1:*:*:*:*"},
      // Twelve: everything after the tenth ':' is one part.
      {"0:1:2:3:4:5:*:*:8:*:10:11", true, "0:1:2:3:4:5:windows:x86_64:8:sha256_" + hex + ":10:11"},
      // Only a part that is exactly "*" is a wildcard.
      {"0:1:2:3:4:5:**:* :8: *:10", true, "0:1:2:3:4:5:**:* :8: *:10"},
      {"", true, ""},
      {"::::::::::", true, "::::::::::"},
  };
  auto in = input_for("/bin/true");
  for (const auto& c : cases) {
    ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
    if (c.with_hash) ctx.binary_sha256 = digest_of(0xab);
    EXPECT_EQ(build_cae_id(c.tmpl, ctx), c.want) << c.tmpl;
  }
  // The platform and architecture are one constant that tests can vary.
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  EXPECT_EQ(build_cae_id("0:1:2:3:4:5:*:*:8:9:10", ctx, {"macos", "aarch64"}), "0:1:2:3:4:5:macos:aarch64:8:9:10");
}

TEST(SignalRefs, ParseAndText) {
  struct Case {
    std::string_view text;
    std::optional<SignalRef::Kind> kind;
    std::string name;
  } cases[] = {
      {"yara:claude_cli", SignalRef::Kind::Yara, "claude_cli"},
      {"sigma:r1", SignalRef::Kind::Sigma, "r1"},
      {"path:claude-bin", SignalRef::Kind::Path, "claude-bin"},
      {"path:", SignalRef::Kind::Path, ""},
      {"path:a:b", SignalRef::Kind::Path, "a:b"},
      {"PATH:x", std::nullopt, ""},
      {"yara", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"hash:00", std::nullopt, ""},
      {"ancestor:cae", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_signal_ref(c.text);
    if (!c.kind) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), "unknown signal namespace in '" + std::string(c.text) +
                               "': expected 'yara:', 'sigma:', or 'path:'");
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->kind, *c.kind);
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(signal_id_text(*r), c.text);  // the text comes back
  }
  Sha256 d{};
  d[0] = 0xAB;
  d[31] = 0x0F;
  EXPECT_EQ(signal_id_text(SignalRef::hash(d)), "hash:ab" + std::string(60, '0') + "0f");
  EXPECT_EQ(signal_id_text(SignalRef::ancestor("cpe:x")), "ancestor:cpe:x");
}

TEST(Compositions, MatchTable) {
  auto p = [](const char* n) { return SignalRef::path(n); };
  const std::unordered_set<std::string> ab = {"path:a", "path:b"}, none = {};
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* what;
    Composition c;
    const std::unordered_set<std::string>& ids;
    bool want;
  } cases[] = {
      {"any, one present", AnyOfSignals{{p("x"), p("b")}}, ab, true},
      {"any, none present", AnyOfSignals{{p("x")}}, ab, false},
      {"any, empty list", AnyOfSignals{}, ab, false},
      {"any, empty set", AnyOfSignals{{p("a")}}, none, false},
      {"all, every one present", AllOfSignals{{p("a"), p("b")}}, ab, true},
      {"all, one missing", AllOfSignals{{p("a"), p("x")}}, ab, false},
      {"all, empty list", AllOfSignals{}, none, true},
      {"all, empty set", AllOfSignals{{p("a")}}, none, false},
      {"kind matters", AnyOfSignals{{SignalRef::yara("a")}}, ab, false},
      {"scored, reached", ScoredSignals{{{p("a"), 3}, {p("x"), 10}, {p("b"), 2}}, 5}, ab, true},
      {"scored, short", ScoredSignals{{{p("a"), 3}, {p("x"), 10}}, 5}, ab, false},
      {"scored, twice counts twice", ScoredSignals{{{p("a"), 3}, {p("a"), 3}}, 6}, ab, true},
      {"scored, threshold 0 on nothing", ScoredSignals{{}, 0}, none, true},
      {"scored, empty list", ScoredSignals{{}, 1}, ab, false},
      // A sum past 2^32-1 stays at the top instead of wrapping to 1.
      {"scored, saturates", ScoredSignals{{{p("a"), kMax}, {p("b"), 2}}, kMax}, ab, true},
  };
  for (const auto& c : cases) EXPECT_EQ(composition_matches(c.c, c.ids), c.want) << c.what;
}

TEST(Compositions, CompiledFromManifest) {
  qnl_pack_loader::RawEntityDefinition raw;
  raw.title = "Claude";
  raw.cae_id_template = "t";
  raw.id = *qnl_wire::parse_uuid("00112233-4455-6677-8899-aabbccddeeff");
  raw.direct_action = RawPolicyAction::Deny;
  raw.composition = qnl_posture_evidence::RawComposition(
      std::in_place_index<2>, qnl_posture_evidence::RawScored{4, {{"yara:a", 3}, {"sigma:b", 1}}});
  auto def = compile_entity_definition(raw);
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(def->composition, (Composition{ScoredSignals{{{SignalRef::yara("a"), 3}, {SignalRef::sigma("b"), 1}}, 4}}));
  EXPECT_EQ(def->direct_action, RawPolicyAction::Deny);
  EXPECT_EQ(def->id, raw.id);

  raw.composition =
      qnl_posture_evidence::RawComposition(std::in_place_index<1>, qnl_posture_evidence::RawAllOf{{"path:a", "hash:x"}});
  auto bad = compile_entity_definition(raw);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown signal namespace in 'hash:x': expected 'yara:', 'sigma:', or 'path:'");
}

EntityIdentity identity(std::uint32_t pid, std::string cae_id) {
  EntityIdentity e;
  e.pid = pid;
  e.cae_id = std::move(cae_id);
  e.definition = "d";
  return e;
}

TEST(IdentityCacheTest, ListsPerPid) {
  capture_logs();
  IdentityCache cache = new_identity_cache();
  EXPECT_FALSE(cache.get(7));
  cache.insert(identity(7, "a"));
  auto before = cache.get(7);
  cache.insert(identity(7, "b"));
  cache.insert(identity(7, "a"));  // the same identity again: kept
  cache.insert(identity(0, "zero"));
  cache.insert(identity(4294967295u, "max"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size(), 1u);  // the copy did not change
  auto list = cache.get(7);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].cae_id, "a");
  EXPECT_EQ((*list)[1].cae_id, "b");
  EXPECT_EQ((*list)[2].cae_id, "a");
  EXPECT_EQ(cache.get(0)->front().cae_id, "zero");
  EXPECT_EQ(cache.get(4294967295u)->front().cae_id, "max");
  EXPECT_FALSE(cache.get(8));
  // Copies of the handle share the contents; a new cache starts empty.
  IdentityCache shared = cache;
  shared.insert(identity(9, "c"));
  EXPECT_TRUE(cache.get(9));
  EXPECT_FALSE(new_identity_cache().get(7));
  EXPECT_EQ(proxy_utils::LogCapture::lines("INFO qnl_exec_signals::identity_cache: Entity identity cached pid=7 "
                                           "cae_id=b definition=d ancestry_action=allow")
                .size(),
            1u);
  const std::size_t shards = IdentityCache::shard_count();
  EXPECT_GE(shards, 2u);
  EXPECT_EQ(shards & (shards - 1), 0u);
}

TEST(IdentityCacheTest, OldestPidEvictedPastTheBound) {
  IdentityCache cache(3);
  cache.insert(identity(1, "a"));
  cache.insert(identity(2, "b"));
  cache.insert(identity(3, "c"));
  cache.insert(identity(1, "a2"));  // appends; pid 1 stays the oldest
  cache.insert(identity(4, "d"));
  EXPECT_FALSE(cache.get(1));
  EXPECT_EQ(cache.pid_count(), 3u);
  for (std::uint32_t pid : {2u, 3u, 4u}) EXPECT_TRUE(cache.get(pid)) << pid;
}

TEST(IdentityCacheTest, ConcurrentInsertsAndReads) {
  IdentityCache cache(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([cache, t] {
      for (std::uint32_t i = 0; i < 2000; ++i) {
        cache.insert(identity(i % 500, std::to_string(t)));
        (void)cache.get((i * 7) % 500);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::size_t total = 0;
  for (std::uint32_t pid = 0; pid < 500; ++pid) total += cache.get(pid).value_or(std::vector<EntityIdentity>{}).size();
  EXPECT_EQ(total, 8000u);
  EXPECT_EQ(cache.pid_count(), 500u);
}

}  // namespace
