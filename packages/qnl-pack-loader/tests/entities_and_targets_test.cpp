#include <gtest/gtest.h>

#include "qnl_pack_loader/manifest.hpp"

using namespace qnl_pack_loader;

namespace {

constexpr std::string_view kHeader =
    "manifest = { id = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\", title = \"t\", schema_version = \"1\", version = \"1\" }\n";

std::string outcome(std::string_view text) {
  auto m = parse_pack_manifest(text);
  if (m) return "ok";
  return m.error().message + " @ " + m.error().key_path();
}

PackManifest read(std::string_view text) {
  auto m = parse_pack_manifest(text);
  EXPECT_TRUE(m) << text << "\n" << (m ? "" : m.error().text());
  return m ? *m : PackManifest{};
}

std::string definitions(std::string_view entry) {
  return std::string(kHeader) + "entity_definitions = [" + std::string(entry) + "]\n";
}
std::string targets(std::string_view entry) {
  return std::string(kHeader) + "collection_targets = [" + std::string(entry) + "]\n";
}

// An entity definition in table form with `rest` in place of its composition.
std::string definition(std::string_view composition, std::string_view actions = "direct_action = \"deny\", "
                                                                                  "ancestry_action = \"allow_and_emit\"") {
  return "{ id = \"00112233-4455-6677-8899-aabbccddeeff\", title = \"T\", cae_id_template = \"c:*\", " +
         std::string(actions) + ", composition = " + std::string(composition) + " }";
}

TEST(EntityDefinitions, Forms) {
  RawEntityDefinition want{*qnl_wire::parse_uuid("00112233-4455-6677-8899-aabbccddeeff"), "T", "c:*",
                           RawPolicyAction::Deny, RawPolicyAction::AllowAndEmit,
                           RawComposition(std::in_place_index<0>, RawAnyOf{{"yara:a", "YARA:b"}})};
  for (std::string_view text : {
           "[[entity_definitions]]\nid = \"00112233445566778899AABBCCDDEEFF\"\ntitle = \"T\"\ncae_id_template = \"c:*\"\n"
           "direct_action = \"deny\"\nancestry_action = { allow_and_emit = {} }\nnote = \"x\"\n"
           "[entity_definitions.composition]\nsignals = [\"yara:a\", \"YARA:b\"]\nthreshold = 3\ntype = \"any\"\n"
           "[entity_definitions.extra]\nwhen = 2024-01-01\n",
           "entity_definitions = [[\"00112233-4455-6677-8899-aabbccddeeff\", \"T\", \"c:*\", \"deny\", \"allow_and_emit\", "
           "[\"any\", [\"yara:a\", \"YARA:b\"]], \"seventh, not looked at\"]]\n",
       }) {
    auto m = read(std::string(kHeader) + std::string(text));
    ASSERT_EQ(m.entity_definitions.size(), 1u) << text;
    EXPECT_EQ(m.entity_definitions[0], want) << text;
  }
  auto empty = read(definitions(definition("{ type = \"scored\", threshold = 4294967295, weights = [] }") + ", " +
                                definition("{ type = \"all\", signals = [] }")));
  ASSERT_EQ(empty.entity_definitions.size(), 2u);
  EXPECT_EQ(empty.entity_definitions[0].composition, RawComposition(std::in_place_index<2>, RawScored{4294967295u, {}}));
  EXPECT_EQ(empty.entity_definitions[1].composition, RawComposition(std::in_place_index<1>, RawAllOf{}));

  struct Case {
    std::string entry;
    std::string want;
  } cases[] = {
      {"[\"00112233-4455-6677-8899-aabbccddeeff\", \"T\", \"c\", \"deny\", \"deny\"]",
       "invalid length 5, expected struct RawEntityDefinition with 6 elements @ entity_definitions"},
      {"{ id = \"00112233-4455-6677-8899-aabbccddeeff\", title = \"T\", cae_id_template = \"c\", direct_action = \"deny\", "
       "composition = { type = \"all\", signals = [] } }",
       "missing field `ancestry_action` @ entity_definitions"},
      {"{ id = \"00112233-4455-6677-8899-aabbccddeeff\", cae_id_template = \"c\", direct_action = \"deny\", "
       "ancestry_action = \"deny\" }",
       "missing field `title` @ entity_definitions"},
      {definition("{ type = \"all\", signals = [] }", "direct_action = \"Deny\", ancestry_action = \"deny\""),
       "unknown variant `Deny`, expected one of `allow`, `allow_and_emit`, `deny` @ entity_definitions.direct_action"},
      {definition("{ type = \"all\", signals = [] }", "direct_action = \"deny\", ancestry_action = \"allow-and-emit\""),
       "unknown variant `allow-and-emit`, expected one of `allow`, `allow_and_emit`, `deny` @ "
       "entity_definitions.ancestry_action"},
      {definition("{ signals = [] }"), "missing field `type` @ entity_definitions.composition"},
      {definition("{ type = \"Any\", signals = [] }"),
       "unknown variant `Any`, expected one of `any`, `all`, `scored` @ entity_definitions.composition.type"},
      {definition("\"any\""),
       "invalid type: string \"any\", expected internally tagged enum RawComposition @ entity_definitions.composition"},
      {definition("{ type = \"any\", signals = \"yara:a\" }"),
       "invalid type: string \"yara:a\", expected a sequence @ entity_definitions.composition"},
      {definition("[\"scored\", 1, [], 2]"),
       "invalid length 3, expected 2 elements in sequence @ entity_definitions.composition"},
      {definition("[\"scored\", 1, [[\"a\", 1, 2]]]"),
       "invalid length 3, expected 2 elements in sequence @ entity_definitions.composition"},
      {definition("{ type = \"scored\", threshold = 1, weights = [{ signal = \"a\" }] }"),
       "missing field `weight` @ entity_definitions.composition"},
      {definition("{ type = \"scored\", threshold = 4294967296, weights = [] }"),
       "invalid value: integer `4294967296`, expected u32 @ entity_definitions.composition"},
      {definition("{ type = \"scored\", threshold = -1, weights = [] }"),
       "invalid value: integer `-1`, expected u32 @ entity_definitions.composition"},
      {definition("{ type = \"scored\", threshold = 1.0, weights = [] }"),
       "invalid type: floating point `1.0`, expected u32 @ entity_definitions.composition"},
      {definition("{ type = \"scored\", threshold = 1, weights = [{ signal = \"a\", weight = 4294967296 }] }"),
       "invalid value: integer `4294967296`, expected u32 @ entity_definitions.composition"},
      {definition("{ type = \"scored\", threshold = 1, weights = [{ signal = \"a\", weight = 2.0 }] }"),
       "invalid type: floating point `2.0`, expected u32 @ entity_definitions.composition"},
      {"{ id = \"00112233-4455-6677-8899-aabbccddeef\", title = \"T\" }",
       "UUID parsing failed: invalid group length in group 4: expected 12, found 11 @ entity_definitions.id"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(definitions(c.entry)), c.want) << c.entry;
}

// A delivered pack carries compositions as JSON: the same declaration reads them.
TEST(EntityDefinitions, CompositionsFromJson) {
  auto weights = qnl_wire::from_json<RawComposition>(
      R"({"weights":[{"signal":"yara:a","weight":3},["path:b",4294967295]],"threshold":5,"type":"scored"})");
  ASSERT_TRUE(weights) << weights.error().text();
  EXPECT_EQ(*weights, RawComposition(std::in_place_index<2>, RawScored{5, {{"yara:a", 3}, {"path:b", 4294967295u}}}));
  auto fraction = qnl_wire::from_json<RawComposition>(
      R"({"type":"scored","threshold":5,"weights":[{"signal":"a","weight":1.5}]})");
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error().message, "invalid type: floating point `1.5`, expected u32");
}

TEST(CollectionTargets, Toml) {
  RawFileTarget bare;
  bare.id = "cfg";
  for (std::string_view entry : {"{ type = \"file\", id = \"cfg\" }", "{ id = \"cfg\", type = \"file\" }",
                                 "{ type = \"file\", id = \"cfg\", hive = \"HKLM\", key_path = \"k\", other = { a = 1 } }",
                                 "[\"file\", \"cfg\", {}, 4096, \"x\"]"}) {
    auto m = read(targets(entry));
    ASSERT_EQ(m.collection_targets.size(), 1u) << entry;
    auto want = bare;
    if (entry.front() == '[') want.kind = "x";
    EXPECT_EQ(m.collection_targets[0], RawCollectionTarget(std::in_place_index<0>, want)) << entry;
  }
  auto full = read(targets("{ type = \"file\", id = \"f\", limit_bytes = 0, include_metadata = true, kind = \"json\", "
                           "paths = { windows = [\"a\", \"*.json\"], linux = [], freebsd = [\"/x\"] } }, "
                           "{ type = \"registry\", id = \"r\", hive = \"HKLM\", key_path = \"SOFTWARE\\\\X\" }, "
                           "{ type = \"file\", id = \"big\", limit_bytes = 9223372036854775807 }"));
  ASSERT_EQ(full.collection_targets.size(), 3u);
  const auto& f = std::get<0>(full.collection_targets[0]);
  EXPECT_EQ(f.limit_bytes, 0u);
  EXPECT_TRUE(f.include_metadata);
  EXPECT_EQ(f.paths.size(), 3u);
  EXPECT_EQ(full.collection_targets[1],
            RawCollectionTarget(std::in_place_index<1>, RawRegistryTarget{"r", "HKLM", "SOFTWARE\\X", {}}));
  EXPECT_EQ(std::get<0>(full.collection_targets[2]).limit_bytes, 9223372036854775807u);

  struct Case {
    std::string entry;
    std::string want;
  } cases[] = {
      {"{ type = \"File\", id = \"x\" }", "unknown variant `File`, expected `file` or `registry` @ collection_targets.type"},
      {"{ id = \"x\" }", "missing field `type` @ collection_targets"},
      {"{ type = 1, id = \"x\" }", "invalid type: integer `1`, expected variant identifier @ collection_targets.type"},
      {"{ type = \"registry\", id = \"r\", hive = \"h\" }", "missing field `key_path` @ collection_targets"},
      {"{ type = \"registry\", id = \"r\" }", "missing field `hive` @ collection_targets"},
      {"{ type = \"file\", id = \"x\", limit_bytes = -1 }",
       "invalid value: integer `-1`, expected usize @ collection_targets"},
      {"{ type = \"file\", id = \"x\", limit_bytes = 4096.0 }",
       "invalid type: floating point `4096.0`, expected usize @ collection_targets"},
      {"{ type = \"file\", id = \"x\", include_metadata = \"true\" }",
       "invalid type: string \"true\", expected a boolean @ collection_targets"},
      {"{ type = \"file\", id = \"x\", paths = [\"a\"] }",
       "invalid type: sequence, expected a map @ collection_targets"},
      {"{ type = \"file\", id = \"x\", paths = { windows = \"a\" } }",
       "invalid type: string \"a\", expected a sequence @ collection_targets"},
      {"[\"file\", \"a\", {}, 10]",
       "invalid length 3, expected struct variant RawCollectionTarget::File with 5 elements @ collection_targets"},
      {"[\"file\", \"a\", {}, 10, \"k\", false, 7]",
       "invalid length 6, expected 5 elements in sequence @ collection_targets"},
      {"[\"registry\", \"r\", \"HKLM\", \"k\"]",
       "invalid length 3, expected struct variant RawCollectionTarget::Registry with 4 elements @ collection_targets"},
      {"[]", "missing field `type` @ collection_targets"},
      {"\"file\"", "invalid type: string \"file\", expected internally tagged enum RawCollectionTarget @ collection_targets"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(targets(c.entry)), c.want) << c.entry;
}

// Delivered packs carry targets as JSON: null stands for an absent optional, and `limit_bytes`
// takes the whole unsigned 64-bit range.
TEST(CollectionTargets, Json) {
  auto kind_null = qnl_wire::from_json<RawCollectionTarget>(R"({"type":"file","id":"f","kind":null})");
  ASSERT_TRUE(kind_null) << kind_null.error().text();
  EXPECT_FALSE(std::get<0>(*kind_null).kind);
  auto id_null = qnl_wire::from_json<RawCollectionTarget>(R"({"type":"file","id":null})");
  ASSERT_FALSE(id_null);
  EXPECT_EQ(id_null.error().message, "invalid type: null, expected a string");
  auto top = qnl_wire::from_json<RawCollectionTarget>(R"({"type":"file","id":"f","limit_bytes":18446744073709551615})");
  ASSERT_TRUE(top) << top.error().text();
  EXPECT_EQ(std::get<0>(*top).limit_bytes, 18446744073709551615u);
}

}  // namespace
