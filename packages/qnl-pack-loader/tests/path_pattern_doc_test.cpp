#include <gtest/gtest.h>

#include "qnl_pack_loader/path_pattern_doc.hpp"

using namespace qnl_pack_loader;

namespace {

using Strings = std::vector<std::string>;

PatternConditionToml path_in(Strings v) { return PatternConditionToml(std::in_place_index<PatternConditionToml::PathIn>, std::move(v)); }
PatternConditionToml args_contain(std::string v) {
  return PatternConditionToml(std::in_place_index<PatternConditionToml::ArgsContain>, std::move(v));
}
PatternConditionToml args_all(Strings v) {
  return PatternConditionToml(std::in_place_index<PatternConditionToml::ArgsContainAll>, std::move(v));
}
PatternConditionToml both(PatternConditionToml a, PatternConditionToml b) {
  return PatternConditionToml(std::in_place_index<PatternConditionToml::Both>, PatternPair{std::move(a), std::move(b)});
}
PatternConditionToml any(std::vector<PatternConditionToml> v) {
  return PatternConditionToml(std::in_place_index<PatternConditionToml::Any>, std::move(v));
}

RawPathPatternDoc read(std::string_view text) {
  auto d = parse_path_pattern_doc(text);
  EXPECT_TRUE(d) << text << "\n" << (d ? "" : d.error().text());
  return d ? *d : RawPathPatternDoc{};
}

std::string outcome(std::string_view text) {
  auto d = parse_path_pattern_doc(text);
  if (d) return "ok";
  return d.error().message + " @ " + d.error().key_path();
}

TEST(PathPatternDoc, Rules) {
  for (std::string_view none : {"", "title = \"x\"\n[meta]\nwhen = 2024-01-01\n", "path_pattern_rules = []\n"})
    EXPECT_TRUE(read(none).path_pattern_rules.empty()) << none;

  auto minimal = read("[[path_pattern_rules]]\nid = \"r\"\nseverity = \"urgent\"\ncondition = { ArgsContain = '' }\n"
                      "description = { any = [\"thing\"] }\n");
  ASSERT_EQ(minimal.path_pattern_rules.size(), 1u);
  EXPECT_EQ(minimal.path_pattern_rules[0], (PathPatternRule{"r", "urgent", {}, false, args_contain("")}));

  // The same two rules, with the same id, as sections, as an inline array and positionally.
  RawPathPatternDoc two{{{"dup", "High", {"T1105", "AML.T0054"}, true, path_in({"C:\\Tools\\*"})},
                         {"dup", "", {}, false, args_all({"-c", "curl"})}}};
  for (std::string_view text : {
           "[[path_pattern_rules]]\nid = \"dup\"\nseverity = \"High\"\ntechnique_ids = [\"T1105\", \"AML.T0054\"]\n"
           "block = true\ncondition.PathIn = ['C:\\Tools\\*']\n\n[[path_pattern_rules]]\nid = \"dup\"\nseverity = \"\"\n"
           "technique_ids = []\n[path_pattern_rules.condition]\nArgsContainAll = ['-c', 'curl']\n",
           "path_pattern_rules = [{ id = \"dup\", severity = \"High\", technique_ids = [\"T1105\", \"AML.T0054\"], block = true, "
           "condition = { PathIn = ['C:\\Tools\\*'] } }, { severity = \"\", id = \"dup\", condition = { ArgsContainAll = "
           "['-c', 'curl'] } }]\n",
           "path_pattern_rules = [[\"dup\", \"High\", [\"T1105\", \"AML.T0054\"], true, { PathIn = ['C:\\Tools\\*'] }], "
           "[\"dup\", \"\", [], false, { ArgsContainAll = ['-c', 'curl'] }, \"ignored\"]]\n",
       }) {
    EXPECT_EQ(read(text), two) << text;
  }

  const std::string ok_rule = "{ id = \"a\", severity = \"low\", condition = { ArgsContain = \"x\" } }";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"path_pattern_rules = [" + ok_rule + ", { id = \"b\", severity = \"low\" }]",
       "missing field `condition` @ path_pattern_rules"},
      {"path_pattern_rules = [{ block = true }]", "missing field `id` @ path_pattern_rules"},
      {"path_pattern_rules = [{ ID = \"a\", Severity = \"low\", condition = { ArgsContain = \"x\" } }]",
       "missing field `id` @ path_pattern_rules"},
      {"path_pattern_rules = [{ id = \"a\", Severity = \"low\", condition = { ArgsContain = \"x\" } }]",
       "missing field `severity` @ path_pattern_rules"},
      {"path_pattern_rules = [{ id = \"a\", severity = \"low\", block = \"true\", condition = { ArgsContain = \"x\" } }]",
       "invalid type: string \"true\", expected a boolean @ path_pattern_rules.block"},
      {"path_pattern_rules = [{ id = \"a\", severity = 3, condition = { ArgsContain = \"x\" } }]",
       "invalid type: integer `3`, expected a string @ path_pattern_rules.severity"},
      {"path_pattern_rules = [{ id = \"a\", severity = \"low\", technique_ids = \"T1\", condition = { ArgsContain = \"x\" } }]",
       "invalid type: string \"T1\", expected a sequence @ path_pattern_rules.technique_ids"},
      {"[path_pattern_rules]\nid = \"a\"\nseverity = \"low\"\ncondition = { ArgsContain = \"x\" }\n",
       "invalid type: map, expected a sequence @ path_pattern_rules"},
      {"path_pattern_rules = \"a\"", "invalid type: string \"a\", expected a sequence @ path_pattern_rules"},
      {"path_pattern_rules = [[\"a\", \"low\"]]",
       "invalid length 4, expected struct PathPatternRule with 5 elements @ path_pattern_rules"},
      {"path_pattern_rules = [1]", "invalid type: integer `1`, expected struct PathPatternRule @ path_pattern_rules"},
      {"path_pattern_rules = [" + ok_rule + "]\npath_pattern_rules = []", ""},
  };
  for (const auto& c : cases) {
    if (c.want.empty()) {
      EXPECT_FALSE(parse_path_pattern_doc(c.text)) << c.text;  // a repeated key is a syntax error
      continue;
    }
    EXPECT_EQ(outcome(c.text), c.want) << c.text;
  }
}

TEST(PathPatternDoc, Conditions) {
  auto cond = [](std::string_view c) {
    return "[[path_pattern_rules]]\nid = \"r\"\nseverity = \"s\"\ncondition = " + std::string(c) + "\n";
  };
  struct Good {
    std::string text;
    PatternConditionToml want;
  } good[] = {
      {"{ PathIn = [] }", path_in({})},
      {"{ Any = [] }", any({})},
      {"{ Both = [{ ArgsContain = '--yes' }, { Any = [{ PathIn = ['*\\bash.exe', '*\\sh.exe'] }] }] }",
       both(args_contain("--yes"), any({path_in({"*\\bash.exe", "*\\sh.exe"})}))},
      {"{ Both = { 0 = { ArgsContain = 'a' }, 1 = { PathIn = [] } } }", both(args_contain("a"), path_in({}))},
      {"{ Any = [{ Both = [{ Any = [{ Both = [{ ArgsContain = 'x' }, { ArgsContainAll = [] }] }] }, { PathIn = ['p'] }] }] }",
       any({both(any({both(args_contain("x"), args_all({}))}), path_in({"p"}))})},
  };
  for (const auto& g : good) {
    auto d = read(cond(g.text));
    ASSERT_EQ(d.path_pattern_rules.size(), 1u) << g.text;
    EXPECT_EQ(d.path_pattern_rules[0].condition, g.want) << g.text;
  }
  // Nested sections: an Any whose elements are arrays of tables.
  auto sections = read(
      "[[path_pattern_rules]]\nid = \"r\"\nseverity = \"s\"\n[[path_pattern_rules.condition.Any]]\nPathIn = ['a']\n"
      "[[path_pattern_rules.condition.Any]]\n[[path_pattern_rules.condition.Any.Both]]\nArgsContain = 'b'\n"
      "[[path_pattern_rules.condition.Any.Both]]\nArgsContain = 'c'\n");
  ASSERT_EQ(sections.path_pattern_rules.size(), 1u);
  EXPECT_EQ(sections.path_pattern_rules[0].condition,
            any({path_in({"a"}), both(args_contain("b"), args_contain("c"))}));

  const std::string names = "expected one of `PathIn`, `ArgsContain`, `ArgsContainAll`, `Both`, `Any`";
  struct Bad {
    std::string text;
    std::string want;
  } bad[] = {
      {"{}", "wanted exactly 1 element, found 0 elements @ path_pattern_rules.condition"},
      {"{ PathIn = [], Any = [] }", "wanted exactly 1 element, more than 1 element @ path_pattern_rules.condition"},
      {"\"Any\"", "invalid type: unit variant, expected newtype variant @ path_pattern_rules.condition"},
      {"\"any\"", "unknown variant `any`, " + names + " @ path_pattern_rules.condition"},
      {"{ pathin = ['a'] }", "unknown variant `pathin`, " + names + " @ path_pattern_rules.condition"},
      {"{ ArgsContain = ['a'] }",
       "invalid type: sequence, expected a string @ path_pattern_rules.condition.ArgsContain"},
      {"{ PathIn = 'C:\\x' }", "invalid type: string \"C:\\\\x\", expected a sequence @ path_pattern_rules.condition.PathIn"},
      {"{ PathIn = [{ ArgsContain = 'a' }] }",
       "invalid type: map, expected a string @ path_pattern_rules.condition.PathIn"},
      {"{ Both = [{ ArgsContain = 'a' }] }", "expected tuple with length 2 @ path_pattern_rules.condition.Both"},
      {"{ Both = [{ PathIn = [] }, { PathIn = [] }, { PathIn = [] }] }",
       "expected tuple with length 2 @ path_pattern_rules.condition.Both"},
      {"{ Both = { 1 = { PathIn = [] }, 0 = { PathIn = [] } } }",
       "expected table key `0`, but was `1` @ path_pattern_rules.condition.Both"},
      {"{ Both = 'x' }", "expected table, found string @ path_pattern_rules.condition.Both"},
      {"{ Any = { PathIn = [] } }", "invalid type: map, expected a sequence @ path_pattern_rules.condition.Any"},
      {"{ Any = [{ Both = [{ PathIn = 1 }, { PathIn = [] }] }] }",
       "invalid type: integer `1`, expected a sequence @ path_pattern_rules.condition.Any.Both.PathIn"},
      {"1", "wanted string or table @ path_pattern_rules.condition"},
      {"[{ PathIn = [] }]", "wanted string or table @ path_pattern_rules.condition"},
  };
  for (const auto& b : bad) EXPECT_EQ(outcome(cond(b.text)), b.want) << b.text;
}

}  // namespace
