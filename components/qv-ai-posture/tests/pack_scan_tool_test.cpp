// The developer tool: a pack manifest in, one scan of this host out as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qnl_platform_testing/command_output.hpp"
#include "qnl_platform_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PackScanTool, ListsTheInstalledAgent) {
  const std::string tool = TARNU_BINARY_DIR + "/tests/tools/pack-scan/pack-scan";
  if (!fs::exists(tool)) GTEST_SKIP() << "pack-scan not built";
  qnl_platform_testing::TempDir t("pack-scan-tool");
  fs::create_directories(t.path() / "agents/acme/bin");
  fs::copy_file("/bin/bash", t.path() / "agents/acme/bin/acme-cli");
  const fs::path pack = t.path() / "pack.toml";
  std::ofstream(pack) << "[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"Acme\"\n"
                         "schema_version = \"1\"\nversion = \"1\"\n"
                         "[[rule_sets]]\nid = \"paths\"\nkind = \"path_patterns\"\nsource = \"\"\"\n"
                         "[[path_pattern_rules]]\nid = \"acme-cli\"\nseverity = \"low\"\n"
                         "condition = { PathIn = [\""
                      << (t.path() / "agents").string()
                      << "/**/acme-cli\"] }\n\"\"\"\n"
                         "[[entity_definitions]]\nid = \"0b0c0d0e-0f10-1112-1314-15161718191a\"\ntitle = \"Acme CLI\"\n"
                         "cae_id_template = \"cae:0.1:agent:acme:acme-cli\"\ndirect_action = \"allow_and_emit\"\n"
                         "ancestry_action = \"allow\"\n"
                         "composition = { type = \"any\", signals = [\"path:acme-cli\"] }\n";
  auto out = qnl_platform_testing::command_output("TARNU_LOG=off " + tool + " --pack '" + pack.string() + "' 2>&1");
  for (std::string path = (t.path() / "agents/acme/bin/acme-cli").string();
       std::string_view want : {std::string_view(R"("source": "pack")"), std::string_view(R"("vendor": "acme")"),
                                std::string_view(R"("category": "cli_tool")"), std::string_view(path),
                                std::string_view(R"("error_count": 0)")}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
}

}  // namespace
