#include <gtest/gtest.h>

#include <string>

#include "qv_ai_c2/mcp_server_config.hpp"

using qv_ai_c2::McpServerConfig;
using qv_ai_c2::McpServerConfigListResponse;

namespace {

TEST(McpServerConfig, ReadsEveryFieldAndDefaultsTheAbsentOnes) {
  auto full = qnl_wire::from_json<McpServerConfig>(
      R"({"name":"fs","transport_type":"stdio","url":null,"headers":{"a":"1","a":"2"},"command":"npx",
          "args":["-y","srv"],"env":{"K":"V"},"oauth":true,"extra":{"deep":[1,{"x":2}]}})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->name, "fs");
  EXPECT_EQ(full->url, std::nullopt);
  EXPECT_EQ(full->headers.at("a"), "2");
  EXPECT_EQ(full->command, "npx");
  EXPECT_EQ(full->args, (std::vector<std::string>{"-y", "srv"}));
  EXPECT_EQ(full->env.at("K"), "V");
  EXPECT_TRUE(full->oauth);

  auto minimal = qnl_wire::from_json<McpServerConfig>(R"({"name":"x","transport_type":"Some-Word"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (McpServerConfig{.name = "x", .transport_type = "Some-Word"}));

  auto array = qnl_wire::from_json<McpServerConfig>(R"(["x","sse"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (McpServerConfig{.name = "x", .transport_type = "sse"}));
}

TEST(McpServerConfig, RefusesWhatTheCloudMustNotSend) {
  struct Row {
    const char* json;
    const char* error;
  };
  const Row rows[] = {
      {R"({"transport_type":"stdio"})", "missing field `name` at line 1 column 26"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name":"x"})", "missing field `transport_type` at line 1 column 12"},
      {R"({"name":"x","transport_type":"stdio","headers":null})",
       "invalid type: null, expected a map at line 1 column 51"},
      {R"({"name":"x","transport_type":"stdio","env":{"K":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 49"},
      {R"({"name":"x","name":"y","transport_type":"stdio"})", "duplicate field `name` at line 1 column 18"},
      {R"(["x"])", "invalid length 1, expected struct McpServerConfig with 8 elements at line 1 column 5"},
      {R"("x")", "invalid type: string \"x\", expected struct McpServerConfig at line 1 column 3"},
  };
  for (const auto& row : rows) {
    auto r = qnl_wire::from_json<McpServerConfig>(row.json);
    ASSERT_FALSE(r) << row.json;
    EXPECT_EQ(r.error().text(), row.error) << row.json;
  }
}

TEST(McpServerConfigListResponse, ReadsTheListAsOneDocument) {
  auto empty = qnl_wire::from_json<McpServerConfigListResponse>(R"({"servers":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->servers.empty());

  auto missing = qnl_wire::from_json<McpServerConfigListResponse>("{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "missing field `servers` at line 1 column 2");

  auto trailing = qnl_wire::from_json<McpServerConfigListResponse>(R"({"servers":[]} {})");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 16");

  auto bad_element = qnl_wire::from_json<McpServerConfigListResponse>(R"({"servers":[{"name":"a"}]})");
  EXPECT_FALSE(bad_element);
}

}  // namespace
