#include <gtest/gtest.h>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_pack_store/compiled_pack.hpp"
#include "support.hpp"

using namespace qnl_pack_store;
using namespace pack_test;

namespace {

qnl_pack_loader::PackManifest manifest(std::string title, std::vector<RuleSetRef> sets = {}) {
  qnl_pack_loader::PackManifest m;
  m.manifest.title = std::move(title);
  m.manifest.version = "1";
  m.rule_sets = std::move(sets);
  return m;
}

RuleSetRef scoped(RuleSetRef r, qnl_pack_loader::ScanScope s) {
  r.scan_scope = s;
  return r;
}

const std::string kPaths =
    "[[path_pattern_rules]]\nid = \"r1\"\nseverity = \"high\"\ncondition = { PathIn = [\"**/x\"] }\n"
    "[[path_pattern_rules]]\nid = \"r2\"\nseverity = \"low\"\ncondition = { ArgsContain = \"-c\" }\n";

TEST(CompilePack, RuleSetsByKind) {
  capture_logs();
  Files f;
  f.write("y/b.yar", "rule b { condition: true }");
  f.write("y/a.yara", "rule a { condition: true }");
  f.write("y/notes.txt", "x");
  f.write("y/C.YAR", "not { a rule");
  RuleSetRef dir;
  dir.id = "dir";
  dir.kind = RawRuleKind::Yara;
  dir.source_dir = "y";
  auto m = manifest("P", {scoped(inline_set("all", RawRuleKind::Yara, "rule x { condition: true }"),
                                 qnl_pack_loader::ScanScope::All),
                          dir, inline_set("paths", RawRuleKind::PathPatterns, kPaths),
                          inline_set("sig", RawRuleKind::Sigma,
                                     "title: a\nlogsource: {product: linux}\ndetection: {s: {a: 1}, condition: s}\n---\n"
                                     "  \n---\ntitle: b\nlogsource: {product: linux}\ndetection: {s: [k], condition: s}\n")});
  auto pack = run(compile_pack(m, f.path()));
  ASSERT_TRUE(pack) << pack.error().report();
  ASSERT_EQ(pack->yara_sets.size(), 2u);
  ASSERT_EQ(pack->scope_all_yara_sets.size(), 1u);
  EXPECT_EQ(pack->scope_all_yara_sets[0].rules, pack->yara_sets[0].rules);  // the same compiled rules
  EXPECT_EQ(pack->scope_all_yara_sets[0].id, "all");
  // The folder's digest covers the text compiled: a.yara, b.yar, each with a line feed.
  auto expected = qnl_exec_signals::compile_yara_set("dir", "rule a { condition: true }\nrule b { condition: true }\n");
  ASSERT_TRUE(expected);
  EXPECT_EQ(pack->yara_sets[1].digest, expected->digest);
  ASSERT_EQ(pack->path_pattern_rule_lists.size(), 1u);
  EXPECT_EQ(pack->path_pattern_rule_lists[0].id, "paths");
  EXPECT_EQ(pack->path_pattern_rule_lists[0].rules.size(), 2u);
  EXPECT_EQ(pack->path_pattern_sets[0]->size(), 2u);
  ASSERT_EQ(pack->sigma_sets.size(), 1u);
  EXPECT_EQ(pack->sigma_sets[0].rules.size(), 2u);
  EXPECT_EQ(pack->manifest, m);
  EXPECT_EQ(proxy_utils::LogCapture::lines("Sigma rule set loaded rule_set=sig rules=2").size(), 1u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("Pack compiled pack=P version=1 yara_sets=2 sigma_sets=1 "
                                           "path_pattern_sets=1 path_pattern_rules=2 entity_defs=0")
                .size(),
            1u);
}

TEST(CompilePack, SigmaDigestAndNumbering) {
  // The digest is over the documents joined by line feeds, before any is parsed.
  const std::vector<std::string> docs = {"title: a\nlogsource: {}\ndetection: {s: [k], condition: s}", "   ",
                                         "title: c\nlogsource: {}\ndetection: {s: [k], condition: s}"};
  auto set = compile_sigma_set("s", docs);
  ASSERT_TRUE(set) << set.error().report();
  EXPECT_EQ(set->rules.size(), 2u);
  const std::string joined = docs[0] + "\n" + docs[1] + "\n" + docs[2];
  auto d = qnl_aws_lc_prov::digest_bytes(foundation::DigestAlgorithm::Sha256,
                                         foundation::ByteView(reinterpret_cast<const std::uint8_t*>(joined.data()),
                                                              joined.size()));
  ASSERT_TRUE(d);
  EXPECT_TRUE(std::equal(set->digest.begin(), set->digest.end(), d->bytes.begin(), d->bytes.end()));
  // Positions count the skipped document too.
  auto bad = compile_sigma_set("s", {docs[0], "  ", "title: x\n"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(chain_of(bad.error()), "parsing Sigma rule #3 in set 's' / missing required field 'logsource'");
  auto none = compile_sigma_set("s", {"", " \n"});
  EXPECT_EQ(chain_of(none.error()), "Sigma rule set 's' contains no valid rules");
}

TEST(CompilePack, EntityDefinitions) {
  auto raw = [](std::string title, std::vector<std::string> signals) {
    qnl_pack_loader::RawEntityDefinition d;
    d.title = std::move(title);
    d.composition = qnl_posture_evidence::RawComposition(std::in_place_index<0>,
                                                         qnl_posture_evidence::RawAnyOf{std::move(signals)});
    return d;
  };
  auto ok = compile_entity_definitions({raw("A", {"yara:a", "sigma:", "path:p"}), raw("B", {})});
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ(std::get<qnl_exec_signals::AnyOfSignals>((*ok)[0].composition).signals[1],
            qnl_exec_signals::SignalRef::sigma(""));
  auto bad = compile_entity_definitions({raw("A", {"yara:a"}), raw("B", {"Yara:x"}), raw("C", {"nope"})});
  ASSERT_FALSE(bad);
  EXPECT_EQ(chain_of(bad.error()),
            "in entity definition 'B' / unknown signal namespace in 'Yara:x': expected 'yara:', 'sigma:', or 'path:'");
}

TEST(MergePacks, ConcatenatesInPackOrder) {
  EXPECT_EQ(merge_packs({}).error().message(), "cannot merge an empty list of packs");

  auto yara = [](const char* id) { return *qnl_exec_signals::compile_yara_set(id, "rule r { condition: true }"); };
  auto paths = [](const char* id) {
    return std::pair{*qnl_exec_signals::parse_path_pattern_rules(
                         std::string("[[path_pattern_rules]]\nid = \"") + id +
                         "\"\nseverity = \"low\"\ncondition = { ArgsContain = \"x\" }\n"),
                     PathPatternRuleList{id, {}}};
  };
  CompiledPack a, b, c;
  a.manifest = manifest("A", {inline_set("a1", RawRuleKind::Yara, "")});
  b.manifest = manifest("B", {inline_set("b1", RawRuleKind::Yara, "")});
  a.yara_sets = {yara("a1")};
  c.yara_sets = {yara("c1"), yara("c2")};
  b.scope_all_yara_sets = {yara("b-all")};
  for (auto [pack, id] : {std::pair{&a, "pa"}, std::pair{&c, "pc1"}, std::pair{&c, "pc2"}}) {
    auto [set, list] = paths(id);
    pack->path_pattern_sets.push_back(set);
    pack->path_pattern_rule_lists.push_back(list);
  }
  b.mcp_agents = {{"claude", "claude", {}, {}}};
  c.mcp_agents = {{"claude", "vscode", {}, {}}};  // the same entity twice: both kept, in order
  const auto shared = a.yara_sets[0].rules;
  const long uses = shared.use_count();

  {
    auto one = merge_packs({a});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->manifest, a.manifest);
    EXPECT_EQ(one->yara_sets.size(), 1u);
  }

  auto merged = merge_packs({std::move(a), std::move(b), std::move(c)});
  ASSERT_TRUE(merged);
  std::vector<std::string> ids;
  for (const auto& y : merged->yara_sets) ids.push_back(y.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "c1", "c2"}));
  EXPECT_EQ(merged->scope_all_yara_sets.size(), 1u);
  EXPECT_EQ(merged->manifest.manifest.title, "A");
  EXPECT_EQ(merged->manifest.rule_sets.size(), 1u);
  ASSERT_EQ(merged->mcp_agents.size(), 2u);
  EXPECT_EQ(merged->mcp_agents[1].config_format, "vscode");
  ASSERT_EQ(merged->path_pattern_sets.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(merged->path_pattern_sets[k]->front().id, merged->path_pattern_rule_lists[k].id) << k;
  EXPECT_EQ(merged->yara_sets[0].rules.get(), shared.get());
  EXPECT_EQ(shared.use_count(), uses);  // moved, not copied
}

}  // namespace
