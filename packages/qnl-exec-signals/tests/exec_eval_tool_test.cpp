#include <gtest/gtest.h>

#include "support.hpp"

using namespace exec_test;

namespace {

std::string output_of(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// The developer tool over a small executable: path-pattern and hash layers, the policy-query
// and pre-exec forms.
TEST(ExecEvalTool, EvaluatesOneExecutable) {
  const std::string tool = TARNU_BINARY_DIR "/tests/tools/exec-eval/exec-eval";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "exec-eval not built";
  TempDir dir;
  auto exe = dir.write("curl", "#!/bin/sh\n");
  auto rules = dir.write("pp.toml", "[[path_pattern_rules]]\nid = \"c\"\nseverity = \"high\"\n"
                                    "condition = { PathIn = [\"**/curl\"] }\n");
  const std::string hex = first_word_of("sha256sum '" + exe.string() + "'");
  auto out = output_of(tool + " --path-rules '" + rules.string() + "' '" + exe.string() + "' -- -c curl 2>/dev/null");
  EXPECT_NE(out.find("\"decision\": \"allow_and_emit\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"path:c\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"binary_sha256\": \"" + hex + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"layers_ran\": \"PATH_PATTERN | HASH\""), std::string::npos) << out;

  auto late = output_of(tool + " --pre-exec --deadline-us 0 '" + exe.string() + "' 2>&1");
  EXPECT_NE(late.find("Skipping layer — deadline budget exhausted layer=\"HashLayer\" remaining_ms=0 cost_ms=2"),
            std::string::npos)
      << late;
  EXPECT_NE(late.find("\"reason\": \"deadline_budget\""), std::string::npos) << late;
}

}  // namespace
