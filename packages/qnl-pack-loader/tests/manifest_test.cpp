#include <gtest/gtest.h>

#include "qnl_pack_loader/manifest.hpp"

using namespace qnl_pack_loader;

namespace {

constexpr std::string_view kHeader =
    "manifest = { id = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\", title = \"Base\", schema_version = \"1\", "
    "version = \"2026.12\" }\n";

// "ok", or the message followed by " @ " and the key path.
std::string outcome(std::string_view text) {
  auto m = parse_pack_manifest(text);
  if (m) return "ok";
  return m.error().message + " @ " + m.error().key_path();
}

std::string with_header(std::string_view rest) { return std::string(kHeader) + std::string(rest); }

PackManifest read(std::string_view text) {
  auto m = parse_pack_manifest(text);
  EXPECT_TRUE(m) << text << "\n" << (m ? "" : m.error().text());
  return m ? *m : PackManifest{};
}

TEST(PackManifestRead, DocumentAndHeader) {
  PackManifest base = read(kHeader);
  EXPECT_EQ(qnl_wire::format_uuid(base.manifest.id), "6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f");
  EXPECT_EQ(base.manifest.version, "2026.12");
  EXPECT_TRUE(base.rule_sets.empty() && base.entity_definitions.empty() && base.mcp_agents.empty() &&
              base.collection_targets.empty());

  // Texts that read as the base document.
  for (std::string_view same : {
           "rule_sets = []\nentity_definitions = []\n[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\n"
           "title = \"Base\"\nschema_version = \"1\"\nversion = \"2026.12\"\n",
           "[manifest]\nversion = \"2026.12\"\nid = \"6F1C2A3E0B7D4C559A1E2F3B4C5D6E7F\"\ntitle = \"Base\"\n"
           "schema_version = \"1\"\nnote = \"extra\"\nwhen = 1979-05-27T07:32:00Z\n[extra.deep]\nx = [[1], { y = 2 }]\n",
           "manifest = [\"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\", \"Base\", \"1\", \"2026.12\", \"ignored\"]\n",
           "manifest = { id = [0x6f, 0x1c, 0x2a, 0x3e, 0x0b, 0x7d, 0x4c, 0x55, 0x9a, 0x1e, 0x2f, 0x3b, 0x4c, 0x5d, 0x6e, "
           "0x7f], title = \"Base\", schema_version = \"1\", version = \"2026.12\" }\n",
       }) {
    EXPECT_EQ(read(same), base) << same;
  }
  auto empty_title = read("manifest = { id = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\", title = \"\", "
                          "schema_version = \"anything at all\", version = \"\" }");
  EXPECT_EQ(empty_title.manifest.title, "");

  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"rule_sets = []\nentity_definitions = []\nmcp_agents = []\ncollection_targets = []\n",
       "missing field `manifest` @ "},
      {"[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\nschema_version = \"1\"\n",
       "missing field `title` @ manifest"},
      {"[manifest]\n", "missing field `id` @ manifest"},
      {"[manifest]\nID = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"t\"\nschema_version = \"1\"\nversion = \"1\"\n",
       "missing field `id` @ manifest"},
      {"[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"t\"\nschema_version = \"1\"\nversion = 2\n",
       "invalid type: integer `2`, expected a string @ manifest.version"},
      {"[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7\"\ntitle = \"t\"\nschema_version = \"1\"\nversion = \"1\"\n",
       "UUID parsing failed: invalid group length in group 4: expected 12, found 11 @ manifest.id"},
      {"manifest = 5\n", "invalid type: integer `5`, expected struct ManifestHeader @ manifest"},
      {"manifest = 1979-05-27T07:32:00Z\n", "missing field `id` @ manifest"},
      {"manifest = [\"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\", \"t\", \"1\"]\n",
       "invalid length 3, expected struct ManifestHeader with 4 elements @ manifest"},
      {with_header("[rule_sets]\nid = \"a\"\nkind = \"yara\"\n"), "invalid type: map, expected a sequence @ rule_sets"},
      {with_header("entity_definitions = \"none\"\n"),
       "invalid type: string \"none\", expected a sequence @ entity_definitions"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

TEST(PackManifestRead, ErrorsCarryTheirPlace) {
  auto bad = parse_pack_manifest(
      "[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"t\"\nschema_version = \"1\"\nversion = 2\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "TOML parse error at line 5, column 11\n"
            "  |\n"
            "5 | version = 2\n"
            "  |           ^\n"
            "invalid type: integer `2`, expected a string\n");

  // A fault found at the end of a table is placed at the table; one inside a tagged table at
  // that table.
  auto missing = parse_pack_manifest(with_header("\n[[rule_sets]]\nkind = \"sigma\"\n"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().line, 3u);
  EXPECT_EQ(missing.error().key_path(), "rule_sets");
  auto tagged = parse_pack_manifest(with_header(
      "[[collection_targets]]\ntype = \"file\"\nid = \"x\"\nlimit_bytes = -1\n"));
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().message, "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(tagged.error().line, 2u);
  EXPECT_EQ(tagged.error().key_path(), "collection_targets");

  // A repeated key is a syntax error of the document.
  auto twice = parse_pack_manifest(with_header("[manifest]\nid = \"x\"\n"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().line, 2u);
  EXPECT_TRUE(twice.error().keys.empty());
}

TEST(PackManifestRead, RuleSets) {
  auto only = read(with_header("[[rule_sets]]\nid = \"a\"\nkind = \"yara\"\n"));
  ASSERT_EQ(only.rule_sets.size(), 1u);
  EXPECT_EQ(only.rule_sets[0], (RuleSetRef{"a", RawRuleKind::Yara, {}, {}, {}, ScanScope::ExecMonitor}));
  auto written = only.serialize();
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("rule_sets = [{ id = \"a\", kind = \"yara\", scan_scope = \"exec_monitor\" }]"), std::string::npos) << *written;

  RuleSetRef sigma{"s", RawRuleKind::Sigma, "title: x", {}, "rules/sigma", ScanScope::All};
  for (std::string_view kind : {"\"sigma\"", "{ sigma = {} }", "{ sigma = [] }"}) {
    auto m = read(with_header("[[rule_sets]]\nid = \"s\"\nkind = " + std::string(kind) +
                              "\nsource = \"title: x\"\nsource_dir = \"rules/sigma\"\nscan_scope = \"all\"\n"
                              "comment = \"c\"\n[rule_sets.notes]\nwho = { name = \"n\" }\n"));
    ASSERT_EQ(m.rule_sets.size(), 1u) << kind;
    EXPECT_EQ(m.rule_sets[0], sigma) << kind;
  }
  auto positional = read(with_header("rule_sets = [[\"p\", \"path_patterns\", \"a\", \"b\", \"c\"], "
                                     "[\"q\", \"yara\", \"a\", \"b\", \"c\", \"all\", \"past the end\"]]\n"));
  ASSERT_EQ(positional.rule_sets.size(), 2u);
  EXPECT_EQ(positional.rule_sets[0], (RuleSetRef{"p", RawRuleKind::PathPatterns, "a", "b", "c", ScanScope::ExecMonitor}));
  EXPECT_EQ(positional.rule_sets[1].scan_scope, ScanScope::All);

  struct Case {
    std::string entry;
    std::string want;
  } cases[] = {
      {"{ kind = \"yara\" }", "missing field `id` @ rule_sets"},
      {"{ source = \"x\" }", "missing field `id` @ rule_sets"},
      {"{ id = \"a\" }", "missing field `kind` @ rule_sets"},
      {"{ id = \"a\", kind = \"YARA\" }",
       "unknown variant `YARA`, expected one of `yara`, `sigma`, `path_patterns` @ rule_sets.kind"},
      {"{ id = \"a\", kind = \"yara\", scan_scope = \"All\" }",
       "unknown variant `All`, expected `all` or `exec_monitor` @ rule_sets.scan_scope"},
      {"{ id = \"a\", kind = { Sigma = {} } }",
       "unknown variant `Sigma`, expected one of `yara`, `sigma`, `path_patterns` @ rule_sets.kind"},
      {"{ id = \"a\", kind = { sigma = { x = 1 } } }", "expected empty table @ rule_sets.kind.sigma"},
      {"{ id = \"a\", kind = { sigma = 1 } }", "expected table, found integer @ rule_sets.kind.sigma"},
      {"{ id = \"a\", kind = {} }", "wanted exactly 1 element, found 0 elements @ rule_sets.kind"},
      {"{ id = \"a\", kind = { yara = {}, sigma = {} } }",
       "wanted exactly 1 element, more than 1 element @ rule_sets.kind"},
      {"{ id = \"a\", kind = 3 }", "wanted string or table @ rule_sets.kind"},
      {"{ id = \"a\", kind = [\"yara\"] }", "wanted string or table @ rule_sets.kind"},
      {"{ id = 1, kind = \"yara\" }", "invalid type: integer `1`, expected a string @ rule_sets.id"},
      {"{ id = \"a\", kind = \"yara\", source = [\"x\"] }", "invalid type: sequence, expected a string @ rule_sets.source"},
      {"{ id = \"a\", kind = \"yara\", source_file = [] }",
       "invalid type: sequence, expected path string @ rule_sets.source_file"},
      {"[\"a\", \"yara\", \"x\", \"y\"]", "invalid length 4, expected struct RuleSetRef with 6 elements @ rule_sets"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(with_header("rule_sets = [" + c.entry + "]\n")), c.want) << c.entry;
}

TEST(PackManifestRead, McpAgents) {
  auto m = read(with_header("[[mcp_agents]]\nentity_id = \"claude\"\nconfig_format = \"Claude\"\n[mcp_agents.notes]\n"
                            "a = { b = [1, 2] }\n\n[[mcp_agents]]\nentity_id = \"claude\"\nconfig_format = \"claude\"\n"
                            "project_paths = [\".mcp.json\"]\n[mcp_agents.global_paths]\nwindows = [\"~/.claude.json\"]\n"
                            "linux = []\n"));
  ASSERT_EQ(m.mcp_agents.size(), 2u);
  EXPECT_EQ(m.mcp_agents[0], (RawMcpAgent{"claude", "Claude", {}, {}}));
  EXPECT_EQ(m.mcp_agents[1].global_paths.at("windows"), std::vector<std::string>{"~/.claude.json"});
  EXPECT_TRUE(m.mcp_agents[1].global_paths.at("linux").empty());
  auto pos = read(with_header("mcp_agents = [[\"e\", \"codex\"]]\n"));
  EXPECT_EQ(pos.mcp_agents.at(0), (RawMcpAgent{"e", "codex", {}, {}}));

  struct Case {
    std::string entry;
    std::string want;
  } cases[] = {
      {"{ global_paths = {} }", "missing field `entity_id` @ mcp_agents"},
      {"{ entity_id = \"e\" }", "missing field `config_format` @ mcp_agents"},
      {"[\"e\"]", "invalid length 1, expected struct RawMcpAgent with 4 elements @ mcp_agents"},
      {"{ entity_id = \"e\", config_format = \"x\", project_paths = \"a\" }",
       "invalid type: string \"a\", expected a sequence @ mcp_agents.project_paths"},
      {"{ entity_id = \"e\", config_format = \"x\", project_paths = [1] }",
       "invalid type: integer `1`, expected a string @ mcp_agents.project_paths"},
      {"{ entity_id = \"e\", config_format = \"x\", global_paths = { windows = \"a\" } }",
       "invalid type: string \"a\", expected a sequence @ mcp_agents.global_paths.windows"},
      {"{ entity_id = \"e\", config_format = \"x\", global_paths = [] }",
       "invalid type: sequence, expected a map @ mcp_agents.global_paths"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(with_header("mcp_agents = [" + c.entry + "]\n")), c.want) << c.entry;
}

// A date-time is a value of its own kind: refused by every string field, skipped under a key that
// is not read.
TEST(PackManifestRead, DateTimes) {
  const std::string dt = "1979-05-27T07:32:00Z";
  struct Case {
    std::string text;
    std::string path;
  } cases[] = {
      {"[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = " + dt +
           "\nschema_version = \"1\"\nversion = \"1\"\n",
       "manifest.title"},
      {with_header("rule_sets = [{ id = 1979-05-27, kind = \"yara\" }]\n"), "rule_sets.id"},
      {with_header("rule_sets = [{ id = \"a\", kind = \"yara\", source = 07:32:00 }]\n"), "rule_sets.source"},
      {with_header("mcp_agents = [{ entity_id = \"e\", config_format = 1979-05-27 07:32:00 }]\n"),
       "mcp_agents.config_format"},
      {with_header("mcp_agents = [{ entity_id = \"e\", config_format = \"c\", project_paths = [" + dt + "] }]\n"),
       "mcp_agents.project_paths"},
  };
  for (const auto& c : cases) {
    auto m = parse_pack_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, "invalid type: map, expected a string") << c.text;
    EXPECT_EQ(m.error().key_path(), c.path) << c.text;
  }
  // Where a UUID or a word is wanted, the table form is no better.
  EXPECT_EQ(outcome(with_header("rule_sets = [{ id = \"a\", kind = " + dt + " }]\n")),
            "wanted string or table @ rule_sets.kind");
  EXPECT_EQ(outcome(with_header("rule_sets = [{ id = \"a\", kind = { yara = " + dt + " } }]\n")),
            "expected table, found datetime @ rule_sets.kind.yara");
  EXPECT_EQ(outcome(with_header("mcp_agents = [" + dt + "]\n")), "missing field `entity_id` @ mcp_agents");

  EXPECT_EQ(read(with_header("rule_sets = [{ id = \"a\", kind = \"yara\", seen = " + dt + ", more = { at = [" + dt +
                             "] } }]\n"))
                .rule_sets.size(),
            1u);
}

}  // namespace
