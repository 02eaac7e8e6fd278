// The cloud answers read strictly: nonce batches, scan configuration and delivered rule packs.

#include <gtest/gtest.h>

#include "authenticator/cloud_proxy/records.hpp"

namespace {

using namespace authenticator;

template <class T>
std::string outcome(std::string_view text) {
  auto r = qnl_wire::from_json<T>(text);
  return r ? std::string("ok") : r.error().message;
}

struct Row {
  std::string json;
  std::string outcome;  // "ok", or the error message without its position
};

const std::string kHeader = R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b","title":"T","schema_version":"1","version":"1.0"})";
const std::string kEntity =
    R"({"id":"0E8400E2-9B1D-41D4-A716-446655440000","title":"E","cae_id_template":"t","direct_action":"anything","ancestry_action":"allow","composition":null})";
const std::string kRuleSet = R"({"id":"not-a-uuid","kind":"yara","source":"rule x {}"})";

std::string pack(const std::string& extra = "") {
  return R"({"pack_id":"p1","source_tag":"s","manifest":)" + kHeader + R"(,"rule_sets":[)" + kRuleSet +
         R"(],"entity_definitions":[)" + kEntity + "]" + extra + "}";
}

std::string listing(const std::string& packs) { return R"({"etag":"e1","packs":[)" + packs + "]}"; }

TEST(CloudRecords, SmallAnswers) {
  const Row batch[] = {
      {R"({"nonces":[]})", "ok"},
      {R"({"nonces":["67E55044-10B1-426F-9247-BB680E5FE0C8","67e5504410b1426f9247bb680e5fe0c8"]})", "ok"},
      {R"([["{67e55044-10b1-426f-9247-bb680e5fe0c8}"]])", "ok"},
      {R"({"nonces":[42]})", "invalid type: integer `42`, expected a formatted UUID string"},
      {R"({"nonces":["nope"]})",
       "UUID parsing failed: invalid character: found `n` at 1"},
      {R"([])", "invalid length 0, expected struct BatchResponse with 1 element"},
  };
  for (const auto& r : batch) EXPECT_EQ(outcome<BatchResponse>(r.json), r.outcome) << r.json;
  auto same = qnl_wire::from_json<BatchResponse>(batch[1].json);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->nonces[0], same->nonces[1]);

  const Row scan[] = {
      {R"({"scan_interval_minutes":0,"enabled":false})", "ok"},
      {R"([4294967295,true])", "ok"},
      {R"({"scan_interval_minutes":4294967296,"enabled":true})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"scan_interval_minutes":-1,"enabled":true})", "invalid value: integer `-1`, expected u32"},
      {R"({"scan_interval_minutes":5,"enabled":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"enabled":true})", "missing field `scan_interval_minutes`"},
      {R"(true)", "invalid type: boolean `true`, expected struct ScanConfigResponse"},
  };
  for (const auto& r : scan) EXPECT_EQ(outcome<ScanConfigResponse>(r.json), r.outcome) << r.json;
}

TEST(CloudRecords, DeliveredPacks) {
  const Row rows[] = {
      {listing(pack()), "ok"},
      {listing(""), "ok"},
      {R"({"packs":[]})", "missing field `etag`"},
      {listing(pack(R"(,"mcp_agents":null)")), "invalid type: null, expected a sequence"},
      {listing(pack(R"(,"mcp_agents":[{"entity_id":"e","config_format":"zed","global_paths":null,"project_paths":{"a":[1]}}],"collection_targets":[1,"x",{"type":"file"},null])")),
       "ok"},
      {listing(pack(R"(,"mcp_agents":[{"entity_id":"e","config_format":"claude","global_paths":[]}])")),
       "missing field `project_paths`"},
      {listing(R"(["p1","s",)" + kHeader + ",[],[]]"), "ok"},
      {listing(R"(["p1","s",)" + kHeader + ",[]]"), "invalid length 4, expected struct DeliveredPack with 7 elements"},
      {listing(R"({"pack_id":"p1","source_tag":"s","manifest":{"id":"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b","title":"T","schema_version":1,"version":"1"},"rule_sets":[],"entity_definitions":[]})"),
       "invalid type: integer `1`, expected a string"},
      {listing(R"({"pack_id":"p1","source_tag":"s","manifest":)" + kHeader +
               R"(,"rule_sets":[],"entity_definitions":[{"id":"x","title":"E","cae_id_template":"t","direct_action":"a","ancestry_action":"a","composition":1}]})"),
       "UUID parsing failed: invalid character: found `x` at 1"},
      {listing(R"({"pack_id":"p1","source_tag":"s","manifest":)" + kHeader +
               R"(,"rule_sets":[],"entity_definitions":[{"id":"0e8400e2-9b1d-41d4-a716-446655440000","title":"E","cae_id_template":"t","direct_action":"a","ancestry_action":"a"}]})"),
       "missing field `composition`"},
      {listing(R"("pack")"), R"(invalid type: string "pack", expected struct DeliveredPack)"},
      {listing(pack()) + " x", "trailing characters"},
  };
  for (const auto& r : rows) EXPECT_EQ(outcome<CurrentPacksResponse>(r.json), r.outcome) << r.json;

  auto full = qnl_wire::from_json<CurrentPacksResponse>(rows[4].json);
  ASSERT_TRUE(full);
  const auto& p = full->packs.at(0);
  EXPECT_EQ(p.rule_sets.at(0).id, "not-a-uuid");
  EXPECT_EQ(p.entity_definitions.at(0).direct_action, "anything");
  EXPECT_TRUE(p.entity_definitions.at(0).composition.is_null());
  EXPECT_EQ(qnl_wire::to_json(p.mcp_agents.at(0).project_paths), R"({"a":[1]})");
  EXPECT_EQ(qnl_wire::to_json(p.collection_targets), R"([1,"x",{"type":"file"},null])");
  auto short_form = qnl_wire::from_json<CurrentPacksResponse>(rows[6].json);
  ASSERT_TRUE(short_form);
  EXPECT_TRUE(short_form->packs.at(0).mcp_agents.empty());
  EXPECT_TRUE(short_form->packs.at(0).collection_targets.empty());
  EXPECT_EQ(short_form->packs.at(0).manifest, full->packs.at(0).manifest);
}

}  // namespace
