// A delivered pack into its manifest: the variant names read strictly (with JSON's escapes), the
// first failure reported over the reader's error, MCP paths and collection targets tolerated.

#include <gtest/gtest.h>

#include "authenticator/pack_refresh/convert.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_wire/json_reader.hpp"

namespace {

using namespace authenticator;
namespace pl = qnl_pack_loader;
using qnl_wire::JsonValue;

JsonValue json(std::string_view text) { return *qnl_wire::parse_json(text); }

const qnl_wire::Uuid kEntity = *qnl_wire::parse_uuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

EntityDefinitionDto entity(std::string direct, std::string ancestry, std::string composition) {
  return EntityDefinitionDto{kEntity, "Claude", "cae:x", std::move(direct), std::move(ancestry), json(composition)};
}
constexpr const char* kAny = R"({"type":"any","signals":["s1"]})";

DeliveredPack pack() {
  DeliveredPack p;
  p.pack_id = "p1";
  p.manifest = ManifestHeaderDto{kEntity, "Pack", "1", "2"};
  return p;
}

TEST(DeliveredPack, EmptyListsAndTheHeader) {
  auto m = convert_delivered_pack(pack());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->manifest, (pl::ManifestHeader{kEntity, "Pack", "1", "2"}));
  EXPECT_TRUE(m->rule_sets.empty() && m->entity_definitions.empty() && m->mcp_agents.empty() &&
              m->collection_targets.empty());
}

TEST(DeliveredPack, RuleSetsAndEntities) {
  auto yara = convert_rule_set(RuleSetDto{"rs", "yara", "rule x {}"});
  ASSERT_TRUE(yara);
  EXPECT_EQ(yara->kind, pl::RawRuleKind::Yara);
  EXPECT_EQ(yara->scan_scope, pl::ScanScope::ExecMonitor);
  EXPECT_EQ(yara->source, "rule x {}");
  EXPECT_FALSE(yara->source_file || yara->source_dir);
  auto escaped = convert_rule_set(RuleSetDto{"rs", "\\u0079ara", ""});  // "y" written as a JSON escape
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->kind, pl::RawRuleKind::Yara);

  const std::string id = qnl_wire::format_uuid(kEntity);
  struct Row {
    const char* what;
    DeliveredPack pack;
    std::string error;
  };
  auto with_rules = [](std::vector<RuleSetDto> rules, std::vector<EntityDefinitionDto> entities = {}) {
    auto p = pack();
    p.rule_sets = std::move(rules);
    p.entity_definitions = std::move(entities);
    return p;
  };
  const std::vector<Row> rows = {
      {"capitals", with_rules({{"rs-1", "YARA", ""}}), "unknown rule kind 'YARA' in rule set 'rs-1'"},
      {"a blank", with_rules({{"rs-1", " yara", ""}}), "unknown rule kind ' yara' in rule set 'rs-1'"},
      {"a quote", with_rules({{"rs-1", "ya\"ra", ""}}), "unknown rule kind 'ya\"ra' in rule set 'rs-1'"},
      {"two bad rule sets", with_rules({{"a", "yara", ""}, {"b", "Sigma", ""}, {"c", "x", ""}}),
       "unknown rule kind 'Sigma' in rule set 'b'"},
      {"bad rule set before bad entity", with_rules({{"a", "x", ""}}, {entity("nope", "allow", kAny)}),
       "unknown rule kind 'x' in rule set 'a'"},
      {"direct and composition bad", with_rules({}, {entity("Allow", "allow", "{}")}),
       "unknown direct_action 'Allow' in entity '" + id + "'"},
      {"ancestry", with_rules({}, {entity("allow", "block", kAny)}),
       "unknown ancestry_action 'block' in entity '" + id + "'"},
      {"composition", with_rules({}, {entity("allow", "deny", R"({"type":"some"})")}),
       "invalid composition in entity '" + id + "'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto m = convert_delivered_pack(row.pack);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), row.error);
    EXPECT_EQ(m.error().cause_count(), 1u);  // the reader's own error beneath
  }
  auto ok = convert_delivered_pack(with_rules({{"a", "sigma", "s"}, {"b", "path_patterns", "p"}},
                                              {entity("allow_and_emit", "deny", kAny)}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->rule_sets.size(), 2u);
  EXPECT_EQ(ok->entity_definitions[0].direct_action, pl::RawPolicyAction::AllowAndEmit);
}

TEST(DeliveredPack, McpPathsAndCollectionTargetsAreTolerated) {
  proxy_utils::LogCapture::install("authenticator=warn");
  proxy_utils::LogCapture::clear();
  auto p = pack();
  p.mcp_agents = {
      {"e1", "claude", json(R"({"windows":["~/.claude.json"]})"), json(R"([".mcp.json"])")},
      {"e2", "vscode", json("null"), json(R"(".mcp.json")")},
      {"e3", "codex", json(R"({"windows":["a"],"linux":"b"})"), json(R"(["a",1])")},
      {"e4", "gemini", json("[]"), json("3")},
  };
  p.collection_targets = {json(R"({"type":"file","id":"f1","paths":{"windows":["~/.x"]}})"), json(R"({"type":"socket","id":"s"})"),
                          json(R"({"type":"registry","id":"f3","hive":"HKLM","key_path":"SOFTWARE\\X"})")};
  auto m = convert_delivered_pack(std::move(p));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->mcp_agents.size(), 4u);
  EXPECT_EQ(m->mcp_agents[0].global_paths.at("windows"), std::vector<std::string>{"~/.claude.json"});
  EXPECT_EQ(m->mcp_agents[0].project_paths, std::vector<std::string>{".mcp.json"});
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(m->mcp_agents[i].global_paths.empty()) << i;
    EXPECT_TRUE(m->mcp_agents[i].project_paths.empty()) << i;
  }
  ASSERT_EQ(m->collection_targets.size(), 2u);
  EXPECT_EQ(std::get<0>(m->collection_targets[0]).id, "f1");
  EXPECT_EQ(std::get<1>(m->collection_targets[1]).id, "f3");
  auto warned = proxy_utils::LogCapture::lines("Skipping unrecognised collection target");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].rfind("WARN authenticator::pack_refresh: Skipping unrecognised collection target error=", 0), 0u)
      << warned[0];
}

}  // namespace
