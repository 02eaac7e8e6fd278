#include <gtest/gtest.h>

#include "qnl_posture_evidence/rule_pack_records.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::read_mismatches;

namespace {

// A manifest-like document holding one composition and one target, to read their TOML forms.
struct Doc {
  std::optional<RawComposition> c;
  std::optional<RawCollectionTarget> t;
  friend bool operator==(const Doc&, const Doc&) = default;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Doc> =
    qnl_wire::record<Doc>("Doc", qnl_wire::field<&Doc::c>("c"), qnl_wire::field<&Doc::t>("t"));

namespace {

std::string toml_outcome(std::string_view text) {
  auto r = qnl_wire::from_toml<Doc>(text);
  return r ? std::string("ok") : r.error().message;
}

TEST(RulePackRecords, Census) {
  unit_census<RawPolicyAction>({"allow", "allow_and_emit", "deny"});
  unit_census<RawRuleKind>({"yara", "sigma", "path_patterns"});
  unit_census<ScanScope>({"all", "exec_monitor"});
  EXPECT_EQ(variant_census<RawComposition>(), "any, all, scored");
  EXPECT_EQ(qnl_wire::schema<RawComposition>.tag, "type");
  EXPECT_EQ(variant_census<RawCollectionTarget>(), "file, registry");
  EXPECT_EQ(qnl_wire::schema<RawCollectionTarget>.tag, "type");
  EXPECT_EQ(field_census<RawAnyOf>(), "signals");
  EXPECT_EQ(field_census<RawAllOf>(), "signals");
  EXPECT_EQ(field_census<RawScored>(), "threshold, weights");
  EXPECT_EQ(field_census<RawWeight>(), "signal, weight");
  EXPECT_EQ(field_census<RawFileTarget>(), "id, paths defaulted, limit_bytes defaulted, kind null, include_metadata defaulted");
  EXPECT_EQ(field_census<RawRegistryTarget>(), "id, hive, key_path, value_name null");

  // The landed text reader of policy actions agrees with the declaration.
  EXPECT_EQ(raw_policy_action_variant_from_text("deny"), std::size_t{2});
  for (auto text : {R"("deny")", R"({"deny":null})"}) {
    auto a = qnl_wire::from_json<RawPolicyAction>(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(*a, RawPolicyAction::Deny);
  }
}

TEST(RulePackRecords, CompositionsFromToml) {
  auto all = qnl_wire::from_toml<Doc>("c = { type = \"all\", signals = [] }");
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->c, RawComposition(std::in_place_index<1>, RawAllOf{}));

  auto scored = qnl_wire::from_toml<Doc>(
      "[c]\nthreshold = 5\ntype = \"scored\"\nweights = [{ signal = \"a\", weight = 3 }, [\"b\", 4294967295]]\n");
  ASSERT_TRUE(scored) << scored.error().text();
  RawComposition want(std::in_place_index<2>, RawScored{5, {{"a", 3}, {"b", 4294967295u}}});
  EXPECT_EQ(scored->c, want);
  // Written back tag first, and the array form reads the same value.
  EXPECT_EQ(qnl_wire::to_json(want),
            R"({"type":"scored","threshold":5,"weights":[{"signal":"a","weight":3},{"signal":"b","weight":4294967295}]})");
  auto arr = qnl_wire::from_toml<Doc>("c = [\"scored\", 5, [[\"a\", 3], [\"b\", 4294967295]]]");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->c, want);

  EXPECT_EQ(toml_outcome("c = { type = \"scored\", threshold = 1 }"), "missing field `weights`");
  EXPECT_EQ(toml_outcome("c = [\"scored\", 1]"),
            "invalid length 1, expected struct variant RawComposition::Scored with 2 elements");
  EXPECT_EQ(toml_outcome("c = { type = \"scored\", threshold = 4294967296, weights = [] }"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(toml_outcome("c = { type = \"scored\", threshold = -1, weights = [] }"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(toml_outcome("c = { type = \"scored\", threshold = \"3\", weights = [] }"),
            "invalid type: string \"3\", expected u32");
  EXPECT_EQ(toml_outcome("c = { type = \"Any\", signals = [] }"),
            "unknown variant `Any`, expected one of `any`, `all`, `scored`");
  EXPECT_EQ(toml_outcome("c = { type = 1, signals = [] }"), "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(toml_outcome("c = { type = \"scored\", threshold = 1, weights = [{ signal = \"a\", weight = 1, note = \"x\" }] }"),
            "ok");
}

TEST(RulePackRecords, CompositionsFromJson) {
  RawComposition any(std::in_place_index<0>, RawAnyOf{{"x", "y"}});
  const std::string tag_first = R"({"type":"any","signals":["x","y"]})";
  EXPECT_EQ(qnl_wire::to_json(any), tag_first);
  for (const auto& json : {tag_first, std::string(R"({"signals":["x","y"],"type":"any"})"),
                           std::string(R"(["any",["x","y"]])")}) {
    for (auto path : qnl_wire::kReadPaths) {
      auto r = qnl_wire::read_over<RawComposition>(json, path);
      ASSERT_TRUE(r) << json << ": " << r.error().text();
      EXPECT_EQ(*r, any);
    }
  }
  EXPECT_EQ(read_mismatches<RawComposition>({
                {R"({"type":"all"})", "missing field `signals`", "missing field `signals`"},
                {R"({"type":"scored","threshold":1,"weights":[{"signal":"a"}]})", "missing field `weight`",
                 "missing field `weight`"},
                {R"({"signals":[]})", "missing field `type` at line 1 column 14", "missing field `type`"},
            }),
            "");
  auto cbor = qnl_wire::encode_cbor(RawComposition(std::in_place_index<2>, RawScored{2, {{"a", 1}}}));
  ASSERT_TRUE(cbor);
  EXPECT_EQ(qnl_wire::hex_encode(*cbor).substr(0, 2 + 10 + 14), "a3" + cbor_text_hex("type") + cbor_text_hex("scored"));
}

TEST(RulePackRecords, CollectionTargets) {
  auto file = qnl_wire::from_toml<Doc>("t = { type = \"file\", id = \"cfg\" }");
  ASSERT_TRUE(file) << file.error().text();
  RawFileTarget want;
  want.id = "cfg";
  EXPECT_EQ(file->t, RawCollectionTarget(std::in_place_index<0>, want));
  EXPECT_EQ(std::get<0>(*file->t).limit_bytes, 4096u);

  auto full = qnl_wire::from_toml<Doc>(
      "[t]\ntype = \"file\"\nid = \"mcp\"\nlimit_bytes = 65536\nkind = \"json\"\ninclude_metadata = true\n"
      "[t.paths]\nlinux = [\"~/.a\"]\nmacos = [\"~/b\", \"~/c\"]\n");
  ASSERT_TRUE(full) << full.error().text();
  const auto& f = std::get<0>(*full->t);
  EXPECT_EQ(f.limit_bytes, 65536u);
  EXPECT_EQ(f.kind, "json");
  EXPECT_TRUE(f.include_metadata);
  EXPECT_EQ(f.paths.at("macos").size(), 2u);
  expect_cbor_matches_json(*full->t, "file_target");

  // Array form: "kind" is needed, "include_metadata" may be left off.
  auto four = qnl_wire::from_toml<Doc>("t = [\"file\", \"a\", {}, 10, \"text\"]");
  ASSERT_TRUE(four) << four.error().text();
  EXPECT_FALSE(std::get<0>(*four->t).include_metadata);
  EXPECT_EQ(toml_outcome("t = [\"file\", \"a\", {}, 10]"),
            "invalid length 3, expected struct variant RawCollectionTarget::File with 5 elements");
  EXPECT_EQ(toml_outcome("t = [\"registry\", \"r\", \"HKLM\", \"SOFTWARE\\\\X\"]"),
            "invalid length 3, expected struct variant RawCollectionTarget::Registry with 4 elements");
  auto reg = qnl_wire::from_toml<Doc>("t = [\"registry\", \"r\", \"HKLM\", \"SOFTWARE\\\\X\", \"Enabled\"]");
  ASSERT_TRUE(reg) << reg.error().text();
  EXPECT_EQ(reg->t, RawCollectionTarget(std::in_place_index<1>, RawRegistryTarget{"r", "HKLM", "SOFTWARE\\X", "Enabled"}));

  EXPECT_EQ(toml_outcome("t = { type = \"folder\", id = \"x\" }"),
            "unknown variant `folder`, expected `file` or `registry`");
  EXPECT_EQ(toml_outcome("t = { type = \"file\", id = \"x\", limit_bytes = -1 }"),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(toml_outcome("t = { type = \"file\", id = \"x\", include_metadata = \"true\" }"),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(toml_outcome("t = { type = \"file\", id = \"x\", paths = [\"a\"] }").substr(0, 13), "invalid type:");
  EXPECT_EQ(toml_outcome("t = { type = \"registry\", key_path = \"k\" }"), "missing field `id`");
  EXPECT_EQ(toml_outcome("t = { type = \"registry\", id = \"r\", hive = 1, key_path = \"k\" }"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(toml_outcome("t = { type = \"registry\", id = \"r\", hive = \"HKLM\", key_path = \"k\", paths = {} }"), "ok");

  EXPECT_EQ(read_mismatches<RawCollectionTarget>({
                {R"({"type":"file","id":"x","kind":null,"paths":{"a":["1"],"a":["2"]}})", "ok", "ok"},
                {R"({"type":"registry","id":"r","hive":"h","key_path":"k","key_path":"k"})",
                 "duplicate field `key_path`", "duplicate field `key_path`"},
            }),
            "");
  auto last = qnl_wire::from_json<RawCollectionTarget>(R"({"type":"file","id":"x","paths":{"a":["1"],"a":["2"]}})");
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<0>(*last).paths.at("a"), std::vector<std::string>{"2"});
}

}  // namespace
