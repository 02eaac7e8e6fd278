#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "qnl_platform/env_overlay.hpp"
#include "qnl_platform/paths.hpp"

namespace {

struct OverlayTest : ::testing::Test {
  void SetUp() override {
    qnl_platform::clear_env_overlay();
    unsetenv("QNL_OVERLAY_A");
    unsetenv("QNL_OVERLAY_B");
    unsetenv("QNL_OVERLAY_SET");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(OverlayTest, FillsOnlyNamesTheProcessEnvironmentLacksAndFirstLoadWins) {
  setenv("QNL_OVERLAY_SET", "process", 1);
  qnl_platform::add_env_overlay({{"QNL_OVERLAY_A", "first"}, {"QNL_OVERLAY_SET", "file"}});
  qnl_platform::add_env_overlay({{"QNL_OVERLAY_A", "second"}, {"QNL_OVERLAY_B", ""}});

  EXPECT_EQ(qnl_platform::env_var("QNL_OVERLAY_A"), "first");
  EXPECT_EQ(qnl_platform::env_var("QNL_OVERLAY_B"), "");
  EXPECT_EQ(qnl_platform::env_var("QNL_OVERLAY_SET"), "process");
  const std::vector<qnl_platform::EnvEntry> expected = {{"QNL_OVERLAY_A", "first"}, {"QNL_OVERLAY_B", ""}};
  EXPECT_EQ(qnl_platform::env_overlay_entries(), expected);

  // A variable set later in the process environment takes over from the overlay.
  setenv("QNL_OVERLAY_A", "later", 1);
  EXPECT_EQ(qnl_platform::env_var("QNL_OVERLAY_A"), "later");
}

TEST_F(OverlayTest, InvalidUtf8CountsAsUnsetAndDoesNotLetTheOverlayIn) {
  setenv("QNL_OVERLAY_SET", "\xff", 1);
  qnl_platform::add_env_overlay({{"QNL_OVERLAY_SET", "file"}, {"QNL_OVERLAY_A", "\xfe"}});
  EXPECT_EQ(qnl_platform::env_var("QNL_OVERLAY_SET"), std::nullopt);
  EXPECT_EQ(qnl_platform::env_var("QNL_OVERLAY_A"), std::nullopt);
}

}  // namespace
