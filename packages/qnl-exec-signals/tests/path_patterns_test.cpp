#include <gtest/gtest.h>

#include "qnl_exec_signals/path_pattern_layer.hpp"
#include "support.hpp"

using namespace exec_test;

namespace {

bool glob_matches(const std::string& pattern, std::string_view path) {
  auto set = GlobSet::compile({pattern});
  EXPECT_TRUE(set) << pattern << ": " << (set ? "" : set.error());
  return set && set->matches(path);
}

TEST(Globs, Matching) {
  struct Case {
    std::string pattern;
    std::string path;
    bool want;
  } cases[] = {
      {"*.exe", "C:\\Windows\\System32\\cmd.exe", true},
      {"*.exe", "cmd.exe.bak", false},
      {"C:\\Tools\\*", "C:/Tools/sub/x.exe", true},
      {"C:\\Tools\\*", "C:\\Tools\\sub\\x.exe", true},
      {"C:\\Tools\\*", "c:\\tools\\x.exe", false},
      {"C:/Users/*/AppData/**", "C:\\Users\\bob\\AppData\\Local\\x\\y.exe", true},
      {"C:/Users/*/AppData/**", "c:\\users\\bob\\appdata\\local\\y.exe", false},
      {"**/curl", "/usr/bin/curl", true},
      {"**/curl", "curl", true},
      {"**/curl", "/usr/bin/xcurl", false},
      {"/usr/**/curl", "/usr/curl", true},
      {"/usr/**/curl", "/usr/local/bin/curl", true},
      {"/opt/**", "/opt/a/b", true},
      {"/opt/**", "/opt", false},
      {"**", "anything/at/all", true},
      {"/bin/?h", "/bin/sh", true},
      {"/bin/?h", "/bin/zsh", false},
      {"*/[bc]ash", "/bin/bash", true},
      {"*/[!bc]ash", "/bin/bash", false},
      {"*/[^bc]ash", "/bin/dash", true},
      {"*/[a-c]ash", "/bin/cash", true},
      {"*/[*]", "/x/*", true},
      {"*/[*]", "/x/y", false},
      {"*.{exe,dll}", "a/b.dll", true},
      {"*.{exe,dll}", "a/b.sys", false},
      {"a+b(c)", "a+b(c)", true},
      {"a+b(c)", "aab(c)", false},
      {"*/é?", "/x/éü", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path), c.want) << c.pattern << " ~ " << c.path;
  EXPECT_FALSE(GlobSet::compile({})->matches("anything"));

  struct Bad {
    std::string pattern;
    std::string error;
  } bad[] = {
      {"C:\\[Tools", "error parsing glob 'C:\\[Tools': unclosed character class; missing ']'"},
      {"*.{exe", "error parsing glob '*.{exe': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"a}", "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      {"a**", "error parsing glob 'a**': invalid use of **; must be one path component"},
  };
  for (const auto& b : bad) {
    auto set = GlobSet::compile({"fine", b.pattern});
    ASSERT_FALSE(set) << b.pattern;
    EXPECT_EQ(set.error(), b.error);
  }
}

TEST(PathPatternRules, Compile) {
  auto rules = parse_path_pattern_rules(R"(
[[path_pattern_rules]]
id = "dup"
severity = "HIGH"
condition = { ArgsContain = "-enc" }

[[path_pattern_rules]]
id = "dup"
severity = " high"
technique_ids = ["T1"]
block = true
condition = { Both = [{ PathIn = ['*\powershell.exe'] }, { ArgsContainAll = ["-c", "curl"] }] }
)");
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ((*rules)->size(), 2u);
  EXPECT_EQ((*rules)->at(0).severity, ExecSeverity::High);
  EXPECT_EQ((*rules)->at(1).severity, ExecSeverity::Medium);
  EXPECT_TRUE((*rules)->at(1).block);

  const std::pair<const char*, ExecSeverity> severities[] = {
      {"High", ExecSeverity::High},    {"Critical", ExecSeverity::Critical}, {"CRITICAL", ExecSeverity::Critical},
      {"info", ExecSeverity::Info},    {"Low", ExecSeverity::Low},           {"MEDIUM", ExecSeverity::Medium},
      {"urgent", ExecSeverity::Medium}, {"", ExecSeverity::Medium},          {"high ", ExecSeverity::Medium}};
  for (const auto& [text, level] : severities) EXPECT_EQ(severity_from_text(text), level) << text;

  EXPECT_TRUE(parse_path_pattern_rules("")->get()->empty());
  EXPECT_TRUE(parse_path_pattern_rules("path_pattern_rules = []")->get()->empty());

  auto glob = parse_path_pattern_rules(
      "[[path_pattern_rules]]\nid = \"ok\"\nseverity = \"low\"\ncondition = { PathIn = ['*'] }\n"
      "[[path_pattern_rules]]\nid = \"bad\"\nseverity = \"low\"\ncondition = { Any = [{ PathIn = ['C:\\[x'] }] }\n");
  ASSERT_FALSE(glob);
  EXPECT_EQ(glob.error(), "rule 'bad': error parsing glob 'C:\\[x': unclosed character class; missing ']'");

  auto three = parse_path_pattern_rules(
      "[[path_pattern_rules]]\nid = \"r\"\nseverity = \"low\"\n"
      "condition = { Both = [{ PathIn = [] }, { PathIn = [] }, { PathIn = [] }] }\n");
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().substr(0, 30), "path-pattern TOML parse error:");
  EXPECT_NE(three.error().find("expected tuple with length 2"), std::string::npos) << three.error();
  auto missing = parse_path_pattern_rules("[[path_pattern_rules]]\nid = \"r\"\nseverity = \"low\"\n");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `condition`"), std::string::npos) << missing.error();
}

TEST(PathPatternRules, ArgumentTests) {
  using Args = std::vector<std::string>;
  auto condition = [](const std::string& toml) {
    auto rules = parse_path_pattern_rules("[[path_pattern_rules]]\nid = \"r\"\nseverity = \"low\"\ncondition = " + toml);
    EXPECT_TRUE(rules) << (rules ? "" : rules.error());
    return std::move(const_cast<CompiledPathPatternRule&>((*rules)->at(0)).condition);
  };
  struct Case {
    std::string condition;
    Args args;
    bool want;
  } cases[] = {
      {"{ ArgsContain = '-enc' }", {"powershell", "-encodedcommand"}, true},
      {"{ ArgsContain = '' }", {"x"}, true},
      {"{ ArgsContain = '' }", {}, false},
      {"{ ArgsContain = '-c curl' }", {"-c", "curl"}, false},
      {"{ ArgsContainAll = ['-c', 'curl'] }", {"bash", "-c", "curl x"}, true},
      {"{ ArgsContainAll = ['c curl'] }", {"bash", "-c", "curl x"}, true},
      {"{ ArgsContainAll = ['-c curl'] }", {"-c", "x", "curl"}, false},
      {"{ ArgsContainAll = [] }", {}, true},
      {"{ Any = [] }", {"x"}, false},
      {"{ PathIn = [] }", {}, false},
      {"{ Both = [{ ArgsContain = 'a' }, { PathIn = ['/bin/*'] }] }", {"a"}, true},
      {"{ Both = [{ ArgsContain = 'a' }, { PathIn = ['/usr/*'] }] }", {"a"}, false},
      {"{ Any = [{ ArgsContain = 'z' }, { PathIn = ['**/sh'] }] }", {"a"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(condition_matches(condition(c.condition), "/bin/sh", c.args), c.want) << c.condition;
}

TEST(PathPatternLayer, Matches) {
  auto rules = parse_path_pattern_rules(R"(
[[path_pattern_rules]]
id = "shell"
severity = "high"
technique_ids = ["T1059", "T1"]
condition = { PathIn = ['**/sh'] }

[[path_pattern_rules]]
id = "shell"
severity = "low"
technique_ids = ["T1"]
block = true
condition = { ArgsContain = '-c' }

[[path_pattern_rules]]
id = "never"
severity = "critical"
condition = { PathIn = [] }
)");
  ASSERT_TRUE(rules) << rules.error();
  PathPatternLayer layer(*rules);
  for (auto kind : {ExecEventKind::policy_query(), ExecEventKind::post_exec_notify(3),
                    ExecEventKind::pre_exec_hook(3, std::chrono::milliseconds(5))}) {
    ExecInput in = input_for("/bin/sh", kind, {"-c", "true"});
    ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
    auto verdict = run(layer.evaluate(in, ctx));
    ASSERT_TRUE(verdict);
    const bool pre = kind.is_pre_exec_hook();
    EXPECT_EQ(*verdict, pre ? LayerVerdict::ShortCircuit : LayerVerdict::Continue);
    EXPECT_EQ(ctx.decision, pre ? RecordedExecDecision::Deny : RecordedExecDecision::AllowAndEmit);
    EXPECT_EQ(ctx.signals.size(), 2u);
    EXPECT_EQ(ctx.signals[0].message, "Path pattern rule 'shell' matched: /bin/sh");
    EXPECT_EQ(ctx.signal_ids, (std::unordered_set<std::string>{"path:shell"}));
    EXPECT_EQ(ctx.technique_ids, (std::vector<std::string>{"T1059", "T1"}));
    EXPECT_EQ(ctx.coverage.layers_ran.text(), "PATH_PATTERN");
    ASSERT_TRUE(ctx.path_pattern_result);
    EXPECT_EQ(ctx.path_pattern_result->matches.size(), 2u);
    EXPECT_EQ(ctx.path_pattern_result->rules_evaluated, 3u);
  }
  // Nothing matches: the record is still written, and a low match raises nothing.
  ExecInput other = input_for("/usr/bin/env", ExecEventKind::policy_query(), {"-c"});
  ExecAnalysisContext ctx(other, kDefaultBinaryReadCap);
  EXPECT_EQ(run(layer.evaluate(other, ctx)), LayerVerdict::Continue);
  EXPECT_EQ(ctx.decision, RecordedExecDecision::Allow);
  EXPECT_EQ(ctx.path_pattern_result->matches.size(), 1u);
  EXPECT_EQ(ctx.path_pattern_result->path, "/usr/bin/env");
}

}  // namespace
