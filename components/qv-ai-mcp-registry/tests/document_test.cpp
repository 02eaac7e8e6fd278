#include "qv_ai_mcp_registry/document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qnl_wire/json_writer.hpp"

namespace {

using qv_ai_mcp_registry::JsonServer;
using qv_ai_mcp_registry::parse_registry_document;

// One server object with the required keys and `extra` spliced in before the closing brace.
std::string server(std::string_view extra = "") {
  std::string s =
      R"({"slug":"fs","display_name":"Files","description":"d","transport":"stdio","auth_type":"none",)"
      R"("logo_path":"fs.png","config_template":{"command":"npx"})";
  if (!extra.empty()) s += "," + std::string(extra);
  return s + "}";
}
std::string doc(const std::string& servers) { return R"({"count":99,"servers":[)" + servers + "]}"; }

TEST(RegistryDocument, ReadsServersAndSkipsWhatTheRecordsDoNotHold) {
  auto empty = parse_registry_document(R"({"servers":[],"count":3,"last_updated":"x","extra":[{"a":[1,null]}]})");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->servers.empty());

  auto one = parse_registry_document(doc(server(R"("name":"a/b","name":"again","versions":[{"v":1}],"health":{})")));
  ASSERT_TRUE(one) << one.error().text();
  ASSERT_EQ(one->servers.size(), 1u);
  const JsonServer& s = one->servers[0];
  EXPECT_EQ(s.slug, "fs");
  EXPECT_EQ(s.transport, "stdio");
  EXPECT_FALSE(s.doc_url);
  EXPECT_FALSE(s.rank);
  EXPECT_FALSE(s.known_tool_patterns);
  EXPECT_TRUE(s.tags.empty());
  EXPECT_EQ(qnl_wire::to_json_text(s.config_template), R"({"command":"npx"})");

  // The keys in another order give the same record; the array form too.
  auto reordered = parse_registry_document(doc(
      R"({"config_template":{"command":"npx"},"logo_path":"fs.png","auth_type":"none","transport":"stdio",)"
      R"("description":"d","display_name":"Files","slug":"fs"})"));
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->servers[0], s);
  auto array = parse_registry_document(
      doc(R"(["fs","Files","d","stdio","none",null,"fs.png",null,null,[],{"command":"npx"}])"));
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->servers[0], s);

  // The carried form: CR LF after the closing brace.
  EXPECT_TRUE(parse_registry_document("{\r\n  \"servers\": []\r\n}\r\n"));
}

TEST(RegistryDocument, FieldRules) {
  auto read = [](std::string_view extra) { return parse_registry_document(doc(server(extra))); };

  auto ranked = read(R"("rank":4294967295,"tags":["a","b"],"known_tool_patterns":["t"],"doc_url":"https://d")");
  ASSERT_TRUE(ranked) << ranked.error().text();
  EXPECT_EQ(ranked->servers[0].rank, 4294967295u);
  EXPECT_EQ(ranked->servers[0].tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ranked->servers[0].known_tool_patterns, (std::vector<std::string>{"t"}));
  EXPECT_EQ(ranked->servers[0].doc_url, "https://d");

  auto nulls = read(R"("rank":null,"known_tool_patterns":null,"doc_url":null)");
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_FALSE(nulls->servers[0].rank);
  EXPECT_FALSE(nulls->servers[0].known_tool_patterns);
  EXPECT_FALSE(nulls->servers[0].doc_url);

  // A null template is kept as null; inside one, a repeated key keeps its first place.
  auto templ = parse_registry_document(doc(
      R"({"slug":"x","display_name":"X","description":"","transport":"http","auth_type":"none","logo_path":"",)"
      R"("config_template":{"url":"a","headers":{},"url":"b"}})"));
  ASSERT_TRUE(templ) << templ.error().text();
  EXPECT_EQ(qnl_wire::to_json_text(templ->servers[0].config_template), R"({"url":"b","headers":{}})");
  auto null_templ = parse_registry_document(doc(
      R"({"slug":"x","display_name":"X","description":"","transport":"http","auth_type":"none","logo_path":"",)"
      R"("config_template":null})"));
  ASSERT_TRUE(null_templ);
  EXPECT_TRUE(null_templ->servers[0].config_template.is_null());
}

TEST(RegistryDocument, RefusesTheWholeDocumentAtItsFirstFault) {
  const std::string no_template =
      R"({"slug":"x","display_name":"X","description":"","transport":"http","auth_type":"none","logo_path":""})";
  const std::string capital_slug =
      R"({"Slug":"x","display_name":"X","description":"","transport":"http","auth_type":"none","logo_path":"","config_template":1})";
  struct Row {
    std::string text;
    std::string message;  // without the position
  } rows[] = {
      {doc(server(R"("rank":4294967296)")), "invalid value: integer `4294967296`, expected u32"},
      {doc(server(R"("rank":-1)")), "invalid value: integer `-1`, expected u32"},
      {doc(server(R"("rank":1.5)")), "invalid type: floating point `1.5`, expected u32"},
      {doc(server(R"("tags":null)")), "invalid type: null, expected a sequence"},
      {doc(server(R"("tags":[1])")), "invalid type: integer `1`, expected a string"},
      {doc(server(R"("slug":"again")")), "duplicate field `slug`"},
      {doc(server(R"("doc_url":null,"doc_url":"x")")), "duplicate field `doc_url`"},
      {doc(no_template), "missing field `config_template`"},
      {doc(capital_slug), "missing field `slug`"},
      {doc(R"(["fs","Files","d","stdio","none"])"), "invalid length 6, expected struct JsonServer with 11 elements"},
      {doc(R"(["fs","Files","d","stdio","none",null,"fs.png"])"),
       "invalid length 7, expected struct JsonServer with 11 elements"},
      {doc(R"(["fs","Files","d","stdio","none",null,"fs.png",null,null,[],{},1])"), "trailing characters"},
      {doc("5"), "invalid type: integer `5`, expected struct JsonServer"},
      {R"({"count":1})", "missing field `servers`"},
      {R"({"servers":[],"servers":[]})", "duplicate field `servers`"},
      {R"({"servers":null})", "invalid type: null, expected a sequence"},
      {"[]", "invalid length 0, expected struct JsonOutput with 1 element"},
      {"[[],[]]", "trailing characters"},
      {R"("servers")", "invalid type: string \"servers\", expected struct JsonOutput"},
      {"{\"servers\":[]}\r\nx", "trailing characters"},
  };
  for (const Row& row : rows) {
    auto r = parse_registry_document(row.text);
    ASSERT_FALSE(r) << row.text;
    EXPECT_EQ(r.error().message, row.message) << row.text;
    EXPECT_TRUE(r.error().has_position()) << row.text;
  }
}

TEST(RegistryDocument, NestingStopsAtTheReadersLimitButNotInSkippedValues) {
  // The document's object, the server list and the record take three levels: a template nested
  // 124 deep reaches 127, one more opens the 128th.
  auto nested = [](int depth) {
    return R"({"servers":[{"slug":"x","display_name":"X","description":"","transport":"http","auth_type":"none",)"
           R"("logo_path":"","config_template":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}]}";
  };
  EXPECT_TRUE(parse_registry_document(nested(124)));
  auto deep = parse_registry_document(nested(125));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");

  auto skipped = parse_registry_document(R"({"health":)" + std::string(500, '[') + std::string(500, ']') +
                                         R"(,"servers":[]})");
  EXPECT_TRUE(skipped) << skipped.error().text();
}

}  // namespace
