#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "qnl_pack_loader/manifest.hpp"

using namespace qnl_pack_loader;

namespace {

qnl_wire::Uuid uuid(std::string_view text) { return *qnl_wire::parse_uuid(text); }

// A manifest that holds every record kind and every optional member both ways.
PackManifest every_kind() {
  PackManifest m;
  m.manifest = {uuid("6F1C2A3E-0B7D-4C55-9A1E-2F3B4C5D6E7F"), "Base \"pack\"", "1", "2026.12"};
  m.rule_sets = {
      {"yara-inline", RawRuleKind::Yara, "rule a {\n  strings: $s = \"\\x00\"\n  condition: $s\n}\n", {}, {}, ScanScope::All},
      {"sigma-file", RawRuleKind::Sigma, {}, "rules/sigma.yml", {}, ScanScope::ExecMonitor},
      {"paths-dir", RawRuleKind::PathPatterns, {}, {}, "C:\\rules\\paths", ScanScope::ExecMonitor},
      {"all-three", RawRuleKind::Yara, "", "f", "d", ScanScope::ExecMonitor},
      {"", RawRuleKind::Sigma, {}, {}, {}, ScanScope::ExecMonitor},
  };
  m.entity_definitions = {
      {uuid("00112233-4455-6677-8899-aabbccddeeff"), "Claude Code", "cpe:2.3:a:x:y:*:*:*:*:*:*:*", RawPolicyAction::Deny,
       RawPolicyAction::AllowAndEmit, RawComposition(std::in_place_index<0>, RawAnyOf{{"yara:a", "path:b"}})},
      {uuid("10112233-4455-6677-8899-aabbccddeeff"), "", "", RawPolicyAction::Allow, RawPolicyAction::Allow,
       RawComposition(std::in_place_index<1>, RawAllOf{})},
      {uuid("20112233-4455-6677-8899-aabbccddeeff"), "Scored", "t", RawPolicyAction::AllowAndEmit, RawPolicyAction::Deny,
       RawComposition(std::in_place_index<2>, RawScored{7, {{"yara:a", 3}, {"sigma:b", 4294967295u}, {"yara:a", 1}}})},
      {uuid("30112233-4455-6677-8899-aabbccddeeff"), "No weights", "t", RawPolicyAction::Deny, RawPolicyAction::Deny,
       RawComposition(std::in_place_index<2>, RawScored{0, {}})},
  };
  m.mcp_agents = {
      {"claude", "claude", {{"windows", {"~/.claude.json", "%APPDATA%/Claude/claude_desktop_config.json"}}, {"linux", {}}},
       {".mcp.json"}},
      {"bare", "Some Format", {}, {}},
  };
  RawFileTarget file;
  file.id = "cfg";
  file.paths = {{"windows", {"~/.codex/config.toml", "C:\\Users\\*\\x.json"}}, {"a key.with \"dots\"", {"é"}}, {"", {}}};
  file.limit_bytes = std::numeric_limits<std::int64_t>::max();
  file.kind = "mcp_config";
  file.include_metadata = true;
  RawFileTarget plain;
  plain.id = "plain";
  m.collection_targets = {
      RawCollectionTarget(std::in_place_index<0>, file),
      RawCollectionTarget(std::in_place_index<0>, plain),
      RawCollectionTarget(std::in_place_index<1>, RawRegistryTarget{"reg", "HKLM", "SOFTWARE\\Policies\\X", "Enabled"}),
      RawCollectionTarget(std::in_place_index<1>, RawRegistryTarget{"reg2", "HKCU", "k", {}}),
  };
  return m;
}

TEST(ManifestWriter, EveryKindReadsBackEqual) {
  PackManifest m = every_kind();
  auto text = m.serialize();
  ASSERT_TRUE(text) << text.error().text();
  auto back = parse_pack_manifest(*text);
  ASSERT_TRUE(back) << *text << "\n" << back.error().text();
  EXPECT_EQ(*back, m) << *text;
  // Written once more, the text is the same.
  EXPECT_EQ(back->serialize(), text);
}

// Python's TOML reader, which shares nothing with ours, reads the text as the JSON form of the
// same manifest.
TEST(ManifestWriter, IndependentReaderAgrees) {
  const char* python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no python3";
  std::string tmpl = (std::filesystem::temp_directory_path() / "qnl_pack_loader_XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::filesystem::path dir(tmpl);
  PackManifest m = every_kind();
  auto text = m.serialize();
  ASSERT_TRUE(text);
  std::ofstream(dir / "manifest.toml") << *text;
  std::ofstream(dir / "manifest.json") << qnl_wire::to_json(m);
  std::string cmd = std::string(python) + " " + TARNU_SOURCE_DIR + "/packages/qnl-pack-loader/tests/toml_check.py " +
                    (dir / "manifest.toml").string() + " " + (dir / "manifest.json").string();
  int rc = std::system(cmd.c_str());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0) << cmd << "\n" << *text;
}

TEST(ManifestWriter, DeclaredOrderAndPresence) {
  PackManifest m;
  m.manifest = {uuid("6F1C2A3E0B7D4C559A1E2F3B4C5D6E7F"), "t", "1", "2"};
  auto empty = m.serialize();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty,
            "manifest = { id = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\", title = \"t\", schema_version = \"1\", "
            "version = \"2\" }\n"
            "rule_sets = []\n"
            "entity_definitions = []\n"
            "mcp_agents = []\n"
            "collection_targets = []\n");

  // A rule set without `scan_scope` is written with it; absent sources and kinds are left out, the
  // collections of an agent always written; with every list filled, all root keys are sections.
  m.rule_sets.push_back({"r", RawRuleKind::Sigma, {}, {}, {}, ScanScope::ExecMonitor});
  m.entity_definitions.push_back({uuid("00112233-4455-6677-8899-aabbccddeeff"), "T", "c", RawPolicyAction::Deny,
                                  RawPolicyAction::Allow, RawComposition(std::in_place_index<2>, RawScored{2, {{"s", 1}}})});
  m.mcp_agents.push_back({"e", "codex", {}, {}});
  RawFileTarget f;
  f.id = "f";
  m.collection_targets.push_back(RawCollectionTarget(std::in_place_index<0>, f));
  auto text = m.serialize();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"t\"\nschema_version = \"1\"\n"
            "version = \"2\"\n"
            "\n[[rule_sets]]\nid = \"r\"\nkind = \"sigma\"\nscan_scope = \"exec_monitor\"\n"
            "\n[[entity_definitions]]\nid = \"00112233-4455-6677-8899-aabbccddeeff\"\ntitle = \"T\"\n"
            "cae_id_template = \"c\"\ndirect_action = \"deny\"\nancestry_action = \"allow\"\n"
            "\n[entity_definitions.composition]\ntype = \"scored\"\nthreshold = 2\n"
            "\n[[entity_definitions.composition.weights]]\nsignal = \"s\"\nweight = 1\n"
            "\n[[mcp_agents]]\nentity_id = \"e\"\nconfig_format = \"codex\"\nglobal_paths = {}\nproject_paths = []\n"
            "\n[[collection_targets]]\ntype = \"file\"\nid = \"f\"\npaths = {}\nlimit_bytes = 4096\n"
            "include_metadata = false\n");
}

TEST(ManifestWriter, ValuesWithoutTomlForm) {
  // The largest TOML integer is written and read back; one more, which only JSON can bring, fails
  // the whole write.
  auto big = qnl_wire::from_json<RawCollectionTarget>(R"({"type":"file","id":"f","limit_bytes":9223372036854775808})");
  ASSERT_TRUE(big);
  PackManifest m;
  m.collection_targets.push_back(*big);
  auto text = m.serialize();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "out-of-range value for u64 type");
  std::get<0>(m.collection_targets[0]).limit_bytes = 9223372036854775807u;
  text = m.serialize();
  ASSERT_TRUE(text);
  auto back = parse_pack_manifest(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);

  PackManifest path;
  path.rule_sets.push_back({"r", RawRuleKind::Yara, {}, std::filesystem::path("bad\xff"), {}, ScanScope::All});
  auto bad = path.serialize();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
