// Trimming Unicode white space from UTF-8 text.

#include <gtest/gtest.h>

#include "qnl_wire/unicode_space.hpp"

namespace {

TEST(UnicodeSpace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\xC2\xA0" "ABC\xC2\x85", "ABC"},                    // U+00A0, U+0085
      {"\xE3\x80\x80" "x y\xE2\x80\x8A", "x y"},            // U+3000, U+200A; inner blank kept
      {"\xE1\x9A\x80\xE2\x80\xA8\xE2\x80\xAFz\xE2\x81\x9F", "z"},  // U+1680, U+2028, U+202F, U+205F
      {" \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},         // letters of two bytes at both ends
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},             // U+200B is no white space
      {" \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnl_wire::trim_unicode_space(c.in), c.out) << c.in;
}

}  // namespace
