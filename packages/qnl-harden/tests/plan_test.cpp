#include <gtest/gtest.h>

#include "qnl_harden/plan.hpp"

using namespace qnl_harden;

namespace {

TEST(HardeningPlan, FirstRelativePathInListOrderIsRefused) {
  struct Row {
    HardeningBuilder builder;
    const char* error;  // nullptr: accepted
  };
  Row rows[] = {
      {HardeningBuilder{}.read_only({"/a"}).read_write({"data"}).executable({"x"}),
       "Invalid configuration: All paths must be absolute: data"},
      {HardeningBuilder{}.executable({"/ok", "bin"}).scratch({"tmp"}), "Invalid configuration: All paths must be absolute: bin"},
      {HardeningBuilder{}.scratch({"tmp"}), "Invalid configuration: All paths must be absolute: tmp"},
      {HardeningBuilder{}.read_only({""}), "Invalid configuration: All paths must be absolute: "},
      {HardeningBuilder{}.read_only({"/usr/lib", "/usr/lib"}).read_write({"/w"}), nullptr},
      {HardeningBuilder{}, nullptr},
  };
  for (const auto& r : rows) {
    auto plan = build_hardening_plan(r.builder.filesystem_rules());
    if (r.error) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(to_string(plan.error()), r.error);
    } else {
      ASSERT_TRUE(plan) << to_string(plan.error());
      EXPECT_EQ(plan->filesystem, r.builder.filesystem_rules());
    }
  }
}

TEST(HardeningPlan, BuilderLeavesUnsetListsEmptyAndSwitchesOn) {
  auto rules = HardeningBuilder{}.read_write({"/w"}).filesystem_rules();
  EXPECT_TRUE(rules.read_only.empty());
  EXPECT_EQ(rules.read_write, PathList{"/w"});
  EXPECT_TRUE(rules.allow_temp);
  EXPECT_TRUE(rules.allow_devices);
}

TEST(HardeningPlan, LinuxBackendReportsFilesystemNotAvailable) {
  auto with_rules = apply_hardening_plan(*build_hardening_plan(FilesystemRules{}));
  ASSERT_TRUE(with_rules);
  EXPECT_EQ(with_rules->debug_string(),
            "HardeningResult { results: [(Filesystem, Skipped(NotAvailable))], platform_details: None }");
  auto without = apply_hardening_plan(*build_hardening_plan(std::nullopt));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->debug_string(), "HardeningResult { results: [], platform_details: None }");
  HardeningResult detailed{{}, PlatformHardeningDetails{WindowsHardeningDetails{{}, true}}};
  EXPECT_EQ(detailed.debug_string(),
            "HardeningResult { results: [], platform_details: Some(Windows(WindowsHardeningDetails { mechanisms: [], "
            "is_elevated: true })) }");
}

}  // namespace
