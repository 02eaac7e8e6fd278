#include <gtest/gtest.h>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_exec_signals/yara_scanner.hpp"
#include "support.hpp"

using namespace exec_test;
using namespace std::chrono_literals;

namespace {

CompiledYaraSet compiled(const std::string& id, const std::string& text) {
  auto set = compile_yara_set(id, text);
  EXPECT_TRUE(set) << set.error();
  return *set;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs over 64 KiB for far longer than a second: every byte against every byte.
const std::string kSlowRule =
    "rule slow { condition: for all i in (0..filesize) : (for all j in (0..filesize) : (uint8(j) != 0xFF or i < 0)) }\n";

TEST(CompileYaraSet, DigestsTheTextAndRefusesBadRulesAndIncludes) {
  const std::string text = "rule a { strings: $s = \"abc\" condition: $s }\n";
  auto set = compile_yara_set("s1", text);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->id, "s1");
  auto want = qnl_aws_lc_prov::digest_bytes(foundation::DigestAlgorithm::Sha256, bytes_of(text));
  EXPECT_TRUE(std::equal(set->digest.begin(), set->digest.end(), want->bytes.begin()));

  auto bad = compile_yara_set("s2", "rule a {\n condition: $nothing\n}\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "YARA compile error: line 3: undefined string \"$nothing\"");

  // An include is refused even when the file it names exists and holds a sound rule.
  TempDir dir;
  auto included = dir.write("x.yar", "rule from_disk { condition: true }\n");
  for (std::string inc : {std::string("x.yar"), included.string()}) {
    auto refused = compile_yara_set("s3", "include \"" + inc + "\"\nrule b { condition: true }\n");
    ASSERT_FALSE(refused) << inc;
    EXPECT_EQ(refused.error(), "YARA compile error: line 1: callback failed to provide include resource: " + inc);
  }
}

TEST(YaraScanner, ClaimIdentityAndRuleSetOrder) {
  YaraScanner none({});
  auto empty = none.scan(bytes_of("abc"), {{"/x", ScanTargetKind::Binary}}, PlatformId(std::uint32_t{7}), std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->claim.rule_set_id, "empty");
  EXPECT_EQ(empty->claim.rule_set_hash, qnl_wire::Bytes(32, 0));
  EXPECT_TRUE(empty->claim.matches.empty());
  EXPECT_TRUE(empty->claim.no_matches.empty());
  EXPECT_EQ(empty->claim.scan_targets, (std::vector<ScanTarget>{{"/x", ScanTargetKind::Binary}}));
  EXPECT_EQ(empty->claim.collector_uid, PlatformId(std::uint32_t{7}));

  auto a = compiled("A", "rule never { strings: $s = \"zzz\" condition: $s }\n");
  auto b = compiled("B", "rule sees_abc : t1 t2 { strings: $s = \"abc\" condition: $s }\n");
  YaraScanner two({a, b});
  auto out = two.scan(bytes_of("xxabcxx"), {}, PlatformId(qnl_wire::Unit{}), std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->claim.rule_set_id, "A");
  EXPECT_EQ(out->claim.rule_set_hash, qnl_wire::Bytes(a.digest.begin(), a.digest.end()));
  EXPECT_EQ(out->claim.no_matches, std::vector<std::string>{"A"});
  ASSERT_EQ(out->matches.size(), 1u);
  EXPECT_EQ(out->matches[0].rule_set_id, "B");
  EXPECT_EQ(out->matches[0].tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(out->claim.matches, out->matches);
}

TEST(YaraScanner, MetadataCountsOnlyWithItsType) {
  struct Case {
    const char* meta;
    ExecSeverity severity;
    bool blocking;
    std::optional<std::string> attack;
  } cases[] = {
      {"severity = \"HIGH\"", ExecSeverity::High, false, {}},
      {"severity = \"Medium\"", ExecSeverity::Medium, false, {}},
      {"severity = \"urgent\"", ExecSeverity::Medium, false, {}},
      {"severity = \"\"", ExecSeverity::Medium, false, {}},
      {"severity = 3", ExecSeverity::Medium, false, {}},
      {"severity = \"info\"", ExecSeverity::Info, false, {}},
      {"severity = \"low\" severity = \"critical\"", ExecSeverity::Critical, false, {}},
      {"Severity = \"high\" blocking = true", ExecSeverity::Medium, false, {}},
      {"is_blocking = \"true\"", ExecSeverity::Medium, false, {}},
      {"is_blocking = true", ExecSeverity::Medium, true, {}},
      {"attack_technique = 1059", ExecSeverity::Medium, false, {}},
      {"attack_technique = \"T1059\"", ExecSeverity::Medium, false, "T1059"},
  };
  for (const auto& c : cases) {
    auto set = compiled("m", std::string("rule r { meta: ") + c.meta + " condition: true }\n");
    auto out = YaraScanner({set}).scan(bytes_of("x"), {}, PlatformId(qnl_wire::Unit{}), std::nullopt);
    ASSERT_TRUE(out && out->matches.size() == 1) << c.meta;
    const auto& m = out->matches[0];
    EXPECT_EQ(m.severity, c.severity) << c.meta;
    EXPECT_EQ(m.is_blocking, c.blocking) << c.meta;
    EXPECT_EQ(m.attack_technique, c.attack) << c.meta;
    EXPECT_EQ(m.atlas_technique, std::nullopt) << c.meta;
  }
}

// Only the first 50 MiB of a buffer are scanned.
TEST(YaraScanner, ScansOnlyTheFirstFiftyMebibytes) {
  auto set = compiled("big", "rule far { strings: $s = \"NEEDLE-PAST-THE-CAP\" condition: $s }\n");
  std::vector<std::uint8_t> buf(60 * 1024 * 1024, 0);
  const std::string needle = "NEEDLE-PAST-THE-CAP";
  std::copy(needle.begin(), needle.end(), buf.begin() + 51 * 1024 * 1024);
  YaraScanner scanner({set});
  auto out = scanner.scan(buf, {}, PlatformId(qnl_wire::Unit{}), std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->matches.empty());
  std::copy(needle.begin(), needle.end(), buf.begin() + 49 * 1024 * 1024);
  out = scanner.scan(buf, {}, PlatformId(qnl_wire::Unit{}), std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->matches.size(), 1u);
}

// A rule set that runs out of time counts as matching nothing, its early matches dropped; the
// next rule set still runs.
TEST(YaraScanner, ATimedOutRuleSetMatchesNothing) {
  capture_logs();
  auto slow = compiled("slow", "rule quick { condition: true }\n" + kSlowRule);
  auto next = compiled("next", "rule also { condition: true }\n");
  std::vector<std::uint8_t> buf(64 * 1024, 0);
  auto out = YaraScanner({slow, next}).scan(buf, {}, PlatformId(qnl_wire::Unit{}), 10ms);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->claim.no_matches, std::vector<std::string>{"slow"});
  ASSERT_EQ(out->matches.size(), 1u);
  EXPECT_EQ(out->matches[0].rule_name, "also");
  EXPECT_EQ(proxy_utils::LogCapture::lines(
                "WARN qnl_exec_signals::scanner: YARA rule set scan timed out — treating as no match for this event "
                "rule_set=slow timeout_ms=10")
                .size(),
            1u);
  EXPECT_EQ(yara_timeout_seconds(1ns), 1);
  EXPECT_EQ(yara_timeout_seconds(0ns), 1);
  EXPECT_EQ(yara_timeout_seconds(1s), 1);
  EXPECT_EQ(yara_timeout_seconds(1001ms), 2);
}

}  // namespace
