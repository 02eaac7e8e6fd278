#include <gtest/gtest.h>

#include "qnl_harden/plan.hpp"
#include "qnl_harden/platform_details.hpp"

using namespace qnl_harden;

namespace {

TEST(PlatformHardeningDetails, DiagnosticForms) {
  WindowsHardeningDetails none{{}, false};
  EXPECT_EQ(none.debug_string(), "WindowsHardeningDetails { mechanisms: [], is_elevated: false }");
  EXPECT_EQ(none.debug_string(true),
            "WindowsHardeningDetails {\n"
            "    mechanisms: [],\n"
            "    is_elevated: false,\n"
            "}");
  WindowsHardeningDetails landlock{{HardeningMechanism::Landlock}, true};
  EXPECT_EQ(PlatformHardeningDetails{landlock}.debug_string(),
            "Windows(WindowsHardeningDetails { mechanisms: [Landlock], is_elevated: true })");
  EXPECT_EQ(PlatformHardeningDetails{}.debug_string(), "Unknown");
  EXPECT_EQ(PlatformHardeningDetails{}.debug_string(true), "Unknown");
  HardeningResult r;
  r.platform_details = PlatformHardeningDetails{};
  EXPECT_EQ(r.debug_string(), "HardeningResult { results: [], platform_details: Some(Unknown) }");
}

}  // namespace
