#include <gtest/gtest.h>

#include <thread>

#include "qnl_exec_signals/yara_layer.hpp"
#include "support.hpp"

using namespace exec_test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<const YaraScanner> scanner_of(std::vector<std::string> texts) {
  std::vector<CompiledYaraSet> sets;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto s = compile_yara_set("set" + std::to_string(i), texts[i]);
    EXPECT_TRUE(s) << s.error();
    sets.push_back(*s);
  }
  return std::make_shared<const YaraScanner>(std::move(sets));
}

const std::string kRules =
    "rule evil : t1 { meta: severity = \"high\" attack_technique = \"T1059\" atlas_technique = \"AML.T0051\" "
    "is_blocking = true strings: $s = \"EVIL\" condition: $s }\n"
    "rule quiet { meta: severity = \"low\" strings: $s = \"EVIL\" condition: $s }\n";

const std::string kSlowRule =
    "rule slow { condition: for all i in (0..filesize) : (for all j in (0..filesize) : (uint8(j) != 0xFF or i < 0)) }\n";

Sha256 key(std::uint8_t b) {
  Sha256 k{};
  k.fill(b);
  return k;
}

LayerResult evaluate(const YaraLayer& layer, const ExecInput& in, ExecAnalysisContext& ctx) {
  return run(layer.evaluate(in, ctx));
}

TEST(YaraLayer, MatchesBecomeSignalsAndABlockingMatchDeniesOnlyPreExecEvents) {
  TempDir dir;
  auto exe = dir.write("tool.sh", "#!/bin/sh\necho EVIL\n");
  YaraLayer layer(scanner_of({kRules}));

  auto pre = input_for(exe, ExecEventKind::pre_exec_hook(std::nullopt, 30s));
  ExecAnalysisContext ctx(pre, kDefaultBinaryReadCap);
  auto verdict = evaluate(layer, pre, ctx);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(*verdict, LayerVerdict::ShortCircuit);
  EXPECT_EQ(ctx.decision, RecordedExecDecision::Deny);
  ASSERT_EQ(ctx.signals.size(), 2u);
  EXPECT_EQ(ctx.signals[0].message, "YARA rule 'evil' matched '" + exe.string() + "'");
  EXPECT_EQ(ctx.signals[0].technique_ids, (std::vector<std::string>{"T1059", "AML.T0051"}));
  EXPECT_EQ(ctx.signals[0].evidence, SignalEvidence(YaraRule{"evil", {"t1"}}));
  EXPECT_EQ(ctx.signals[0].layer, "YaraLayer");
  EXPECT_TRUE(ctx.signals[1].technique_ids.empty());
  EXPECT_TRUE(ctx.signal_ids.contains("yara:evil") && ctx.signal_ids.contains("yara:quiet"));
  EXPECT_TRUE(ctx.coverage.layers_ran.bits & ExecLayerSet::kYara);
  ASSERT_EQ(ctx.yara_scans.size(), 1u);
  EXPECT_EQ(ctx.yara_scans[0].scan_targets, (std::vector<ScanTarget>{{exe.string(), ScanTargetKind::Binary}}));
  auto digest = layer.rule_set_hash();
  ASSERT_TRUE(digest);
  EXPECT_EQ(ctx.coverage.l1_rule_set_hash, qnl_wire::Bytes(digest->begin(), digest->end()));

  auto post = input_for(exe, ExecEventKind::post_exec_notify(42));
  ExecAnalysisContext post_ctx(post, kDefaultBinaryReadCap);
  EXPECT_EQ(evaluate(layer, post, post_ctx), LayerResult(LayerVerdict::Continue));
  EXPECT_EQ(post_ctx.decision, RecordedExecDecision::AllowAndEmit);
}

// The scan reads the file's sections (ELF and PE) or, for anything else, its capped bytes.
TEST(YaraLayer, ScansSectionsOfExecutablesAndTheBytesOfOtherFiles) {
  capture_logs();
  YaraLayer layer(scanner_of({kRules}));
  auto in = input_for("/usr/bin/ls");
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  ASSERT_TRUE(evaluate(layer, in, ctx));
  EXPECT_EQ(proxy_utils::LogCapture::lines("YaraLayer: seek-based section extraction for YARA scan path=/usr/bin/ls").size(), 1u);
  EXPECT_EQ(ctx.coverage.binary_access.bits, BinaryAccessFlags::kAvailable | BinaryAccessFlags::kLoadedFromPath);

  TempDir dir;
  auto script = dir.write("s", "EVIL");
  auto sin = input_for(script);
  ExecAnalysisContext sctx(sin, kDefaultBinaryReadCap);
  ASSERT_TRUE(evaluate(layer, sin, sctx));
  EXPECT_EQ(sctx.signals.size(), 2u);

  auto gone = input_for(dir.path() / "missing");
  ExecAnalysisContext gctx(gone, kDefaultBinaryReadCap);
  EXPECT_EQ(evaluate(layer, gone, gctx), LayerResult(LayerVerdict::Continue));
  EXPECT_FALSE(gctx.coverage.layers_ran.bits & ExecLayerSet::kYara);
  EXPECT_TRUE(gctx.coverage.binary_access.bits & BinaryAccessFlags::kNotReadable);
}

TEST(YaraLayer, ReplaysCachedMatchesByDigestAndRuleSets) {
  capture_logs();
  TempDir dir;
  auto exe = dir.write("tool", "EVIL");
  auto clean = dir.write("clean", "nothing here");
  auto scanner = scanner_of({kRules});
  YaraLayer layer(scanner);
  auto eval = [&](const std::filesystem::path& p, std::optional<Sha256> sha) {
    auto in = input_for(p);
    auto ctx = std::make_unique<ExecAnalysisContext>(in, kDefaultBinaryReadCap);
    ctx->binary_sha256 = sha;
    EXPECT_TRUE(evaluate(layer, in, *ctx));
    return ctx;
  };
  auto first = eval(exe, key(1));
  EXPECT_EQ(first->yara_scans.size(), 1u);
  std::filesystem::remove(exe);  // a hit reads nothing
  auto second = eval(exe, key(1));
  EXPECT_TRUE(second->yara_scans.empty());
  EXPECT_EQ(second->signals, first->signals);
  EXPECT_EQ(second->signal_ids, first->signal_ids);
  EXPECT_TRUE(second->coverage.layers_ran.bits & ExecLayerSet::kYara);
  EXPECT_EQ(proxy_utils::LogCapture::lines("YaraLayer: cache hit — replaying cached matches path=" + exe.string() + " cache_size=1").size(), 1u);

  // No matches are remembered too; without a digest nothing is remembered.
  eval(clean, key(2));
  auto clean_hit = eval(clean, key(2));
  EXPECT_TRUE(clean_hit->yara_scans.empty() && clean_hit->signals.empty());
  EXPECT_TRUE(clean_hit->coverage.layers_ran.bits & ExecLayerSet::kYara);
  eval(clean, std::nullopt);
  EXPECT_EQ(eval(clean, std::nullopt)->yara_scans.size(), 1u);
  EXPECT_EQ(layer.cache().len(), 2u);
}

TEST(YaraMatchCache, ExpiresByAgeAndRuleSetDigestAndStaysWithinItsSize) {
  auto now = std::make_shared<std::chrono::nanoseconds>(1s);
  auto clock = [now] { return *now; };
  YaraMatchCache cache(300s, 4096, clock);
  std::vector<YaraMatch> one{YaraMatch{"r", "s", ExecSeverity::High, {}, {}, {}, false}};
  cache.insert(key(1), one, key(9));
  EXPECT_EQ(cache.get(key(1), key(9)), one);
  EXPECT_EQ(cache.get(key(1), std::nullopt), std::nullopt);  // other digest: removed
  EXPECT_EQ(cache.len(), 0u);
  cache.insert(key(1), one, std::nullopt);
  EXPECT_EQ(cache.get(key(1), key(9)), std::nullopt);  // present where the entry has none
  cache.insert(key(1), one, std::nullopt);
  *now += 299s;
  EXPECT_EQ(cache.get(key(1), std::nullopt), one);
  *now += 1s;
  EXPECT_EQ(cache.get(key(1), std::nullopt), std::nullopt);  // 300 s old
  EXPECT_EQ(cache.len(), 0u);

  YaraMatchCache small(300s, 16, clock);  // one entry per shard
  for (int i = 0; i < 200; ++i) {
    *now += 1ms;
    small.insert(key(static_cast<std::uint8_t>(i)), {}, std::nullopt);
  }
  EXPECT_LE(small.len(), 16u);
  EXPECT_TRUE(small.get(key(199), std::nullopt));  // the newest stays
}

TEST(YaraLayer, ScopesByPathPrefixAndKnownAncestry) {
  auto scanner = scanner_of({});
  YaraLayer prefixed(scanner, YaraScope{YaraScope::PathPrefixes{{"C:\\Tools"}}}, 1, std::make_shared<YaraMatchCache>());
  ExecInput in;
  in.executable = ExecutableRef::resolved("C:\\Tools\\a.exe");
  EXPECT_TRUE(prefixed.applies_to(in));
  in.executable = ExecutableRef::resolved("C:/Tools/bin/a.exe");
  EXPECT_TRUE(prefixed.applies_to(in));
  in.executable = ExecutableRef::resolved("C:\\ToolsX\\a.exe");
  EXPECT_FALSE(prefixed.applies_to(in));
  in.executable = ExecutableRef::unresolved("C:\\Tools\\a.exe");
  EXPECT_FALSE(prefixed.applies_to(in));

  // Without a known entity in the ancestry the scope scans nothing; a scanner without rule sets
  // has no digest, so none is recorded.
  TempDir dir;
  auto exe = dir.write("x", "EVIL");
  YaraLayer ancestry(scanner, YaraScope{YaraScope::KnownEntityAncestry{}}, 1, std::make_shared<YaraMatchCache>());
  auto ein = input_for(exe);
  ExecAnalysisContext ctx(ein, kDefaultBinaryReadCap);
  EXPECT_EQ(evaluate(ancestry, ein, ctx), LayerResult(LayerVerdict::Continue));
  EXPECT_FALSE(ctx.coverage.layers_ran.bits & ExecLayerSet::kYara);
  ctx.coverage.known_entity_in_ancestry = true;
  EXPECT_EQ(evaluate(ancestry, ein, ctx), LayerResult(LayerVerdict::Continue));
  EXPECT_TRUE(ctx.coverage.layers_ran.bits & ExecLayerSet::kYara);
  EXPECT_EQ(ctx.coverage.l1_rule_set_hash, std::nullopt);
  EXPECT_EQ(ctx.yara_scans.at(0).rule_set_id, "empty");
}

// At a pre-exec hook event's deadline the layer stops waiting, frees its permit at once and
// leaves the scan running; while too many such scans run, events are answered without a scan.
TEST(YaraLayer, GivesUpAtTheDeadlineAndBoundsAbandonedScans) {
  capture_logs();
  TempDir dir;
  auto exe = dir.write("zeros", std::string(64 * 1024, '\0'));
  YaraLayer layer(scanner_of({kSlowRule}), YaraScope{}, 1, std::make_shared<YaraMatchCache>(), 1);
  auto in = input_for(exe, ExecEventKind::pre_exec_hook(std::nullopt, 50ms));
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  EXPECT_EQ(evaluate(layer, in, ctx), LayerResult(LayerVerdict::Continue));
  EXPECT_EQ(proxy_utils::LogCapture::lines("WARN qnl_exec_signals::layers::yara: YaraLayer: runtime deadline elapsed — YARA scan skipped for this event path=" +
                                           exe.string() + " deadline_ms=50")
                .size(),
            1u);
  EXPECT_EQ(layer.free_permits(), 1u);
  EXPECT_EQ(layer.abandoned_scans(), 1u);
  EXPECT_FALSE(ctx.coverage.layers_ran.bits & ExecLayerSet::kYara);

  ExecAnalysisContext again(in, kDefaultBinaryReadCap);
  EXPECT_EQ(evaluate(layer, in, again), LayerResult(LayerVerdict::Continue));
  EXPECT_EQ(proxy_utils::LogCapture::lines("scans abandoned at their deadline are still running").size(), 1u);

  // The abandoned scan ends at the scanner's own limit (one second) and is no longer counted.
  for (int i = 0; i < 200 && layer.abandoned_scans() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(layer.abandoned_scans(), 0u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("YARA rule set scan timed out").size(), 1u);
}

}  // namespace
