// The exec-signals policy of the service's start-up, from the pack store in a temporary folder.

#include <gtest/gtest.h>

#include "authenticator/http/exec_policy.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_pack_store/pack_store.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qv_ai_core/exec_policy.hpp"

namespace {

using namespace authenticator;
namespace fs = std::filesystem;

std::string pack(std::string_view title, int path_sets) {
  std::string out = "[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"" + std::string(title) +
                    "\"\nschema_version = \"1\"\nversion = \"1\"\n";
  for (int i = 0; i < path_sets; ++i) {
    const std::string id = std::string(title) + "-" + std::to_string(i);
    out += "\n[[rule_sets]]\nid = \"" + id + "\"\nkind = \"path_patterns\"\nsource = \"\"\"\n[[path_pattern_rules]]\nid = \"" +
           id + "\"\nseverity = \"high\"\ncondition = { PathIn = [\"**/" + id + "\"] }\n\"\"\"\n";
  }
  return out;
}

class StartupPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_utils::LogCapture::install("authenticator=debug");
    proxy_utils::LogCapture::clear();
  }
  ExecSignalsPolicy load(const fs::path& path) { return rt.block_on(load_exec_signals_policy(path)); }
  std::size_t logged(const std::string& text) { return proxy_utils::LogCapture::lines(text).size(); }

  qnl_platform_testing::TempDir dir{"exec-policy"};
  qnl_runtime::Runtime rt{2};
};

TEST_F(StartupPolicy, MissingFolderGivesNeitherStoreNorPolicy) {
  const fs::path path = dir.path() / "absent" / "packs.db";
  ExecSignalsPolicy got = load(path);
  EXPECT_EQ(got.pack_store, nullptr);
  EXPECT_EQ(got.policy, nullptr);
  EXPECT_FALSE(fs::exists(path.parent_path()));
  EXPECT_EQ(logged("WARN authenticator::http::state: Failed to open exec-signals pack store error="), 1u);
  EXPECT_EQ(logged("path=" + path.string()), 1u);
}

TEST_F(StartupPolicy, EmptyStoreGivesTheStoreAndNoPolicy) {
  const fs::path path = dir.path() / "packs.db";
  ExecSignalsPolicy got = load(path);
  EXPECT_NE(got.pack_store, nullptr);
  EXPECT_EQ(got.policy, nullptr);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(logged("DEBUG authenticator::http::state: No active packs in store yet error=no active packs in store path=" +
                   path.string()),
            1u);
}

// Path-pattern layers first, one per rule set in pack order, then ancestry and hash; no YARA
// layer without YARA rules.
TEST_F(StartupPolicy, ActivePacksGiveAPolicy) {
  const fs::path path = dir.path() / "packs.db";
  {
    auto store = rt.block_on(qnl_pack_store::open_pack_store(path));
    ASSERT_TRUE(store) << store.error().report();
    ASSERT_TRUE(rt.block_on((*store)->store_pack("a", pack("a", 2), "1", "test")));
    ASSERT_TRUE(rt.block_on((*store)->store_pack("b", pack("b", 1), "1", "test")));
  }
  ExecSignalsPolicy got = load(path);
  ASSERT_NE(got.pack_store, nullptr);
  ASSERT_NE(got.policy, nullptr) << ::testing::PrintToString(proxy_utils::LogCapture::lines());
  EXPECT_EQ(logged("INFO authenticator::http::state: Exec-signals policy loaded from pack store path=" + path.string()), 1u);

  std::vector<std::string> names;
  for (const auto& l : got.policy->engine().layers()) names.emplace_back(l->name());
  EXPECT_EQ(names, (std::vector<std::string>{"PathPatternLayer", "PathPatternLayer", "PathPatternLayer", "AncestryLayer",
                                             "HashLayer"}));
  EXPECT_EQ(got.policy->engine().binary_read_cap(), 52'428'800u);
  EXPECT_FALSE(got.policy->engine().l1_cache());
  EXPECT_FALSE(got.policy->engine().l2_client());

  // The rules are the packs': a file named after one of them is reported, another is not.
  using qnl_posture_evidence::RecordedExecDecision;
  EXPECT_EQ(rt.block_on(got.policy->evaluate_exec(dir.path() / "b-0", {})).decision, RecordedExecDecision::AllowAndEmit);
  EXPECT_EQ(rt.block_on(got.policy->evaluate_exec(dir.path() / "c-0", {})).decision, RecordedExecDecision::Allow);
}

}  // namespace
