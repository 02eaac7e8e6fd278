#include <gtest/gtest.h>

#include <chrono>

#include "qnl_error/diagnostic.hpp"

using namespace qnl_error;

namespace {

TEST(Diagnostic, PrettyFormAndDurations) {
  auto policy = diag_record(true, "PinBio", {{"pin", "Internal"}, {"bio", "External"}});
  EXPECT_EQ(policy, "PinBio {\n    pin: Internal,\n    bio: External,\n}");
  EXPECT_EQ(diag_tuple(true, "Some", {policy}), "Some(\n    PinBio {\n        pin: Internal,\n        bio: External,\n    },\n)");
  EXPECT_EQ(diag_list(false, {"1", "2"}), "[1, 2]");
  EXPECT_EQ(diag_list(true, {}), "[]");
  EXPECT_EQ(diag_quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\u{1}")");
  EXPECT_EQ(diag_optional_text(false, std::nullopt), "None");
  EXPECT_EQ(diag_optional_text(false, "x"), R"(Some("x"))");
  using namespace std::chrono_literals;
  EXPECT_EQ(diag_duration(30s), "30s");
  EXPECT_EQ(diag_duration(1500ms), "1.5s");
  EXPECT_EQ(diag_duration(250ms), "250ms");
  EXPECT_EQ(diag_duration(1000001us), "1.000001s");
  EXPECT_EQ(diag_duration(12us), "12\xC2\xB5s");
  EXPECT_EQ(diag_duration(7ns), "7ns");
  EXPECT_EQ(diag_duration(0ns), "0ns");
}

}  // namespace
