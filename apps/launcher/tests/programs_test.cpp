#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "launcher/launcher.hpp"

namespace {
namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kCredential = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kInstance = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kKey = "0f8fad5b-d9cb-469f-a165-70867728950e:7c9e6679-7425-40de-944b-e07fc1f90ae7";

struct Identity {
  qnl_net::Url base = *qnl_net::Url::parse("http://127.0.0.1:4312/");
  qv_ai_domain::CredentialId credential = *qv_ai_domain::CredentialId::parse(kCredential);
  qnl_wire::Uuid instance = *qnl_wire::parse_uuid(kInstance);
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ProgramProfiles, AreChosenByTheExactProgramName) {
  const std::pair<const char*, const char*> rows[] = {
      {"aider", "aider"},     {"claude", "claude"},           {"crush", "crush"},
      {"Claude", "default"},  {"/usr/bin/claude", "default"}, {"claude.exe", "default"},
      {"CRUSH", "default"},   {"", "default"},                {"codex", "default"},
  };
  for (const auto& [program, profile] : rows) {
    EXPECT_EQ(launcher::program_profile_for(program).name(), profile) << program;
  }
}

TEST(ProgramProfiles, ProviderKeyJoinsTheTwoIdsWithOneColon) {
  const Identity id;
  const std::string key = launcher::provider_key(id.credential, id.instance);
  EXPECT_EQ(key, kKey);
  EXPECT_EQ(key.size(), 73u);
}

TEST(ProgramProfiles, EnvironmentAndArgumentsOfEachProfile) {
  const Identity id;
  const std::string headers = std::string("x-tarnu-credential-id: ") + kCredential + "\nx-tarnu-instance-id: " + kInstance;
  const std::string claude_json =
      std::string(R"({"mcpServers":{"tarnu":{"type":"http","url":"http://127.0.0.1:4312/mcp","headers":{)") +
      R"("x-tarnu-credential-id":")" + kCredential + R"(","x-tarnu-instance-id":")" + kInstance + R"("}}}})";
  struct Row {
    const char* program;
    std::optional<std::string> project;
    Env env;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"aider",
       std::nullopt,
       {{"AIDER_OPENAI_API_BASE", "http://127.0.0.1:4312/openai/v1"},
        {"AIDER_MODEL", "openai/gpt-4.1"},
        {"AIDER_OPENAI_API_KEY", kKey}},
       {}},
      {"claude",
       std::nullopt,
       {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:4312/anthropic/"}, {"ANTHROPIC_CUSTOM_HEADERS", headers}},
       {"--mcp-config", claude_json}},
      {"claude",
       "proj-1",
       {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:4312/anthropic/"},
        {"ANTHROPIC_CUSTOM_HEADERS", headers + "\nx-tarnu-project: proj-1"}},
       {"--mcp-config", claude_json}},
      {"/usr/bin/claude",
       "ignored",
       {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:4312/anthropic/"},
        {"OPENAI_BASE_URL", "http://127.0.0.1:4312/openai/"},
        {"ANTHROPIC_API_KEY", kKey},
        {"OPENAI_API_KEY", kKey}},
       {}},
  };
  for (const auto& row : rows) {
    auto p = launcher::program_profile_for(row.program).prepare(id.base, id.credential, id.instance, row.project);
    ASSERT_TRUE(p) << row.program;
    EXPECT_EQ(p->env, row.env) << row.program;
    EXPECT_EQ(p->args, row.args) << row.program;
    EXPECT_TRUE(p->env_remove.empty());
    EXPECT_FALSE(p->working_dir);
    EXPECT_FALSE(p->temp_dir());
  }
}

TEST(CrushProviderFile, MatchesTheGoldenFileByteForByte) {
  const Identity id;
  auto prepared = launcher::prepare_crush(id.base, id.credential, id.instance, "schemas.example.test");
  ASSERT_TRUE(prepared) << prepared.error().report();
  ASSERT_TRUE(prepared->temp_dir());
  const fs::path dir = prepared->temp_dir()->path();
  EXPECT_EQ(prepared->working_dir, dir);
  EXPECT_TRUE(prepared->env.empty());
  EXPECT_TRUE(prepared->args.empty());
  EXPECT_EQ(mode_of(dir), 0700u);

  const fs::path file = dir / "crush.json";
  const std::string text = read_file(file);
  EXPECT_EQ(text, read_file(fs::path(TARNU_TEST_DATA) / "crush.json"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  for (const char* number : {": 15.0,", ": 0.125,", ": 200000,"}) {
    EXPECT_NE(text.find(number), std::string::npos) << number;
  }
  const std::string check = "python3 -m json.tool '" + file.string() + "' > /dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0);

  prepared = qnl_error::fail("released");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir));
}

TEST(CrushProviderFile, EachLaunchGetsItsOwnFolderWithTheBuiltInSchemaHost) {
  const Identity id;
  const auto& crush = launcher::program_profile_for("crush");
  auto first = crush.prepare(id.base, id.credential, id.instance, std::nullopt);
  auto second = crush.prepare(id.base, id.credential, id.instance, std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->temp_dir()->path(), second->temp_dir()->path());
  const std::string text = read_file(*first->working_dir / "crush.json");
  const std::string schema = "\"$schema\": \"https://" + std::string(launcher::default_crush_schema_host()) + "/crush.json\"";
  EXPECT_EQ(text.find(schema), 4u) << text;
}

TEST(CrushProviderFile, AFolderThatCannotBeMadeFailsWithTheSystemError) {
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const fs::path missing = fs::temp_directory_path() / "tarnu-launcher-test-missing" / "deeper";
  setenv("TMPDIR", missing.c_str(), 1);
  const Identity id;
  auto prepared = launcher::program_profile_for("crush").prepare(id.base, id.credential, id.instance, std::nullopt);
  if (saved) {
    setenv("TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().alternate(), "failed to create temp directory: No such file or directory (os error 2)");
}

TEST(PreparedProgramDeathTest, TheTemporaryFolderIsSetAtMostOnce) {
  // The dying child cannot clean up: its folders go into one that this process removes.
  auto base = launcher::create_temp_dir();
  ASSERT_TRUE(base);
  EXPECT_DEATH(
      {
        setenv("TMPDIR", base->path().c_str(), 1);
        launcher::PreparedProgram p;
        p.temp_dir(*launcher::create_temp_dir());
        p.temp_dir(*launcher::create_temp_dir());
      },
      "temp_dir set twice");
}

}  // namespace
