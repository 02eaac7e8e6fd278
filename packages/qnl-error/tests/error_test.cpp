#include <gtest/gtest.h>

#include "qnl_error/error.hpp"

namespace {

enum class StoreError { Locked, Corrupt };
std::string to_string(StoreError e) {
  return e == StoreError::Locked ? "database is locked" : "store corrupt";
}

using qnl_error::Error;

TEST(Error, TextFormsFollowTheChain) {
  Error single("open failed");
  EXPECT_EQ(single.report(), "open failed");
  EXPECT_EQ(single.alternate(), "open failed");

  Error one = Error("disk full").context("write failed");
  EXPECT_EQ(one.message(), "write failed");
  EXPECT_EQ(one.alternate(), "write failed: disk full");
  EXPECT_EQ(one.report(), "write failed\n\nCaused by:\n    disk full");

  Error two = Error("root").context("middle").context("top");
  EXPECT_EQ(two.alternate(), "top: middle: root");
  EXPECT_EQ(two.report(), "top\n\nCaused by:\n    0: middle\n    1: root");
}

TEST(Error, MultiLineCausesAreIndentedToTheirColumn) {
  Error one = Error("line a\nline b").context("top");
  EXPECT_EQ(one.report(), "top\n\nCaused by:\n    line a\n    line b");
  Error two = Error("x\ny").context("mid").context("top");
  EXPECT_EQ(two.report(), "top\n\nCaused by:\n    0: mid\n    1: x\n       y");
}

TEST(Error, KindsConvertAndStayReachable) {
  std::expected<int, StoreError> r = std::unexpected(StoreError::Locked);
  auto wrapped = qnl_error::context(std::move(r), "reading credentials");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().alternate(), "reading credentials: database is locked");
  ASSERT_NE(wrapped.error().find<StoreError>(), nullptr);
  EXPECT_EQ(*wrapped.error().find<StoreError>(), StoreError::Locked);
  EXPECT_EQ(wrapped.error().find<int>(), nullptr);

  std::expected<int, StoreError> ok = 5;
  auto passed = qnl_error::context(std::move(ok), "unused");
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, 5);
}

}  // namespace

namespace {
TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(qnl_error::debug_quoted("plain"), "\"plain\"");
  EXPECT_EQ(qnl_error::debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(qnl_error::debug_quoted(std::string_view("\n\r\t\0\x01\x7f", 6)), "\"\\n\\r\\t\\0\\u{1}\\u{7f}\"");
  EXPECT_EQ(qnl_error::debug_quoted("h\xc3\xa9"), "\"h\xc3\xa9\"");  // non-ASCII stays as it is
}
}  // namespace
