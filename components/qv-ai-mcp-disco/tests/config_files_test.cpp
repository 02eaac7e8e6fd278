#include "qv_ai_mcp_disco/config_files.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qv_ai_mcp_disco;

TEST(ClientConfigFiles, JsonShapesAndDefaults) {
  auto claude = read_claude_config(
      R"({"mcpServers":{"fs":{"command":"npx","args":["-y","fs"],"env":{"A":"1","A":"2"},"autoApprove":["read"],
          "timeout":5,"unknown":{"deep":[[[{}]]]}},"web":{"type":"sse"},"fs2":{},"fs2":{"command":"later"}},
          "disabledMcpServers":["web","web"],"theme":"dark"})");
  ASSERT_TRUE(claude) << claude.error().text();
  const ClaudeServerEntry& fs = claude->mcp_servers.at("fs");
  EXPECT_EQ(fs.type, TransportType::Stdio);
  EXPECT_EQ(fs.command, "npx");
  EXPECT_EQ(fs.env.at("A"), "2");
  EXPECT_EQ(fs.auto_approve, std::vector<std::string>{"read"});
  EXPECT_EQ(claude->mcp_servers.at("web").type, TransportType::Sse);
  EXPECT_EQ(claude->mcp_servers.at("web").url, "");
  EXPECT_EQ(claude->mcp_servers.at("fs2").command, "later");
  EXPECT_EQ(claude->disabled_mcp_servers, (std::vector<std::string>{"web", "web"}));

  for (std::string_view empty : {"{}", "[]", R"({"MCPServers":{"x":{}}})"}) {
    auto c = read_claude_config(empty);
    ASSERT_TRUE(c) << empty;
    EXPECT_TRUE(c->mcp_servers.empty());
    EXPECT_TRUE(c->disabled_mcp_servers.empty());
  }

  auto gemini = read_gemini_config(R"({"mcpServers":{"a":{"timeout":30000,"trust":null},"b":{}}})");
  ASSERT_TRUE(gemini) << gemini.error().text();
  EXPECT_EQ(gemini->mcp_servers.at("a").timeout, 30000u);
  EXPECT_FALSE(gemini->mcp_servers.at("a").trust);
  EXPECT_FALSE(gemini->mcp_servers.at("b").timeout);

  auto vscode = read_vscode_config(
      R"({"inputs":[],"servers":{"a":{"type":null,"command":null},"b":{"command":"","disabled":true},
          "c":{"type":{"http":null},"url":"u"},"d":[null,null,[],{},null,{}]}})");
  ASSERT_TRUE(vscode) << vscode.error().text();
  EXPECT_FALSE(vscode->servers.at("a").type);
  EXPECT_FALSE(vscode->servers.at("a").command);
  EXPECT_EQ(vscode->servers.at("b").command, "");
  EXPECT_EQ(vscode->servers.at("c").type, TransportType::Http);
  EXPECT_EQ(vscode->servers.at("d"), VscodeServerEntry{});

  // Positional entries.
  auto positional = read_claude_config(R"({"mcpServers":{"p":[]}})");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->mcp_servers.at("p"), ClaudeServerEntry{});
  auto gemini9 = read_gemini_config(R"({"mcpServers":{"p":["http","c",[],{},"u",{},true,7,null]}})");
  ASSERT_TRUE(gemini9) << gemini9.error().text();
  EXPECT_EQ(gemini9->mcp_servers.at("p").timeout, 7u);
  EXPECT_TRUE(gemini9->mcp_servers.at("p").disabled);
}

TEST(ClientConfigFiles, JsonErrorsFailTheWholeFile) {
  enum Format { Claude, Gemini, Vscode };
  struct Row {
    Format format;
    std::string text;
    std::string error;
  } rows[] = {
      {Claude, R"({"mcpServers":{"ok":{"command":"x"},"a":5}})",
       "invalid type: integer `5`, expected struct ServerEntry at line 1 column 41"},
      {Claude, "", "EOF while parsing a value at line 1 column 0"},
      {Claude, "null", "invalid type: null, expected struct ClaudeConfig at line 1 column 4"},
      {Gemini, "true", "invalid type: boolean `true`, expected struct GeminiConfig at line 1 column 4"},
      {Vscode, "1.5", "invalid type: floating point `1.5`, expected struct VscodeConfig at line 1 column 3"},
      {Claude, "{\n  // servers\n}", "key must be a string at line 2 column 3"},
      {Claude, "/* c */ {}", "expected value at line 1 column 1"},
      {Claude, R"({"mcpServers":{},})", "trailing comma at line 1 column 18"},
      {Claude, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {Claude, "{} {}", "trailing characters at line 1 column 4"},
      {Claude, R"({"mcpServers":{},"mcpServers":{}})", "duplicate field `mcpServers` at line 1 column 29"},
      {Claude, R"({"mcpServers":{"a":{"command":null}}})", "invalid type: null, expected a string at line 1 column 34"},
      {Claude, R"({"mcpServers":{"a":{"type":"SSE"}}})",
       "unknown variant `SSE`, expected one of `stdio`, `sse`, `http` at line 1 column 32"},
      {Claude, R"({"mcpServers":{"a":{"type":1}}})", "expected value at line 1 column 28"},
      {Claude, R"({"mcpServers":{"a":{"type":null}}})", "expected value at line 1 column 28"},
      {Claude, R"({"mcpServers":{"a":{"env":{"PORT":8080}}}})",
       "invalid type: integer `8080`, expected a string at line 1 column 38"},
      {Claude, R"({"mcpServers":{"a":{"args":["x",1]}}})", "invalid type: integer `1`, expected a string at line 1 column 33"},
      {Claude, R"({"disabledMcpServers":null})", "invalid type: null, expected a sequence at line 1 column 26"},
      {Claude, R"({"mcpServers":{"a":{"disabled":1}}})", "invalid type: integer `1`, expected a boolean at line 1 column 32"},
      {Claude, R"({"mcpServers":{"a":{"disabled":"true"}}})",
       "invalid type: string \"true\", expected a boolean at line 1 column 37"},
      {Claude, R"({"mcpServers":[]})", "invalid type: sequence, expected a map at line 1 column 14"},
      {Gemini, R"({"mcpServers":{"a":{"timeout":1.5}}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 33"},
      {Gemini, R"({"mcpServers":{"a":{"timeout":1e3}}})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 33"},
      {Gemini, R"({"mcpServers":{"a":{"timeout":-1}}})", "invalid value: integer `-1`, expected u64 at line 1 column 32"},
      {Gemini, R"({"mcpServers":{"a":{"timeout":"30"}}})", "invalid type: string \"30\", expected u64 at line 1 column 34"},
      {Gemini, R"({"mcpServers":{"a":["stdio","c",[],{},"u",{},false,1]}})",
       "invalid length 8, expected struct ServerEntry with 9 elements at line 1 column 53"},
      {Vscode, R"({"servers":{"a":["stdio","c"]}})",
       "invalid length 4, expected struct ServerEntry with 6 elements at line 1 column 29"},
      {Vscode, R"({"servers":{"a":[null,null,[],{},null,{},1]}})", "trailing characters at line 1 column 42"},
  };
  for (const Row& row : rows) {
    std::string error;
    if (row.format == Claude) error = read_claude_config(row.text).error().text();
    if (row.format == Gemini) error = read_gemini_config(row.text).error().text();
    if (row.format == Vscode) error = read_vscode_config(row.text).error().text();
    EXPECT_EQ(error, row.error) << row.text;
  }
}

TEST(ClientConfigFiles, CodexReadsOnlyItsServerTable) {
  auto full = read_codex_config(
      "\xEF\xBB\xBFmodel = \"o3\"\nstarted = 2024-01-01T00:00:00Z\n[profiles.x.mcp_servers.nested]\ncommand = 1\n"
      "[mcp_servers.fs]\ncommand = \"npx\"\nargs = [\"-y\", \"fs\"]\nenv = { A = \"1\" }\nurl = \"ignored\"\n"
      "[mcp_servers.off]\ncommand = \"\"\ndisabled = true\n[mcp_servers.off.extra]\nx = [[1]]\n"
      "[mcp_servers.arr]\n");
  EXPECT_FALSE(full) << "a server table without command";
  EXPECT_TRUE(full.error().text().ends_with("missing field `command`\n")) << full.error().text();

  auto ok = read_codex_config(
      "model = \"o3\"\n[mcp_servers.fs]\ncommand = \"npx\"\nargs = [\"-y\", \"fs\"]\nenv = { A = \"1\" }\n"
      "[mcp_servers.off]\ncommand = \"\"\ndisabled = true\nwhen = 2024-01-01\n");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->mcp_servers.at("fs"), (CodexServerEntry{"npx", {"-y", "fs"}, {{"A", "1"}}, false}));
  EXPECT_TRUE(ok->mcp_servers.at("off").disabled);

  auto positional = read_codex_config("mcp_servers = { p = [\"npx\", [\"-y\", \"pkg\"], {}, false, \"fifth\"] }\n");
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(positional->mcp_servers.at("p"), (CodexServerEntry{"npx", {"-y", "pkg"}, {}, false}));

  auto env_datetime = read_codex_config("[mcp_servers.a]\ncommand = \"x\"\nenv = 1979-05-27T07:32:00Z\n");
  ASSERT_TRUE(env_datetime) << env_datetime.error().text();
  EXPECT_EQ(env_datetime->mcp_servers.at("a").env.at("$__toml_private_datetime"), "1979-05-27T07:32:00Z");

  for (std::string_view empty : {"", "\xEF\xBB\xBF", "[other]\nx = 1\n", "[mcp_servers]\n", "MCP_SERVERS = 1\n",
                                 "[mcp-servers.a]\nurl = \"u\"\n"}) {
    auto c = read_codex_config(empty);
    ASSERT_TRUE(c) << empty << c.error().text();
    EXPECT_TRUE(c->mcp_servers.empty()) << empty;
  }
}

TEST(ClientConfigFiles, CodexErrorsNameTheLineAndTheFault) {
  auto layout = read_codex_config("[mcp_servers.a]\ncommand = 1979-05-27T07:32:00Z\n");
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().text(),
            "TOML parse error at line 2, column 11\n"
            "  |\n"
            "2 | command = 1979-05-27T07:32:00Z\n"
            "  |           ^^^^^^^^^^^^^^^^^^^^\n"
            "invalid type: map, expected a string\n");

  struct Row {
    std::string text;
    std::string message;
  } rows[] = {
      {"[mcp_servers.a]\nurl = \"u\"\n", "missing field `command`"},
      {"[mcp_servers.a]\nCommand = \"x\"\n", "missing field `command`"},
      {"[mcp_servers.a]\ncommand = \"x\"\ndisabled = \"true\"\n", "invalid type: string \"true\", expected a boolean"},
      {"[mcp_servers.a]\ncommand = \"x\"\ndisabled = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"[mcp_servers.a]\ncommand = \"x\"\nargs = \"run\"\n", "invalid type: string \"run\", expected a sequence"},
      {"[mcp_servers.a]\ncommand = \"x\"\nargs = [\"a\", 1]\n", "invalid type: integer `1`, expected a string"},
      {"[mcp_servers.a]\nargs = 5\n", "invalid type: integer `5`, expected a sequence"},
      {"[mcp_servers.a]\ncommand = \"x\"\nenv = { PORT = 8080 }\n", "invalid type: integer `8080`, expected a string"},
      {"mcp_servers = { a = [] }\n", "invalid length 0, expected struct ServerEntry with 4 elements"},
      {"[[mcp_servers]]\ncommand = \"x\"\n", "invalid type: sequence, expected a map"},
      {"mcp_servers = { a = \"npx\" }\n", "invalid type: string \"npx\", expected struct ServerEntry"},
      {"mcp_servers = { a = 1979-05-27 }\n", "missing field `command`"},
      {"mcp_servers = 1979-05-27\n", "invalid type: string \"1979-05-27\", expected struct ServerEntry"},
      {"[mcp_servers.a]\ncommand = \"x\"\nargs = 1979-05-27\n", "invalid type: map, expected a sequence"},
      {"[mcp_servers.a]\ncommand = \"x\"\ndisabled = 07:32:00\n", "invalid type: map, expected a boolean"},
  };
  for (const Row& row : rows) {
    auto r = read_codex_config(row.text);
    ASSERT_FALSE(r) << row.text;
    EXPECT_EQ(r.error().message, row.message) << row.text;
    EXPECT_TRUE(r.error().text().starts_with("TOML parse error at line ")) << r.error().text();
  }

  auto syntax = read_codex_config("[mcp_servers.a\n");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().text().starts_with("TOML parse error at line 1, column")) << syntax.error().text();
}

}  // namespace
