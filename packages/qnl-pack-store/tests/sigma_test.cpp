#include <gtest/gtest.h>

#include "qnl_pack_store/sigma.hpp"

using namespace qnl_pack_store;

namespace {

constexpr std::string_view kRule = R"(
title: Curl started by an agent
id: 5f0b8f0e-1c44-4e0a-9d53-2b4f7a3c9e01
status: experimental
level: high
tags: [attack.t1105, atlas.aml.t0054]
references: https://example.org/r
logsource:
  category: process_creation
  product: windows
detection:
  sel_image:
    Image|endswith:
      - '\curl.exe'
      - '\wget.exe'
  sel_parent:
    - ParentImage|contains|all: [claude, node]
    - ParentCommandLine: null
  keywords:
    - 'http://'
    - 'https://'
  condition: sel_image and (1 of sel_parent* or keywords) and not all of them
falsepositives:
  - Developers
fields: [Image, CommandLine]
)";

TEST(Sigma, ReadsARule) {
  auto r = parse_sigma_rule(kRule);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->title, "Curl started by an agent");
  EXPECT_EQ(r->level, "high");
  EXPECT_EQ(r->tags, (std::vector<std::string>{"attack.t1105", "atlas.aml.t0054"}));
  EXPECT_EQ(r->references, (std::vector<std::string>{"https://example.org/r"}));
  EXPECT_EQ(r->logsource.category, "process_creation");
  EXPECT_FALSE(r->logsource.service);
  ASSERT_EQ(r->searches.size(), 3u);
  EXPECT_EQ(r->searches[0].name, "sel_image");
  ASSERT_EQ(r->searches[0].maps.size(), 1u);
  EXPECT_EQ(r->searches[0].maps[0][0],
            (SigmaFieldMatch{"Image", {"endswith"}, {"\\curl.exe", "\\wget.exe"}}));
  ASSERT_EQ(r->searches[1].maps.size(), 2u);
  EXPECT_EQ(r->searches[1].maps[0][0].modifiers, (std::vector<std::string>{"contains", "all"}));
  EXPECT_EQ(r->searches[1].maps[1][0].values, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(r->searches[2].keywords, (std::vector<std::string>{"http://", "https://"}));
  EXPECT_EQ(r->conditions.size(), 1u);
  EXPECT_EQ(r->fields, (std::vector<std::string>{"Image", "CommandLine"}));
}

TEST(Sigma, RefusedDocuments) {
  const std::string ok_detection = "detection:\n  sel: {a: 1}\n  condition: sel\n";
  struct Case {
    std::string doc;
    std::string error;
  } cases[] = {
      {"- a\n- b\n", "a Sigma rule must be a mapping"},
      {"logsource: {}\n" + ok_detection, "missing required field 'title'"},
      {"title: [a]\nlogsource: {}\n" + ok_detection, "'title' must be a text"},
      {"title: t\n" + ok_detection, "missing required field 'logsource'"},
      {"title: t\nlogsource: windows\n" + ok_detection, "'logsource' must be a mapping"},
      {"title: t\nlogsource: {}\n", "missing required field 'detection'"},
      {"title: t\nlogsource: {}\ndetection:\n  condition: sel\n", "detection: no search"},
      {"title: t\nlogsource: {}\ndetection:\n  sel: {a: 1}\n", "detection: missing 'condition'"},
      {"title: t\nlogsource: {}\ndetection:\n  sel: 5\n  condition: sel\n",
       "detection: search 'sel' must be a mapping or a non-empty list"},
      {"title: t\nlogsource: {}\ndetection:\n  sel: [{a: 1}, b]\n  condition: sel\n",
       "detection: search 'sel' mixes mappings and keywords"},
      {"title: t\nlogsource: {}\ndetection:\n  sel: {a: {b: 1}}\n  condition: sel\n",
       "detection: search 'sel': the value of 'a' must be a text or a list of texts"},
      {"title: t\nlogsource: {}\ndetection:\n  sel: {a||x: 1}\n  condition: sel\n",
       "detection: search 'sel': empty modifier in 'a||x'"},
      {"title: t\nlevel: severe\nlogsource: {}\n" + ok_detection,
       "unknown level 'severe': expected informational, low, medium, high or critical"},
      {"title: t\ntags: {a: b}\nlogsource: {}\n" + ok_detection, "'tags' must be a list of texts"},
      {"title: t\nlogsource: {}\ndetection:\n  sel: {a: 1}\n  condition: other\n",
       "detection: condition 'other': unknown search 'other'"},
      {"title: t\n  bad: [\n", "YAML error at line"},
      {"title: a\n---\ntitle: b\n", "more than one YAML document"},
      {",s", "more than one YAML document"},  // a text the YAML library's own LoadAll never finishes
      {"", "no YAML document"},
  };
  for (const auto& c : cases) {
    auto r = parse_sigma_rule(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.doc;
  }
}

TEST(Sigma, ConditionGrammar) {
  const std::vector<std::string> searches = {"sel", "sel_a", "sel_b", "filter"};
  struct Case {
    const char* condition;
    std::optional<std::string> error;
  } cases[] = {
      {"sel", std::nullopt},
      {"sel and not filter", std::nullopt},
      {"(sel_a or sel_b) and not (filter)", std::nullopt},
      {"1 of sel_* and not 1 of filter*", std::nullopt},
      {"all of them", std::nullopt},
      {"1 of them or not not sel", std::nullopt},
      {"", "empty condition"},
      {"sel and", "unexpected end of condition"},
      {"sel or or filter", "unexpected 'or'"},
      {"(sel", "missing ')'"},
      {"sel)", "unexpected ')'"},
      {"sel filter", "unexpected 'filter'"},
      {"2 of sel*", "unknown search '2'"},
      {"1 sel", "expected 'of' after '1'"},
      {"all of", "expected a search name or 'them' after 'of'"},
      {"all of and", "expected a search name or 'them' after 'of', found 'and'"},
      {"1 of x*", "no search matches 'x*'"},
      {"Sel", "unknown search 'Sel'"},
      {"sel | count() > 5", "unexpected character '|'"},
      {"them", "unexpected 'them'"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_sigma_condition(c.condition, searches), c.error) << c.condition;

  // Nesting is bounded (the text comes from a rule pack); "not" chains are not recursive.
  const std::string deep = std::string(64, '(') + "sel" + std::string(64, ')');
  EXPECT_EQ(check_sigma_condition(deep, searches), std::nullopt);
  EXPECT_EQ(check_sigma_condition("(" + deep + ")", searches), "condition nested more than 64 deep");
  EXPECT_EQ(check_sigma_condition(std::string(200'000, '('), searches), "condition nested more than 64 deep");
  std::string nots;
  for (int i = 0; i < 200'000; ++i) nots += "not ";
  EXPECT_EQ(check_sigma_condition(nots + "sel", searches), std::nullopt);
  // The YAML reader bounds its own nesting.
  EXPECT_FALSE(parse_sigma_rule(std::string(200'000, '[')));
}

}  // namespace
