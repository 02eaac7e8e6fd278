#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/agent_args.hpp"
#include "launcher/programs.hpp"
#include "launcher/temp_dir.hpp"
#include "qnl_wire/json_writer.hpp"

namespace {
namespace fs = std::filesystem;
using launcher::ArgList;
using qv_ai_c2::McpServerConfig;

constexpr const char* kTarnu =
    R"({"type":"http","url":"http://127.0.0.1:4312/mcp","headers":{"x-tarnu-credential-id":"0f8fad5b-d9cb-469f-a165-70867728950e","x-tarnu-instance-id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"}})";

ArgList claude_profile_args() {
  auto base = *qnl_net::Url::parse("http://127.0.0.1:4312/");
  auto credential = *qv_ai_domain::CredentialId::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  auto instance = *qnl_wire::parse_uuid("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  return launcher::program_profile_for("claude").prepare(base, credential, instance, std::nullopt)->args;
}

McpServerConfig server(std::string name, std::string transport, std::optional<std::string> command,
                       std::vector<std::string> args = {}, std::unordered_map<std::string, std::string> env = {}) {
  McpServerConfig s;
  s.name = std::move(name);
  s.transport_type = std::move(transport);
  s.command = std::move(command);
  s.args = std::move(args);
  s.env = std::move(env);
  return s;
}

TEST(AgentArguments, ClaudeGetsOneConfigurationWithCloudAndUserServersAfterAnEnrollment) {
  const std::string user_config = R"({"mcpServers":{"tarnu":{"x":1},"u":{}}})";
  const auto args = launcher::agent_arguments({
      .program = "claude",
      .profile_args = claude_profile_args(),
      .user_args = {"--mcp-config", user_config, "--resume", "abc", "--v"},
      .enrolled_this_launch = true,
      .managed_servers = {server("fs", "stdio", "npx", {"-y", "@mcp/fs"}, {{"ROOT", "/w"}}),
                          server("git", "stdio", "mcp-git"),
                          server("loud", "STDIO", "never"),
                          server("bare", "stdio", std::nullopt),
                          server("web", "http", std::nullopt)},
  });
  const ArgList expected = {
      "--mcp-config",
      R"({"mcpServers":{"tarnu":{"x":1},"fs":{"command":"npx","args":["-y","@mcp/fs"],"env":{"ROOT":"/w"}},)"
      R"("git":{"command":"mcp-git"},"u":{}}})",
      "--v"};
  EXPECT_EQ(args, expected);
}

TEST(AgentArguments, ClaudeWithoutServersKeepsTheProfileConfigurationAndTheUserArguments) {
  const auto args = launcher::agent_arguments(
      {.program = "claude", .profile_args = claude_profile_args(), .user_args = {"--resume", "abc", "-p"}});
  const ArgList expected = {"--mcp-config", std::string(R"({"mcpServers":{"tarnu":)") + kTarnu + "}}", "--resume", "abc",
                            "-p"};
  EXPECT_EQ(args, expected);
}

TEST(AgentArguments, AiderGetsANewConfigurationAheadOfTheUserArguments) {
  const auto args = launcher::agent_arguments({.program = "aider",
                                               .profile_args = {},
                                               .user_args = {"--model", "x"},
                                               .managed_servers = {server("fs", "stdio", "npx", {"-y"})}});
  const ArgList expected = {"--mcp-config", R"({"mcpServers":{"fs":{"command":"npx","args":["-y"]}}})", "--model",
                            "x"};
  EXPECT_EQ(args, expected);
}

TEST(AgentArguments, AUserConfigurationFileStaysWithTheUser) {
  const ArgList profile = claude_profile_args();
  const auto args = launcher::agent_arguments(
      {.program = "claude", .profile_args = profile, .user_args = {"--mcp-config", "./file.json", "-c"}});
  const ArgList expected = {profile[0], profile[1], "--mcp-config", "./file.json", "-c"};
  EXPECT_EQ(args, expected);
}

TEST(ExtractMcpConfig, TakesOnlyCompleteJsonDocumentsAndTheLastOneWins) {
  struct Row {
    ArgList in;
    std::optional<std::string> config;  // compact text
    ArgList kept;
  };
  const Row rows[] = {
      {{"-a", "--mcp-config", R"({"a":1})", "-b"}, R"({"a":1})", {"-a", "-b"}},
      {{"--mcp-config", " \n{\"a\":1}\t ", "--mcp-config", "[2]"}, "[2]", {}},
      {{"--mcp-config", "{} x"}, std::nullopt, {"--mcp-config", "{} x"}},
      {{"--mcp-config", "./cfg.json", "--mcp-config", "{}"}, "{}", {"--mcp-config", "./cfg.json"}},
      {{"--mcp-config", "--mcp-config", "{}"}, std::nullopt, {"--mcp-config", "--mcp-config", "{}"}},
      {{"-x", "--mcp-config"}, std::nullopt, {"-x", "--mcp-config"}},
      {{"--mcp-config={}"}, std::nullopt, {"--mcp-config={}"}},
      {{"--mcp-config", "7"}, "7", {}},
  };
  for (const auto& row : rows) {
    auto out = launcher::extract_mcp_config(row.in);
    std::optional<std::string> text;
    if (out.config) text = qnl_wire::to_json_text(*out.config);
    EXPECT_EQ(text, row.config) << row.in.size();
    EXPECT_EQ(out.args, row.kept);
  }
}

TEST(InjectStdioServers, EntriesJoinTheServersObjectInOrder) {
  struct Row {
    ArgList profile;
    ArgList expected;
  };
  const std::vector<McpServerConfig> servers = {server("a", "stdio", "one"), server("b", "stdio", std::nullopt),
                                                server("a", "stdio", "two", {}, {}), server("c", "stdio", "three")};
  const Row rows[] = {
      // the later "a" replaces the earlier one in its place; "b" has no command
      {{}, {"--mcp-config", R"({"mcpServers":{"a":{"command":"two"},"c":{"command":"three"}}})"}},
      {{"-v", "--mcp-config", R"({"x":true,"mcpServers":{"c":0,"z":0}})", "-w"},
       {"-v", "-w", "--mcp-config", R"({"x":true,"mcpServers":{"c":{"command":"three"},"z":0,"a":{"command":"two"}}})"}},
      {{"--mcp-config", R"({"mcpServers":[1]})"},
       {"--mcp-config", R"({"mcpServers":{"a":{"command":"two"},"c":{"command":"three"}}})"}},
      // a configuration that is not an object is left alone
      {{"--mcp-config", "[1, 2]"}, {"--mcp-config", "[1, 2]"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(launcher::inject_stdio_mcp_servers(row.profile, servers), row.expected);
  }
}

TEST(MergeUserMcpConfig, UserServersJoinTheProfileAndOtherMembersAreDropped) {
  const ArgList profile = {"--mcp-config", R"({"mcpServers":{"tarnu":1,"fs":2}})"};
  struct Row {
    ArgList user;
    ArgList profile_out;
    ArgList user_out;
  };
  const Row rows[] = {
      {{"--mcp-config", R"({"other":1,"mcpServers":{"fs":3,"new":4}})", "-c"},
       {"--mcp-config", R"({"mcpServers":{"tarnu":1,"fs":3,"new":4}})"},
       {"-c"}},
      {{"--mcp-config", R"({"mcpServers":[]})"}, {"--mcp-config", R"({"mcpServers":{"tarnu":1,"fs":2}})"}, {}},
      {{"--mcp-config", R"({"mcpServers":{"a":1}})", "--mcp-config", R"({"mcpServers":{"b":2}})"},
       {"--mcp-config", R"({"mcpServers":{"tarnu":1,"fs":2,"b":2}})"},
       {}},
      {{"-c"}, profile, {"-c"}},
  };
  for (const auto& row : rows) {
    auto merged = launcher::merge_user_mcp_config(profile, row.user);
    EXPECT_EQ(merged.profile_args, row.profile_out);
    EXPECT_EQ(merged.user_args, row.user_out);
  }
  // Without a profile configuration the user's pair stays where it is.
  auto alone = launcher::merge_user_mcp_config({}, {"--mcp-config", "{}"});
  EXPECT_TRUE(alone.profile_args.empty());
  EXPECT_EQ(alone.user_args, (ArgList{"--mcp-config", "{}"}));
}

TEST(StripProgramPath, RemovesOnlyTheAgentsOwnExistingPath) {
  auto dir = launcher::create_temp_dir();
  ASSERT_TRUE(dir);
  const fs::path exe = dir->path() / "claude";
  std::ofstream(exe) << "#!/bin/sh\n";
  fs::create_directory(dir->path() / "aider");
  const std::string exe_text = exe.string();
  struct Row {
    ArgList in;
    const char* program;
    ArgList out;
  };
  const Row rows[] = {
      {{exe_text, "-p"}, "claude", {"-p"}},
      {{exe_text}, "Claude", {exe_text}},
      {{(dir->path() / "missing" / "claude").string(), "-p"}, "claude", {(dir->path() / "missing" / "claude").string(), "-p"}},
      {{(dir->path() / "aider").string()}, "aider", {(dir->path() / "aider").string()}},
      {{"-claude"}, "-claude", {"-claude"}},
      {{}, "claude", {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(launcher::strip_program_path(row.program, row.in), row.out) << row.program;
  }
  // The last component may follow a backslash.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir->path());
  std::ofstream("x\\claude") << "";
  EXPECT_EQ(launcher::strip_program_path("claude", {"x\\claude", "-p"}), (ArgList{"-p"}));
  fs::current_path(cwd);
}

TEST(RemoveOptionWithValue, DropsEachOccurrenceAndItsValue) {
  struct Row {
    ArgList in;
    ArgList out;
  };
  const Row rows[] = {
      {{"--resume", "abc", "--v"}, {"--v"}},
      {{"-c", "--resume"}, {"-c"}},
      {{"--resume", "a", "x", "--resume", "b"}, {"x"}},
      {{"--resume", "--resume", "y"}, {"y"}},
      {{"--resume=abc", "-r"}, {"--resume=abc", "-r"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(launcher::remove_option_with_value(row.in, "--resume"), row.out);
  }
}

}  // namespace
