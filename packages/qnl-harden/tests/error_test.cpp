#include <gtest/gtest.h>

#include "qnl_harden/error.hpp"

using namespace qnl_harden;
using V = HardeningErrorVariant;

namespace {

TEST(HardeningError, EveryVariantDisplaysItsText) {
  struct Row {
    HardeningError error;
    const char* display;
    const char* diagnostic;
  };
  const Row rows[] = {
      {HardeningError(V::NotAvailable, "landlock"), "Hardening mechanism not available: landlock",
       R"(NotAvailable("landlock"))"},
      {HardeningError(V::OperationFailed, "x"), "Hardening operation failed: x", R"(OperationFailed("x"))"},
      {HardeningError(V::InvalidConfig, "x"), "Invalid configuration: x", R"(InvalidConfig("x"))"},
      {HardeningError(V::InsufficientPrivileges, "x"), "Insufficient privileges: x", R"(InsufficientPrivileges("x"))"},
      {HardeningError(V::Platform, "x"), "Platform error: x", R"(Platform("x"))"},
      {HardeningError(V::Io, qnl_error::Error("Permission denied (os error 13)")),
       "I/O error: Permission denied (os error 13)", R"x(Io("Permission denied (os error 13)"))x"},
      {HardeningError(V::Other, qnl_error::Error("plain")), "plain", "Other(plain)"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_string(r.error), r.display);
    EXPECT_EQ(r.error.debug_string(), r.diagnostic);
  }
}

TEST(HardeningError, StepResultsRenderTheirReasons) {
  EXPECT_EQ(StepResult{StepResult::Applied{}}.debug_string(), "Applied");
  EXPECT_EQ((StepResult{SkipReason{SkipReason::KernelTooOld{"5.13", "5.10"}}}.debug_string()),
            R"(Skipped(KernelTooOld { required: "5.13", actual: "5.10" }))");
  EXPECT_EQ(StepResult{SkipReason{SkipReason::Simple::AlreadyApplied}}.debug_string(), "Skipped(AlreadyApplied)");
  EXPECT_EQ(StepResult{SkipReason{SkipReason::Other{"why"}}}.debug_string(), R"(Skipped(Other("why")))");
  EXPECT_EQ(StepResult{StepResult::Failed{"denied"}}.debug_string(), R"(Failed("denied"))");
  EXPECT_EQ((StepResult{SkipReason{SkipReason::KernelTooOld{"5.13", "5.10"}}}.debug_string(true)),
            "Skipped(\n    KernelTooOld {\n        required: \"5.13\",\n        actual: \"5.10\",\n    },\n)");
}

}  // namespace
