// Terminal styling: the colour decision, labels and marks, and widths that ignore control
// sequences.

#include <gtest/gtest.h>

#include "term_style/style.hpp"

namespace term_style {
namespace {

TEST(ColorDecision, Variables) {
  struct Case {
    std::optional<std::string> force, no_color, clicolor;
    bool tty;
    bool want;
  };
  const std::optional<std::string> unset;
  const std::vector<Case> cases = {
      {unset, unset, unset, true, true},
      {unset, unset, unset, false, false},
      // CLICOLOR_FORCE other than "0" wins over everything.
      {"1", unset, unset, false, true},
      {"", unset, unset, false, true},
      {"yes", "1", "0", false, true},
      // CLICOLOR_FORCE=0 is as if unset.
      {"0", unset, unset, true, true},
      {"0", unset, unset, false, false},
      {"0", "1", unset, true, false},
      // NO_COLOR set to anything, the empty text included, turns colour off.
      {unset, "1", unset, true, false},
      {unset, "", unset, true, false},
      {unset, "0", unset, true, false},
      // CLICOLOR=0 turns it off; any other value leaves it to the terminal.
      {unset, unset, "0", true, false},
      {unset, unset, "1", true, true},
      {unset, unset, "1", false, false},
      {unset, unset, "", true, true},
      {unset, unset, "00", true, true},
  };
  for (const auto& c : cases) {
    ColorEnv env{c.force, c.no_color, c.clicolor};
    EXPECT_EQ(decide_color(env, c.tty), c.want)
        << "CLICOLOR_FORCE=" << c.force.value_or("<unset>") << " NO_COLOR=" << c.no_color.value_or("<unset>")
        << " CLICOLOR=" << c.clicolor.value_or("<unset>") << " tty=" << c.tty;
  }
}

TEST(ColorDecision, OverrideReplacesTheDecision) {
  set_color_override(true);
  EXPECT_TRUE(color_enabled());
  EXPECT_EQ(error_label(), "\x1b[31;1merror:\x1b[0m");
  set_color_override(false);
  EXPECT_FALSE(color_enabled());
  EXPECT_EQ(error_label(), "error:");
}

TEST(Labels, StylesAndMarks) {
  EXPECT_EQ(error_label(true), "\x1b[31;1merror:\x1b[0m");
  EXPECT_EQ(warning_label(true), "\x1b[33;1mwarning:\x1b[0m");
  EXPECT_EQ(notice_label(true), "\x1b[36;1mnotice:\x1b[0m");
  EXPECT_EQ(notice_label(false), "notice:");
  EXPECT_EQ(check_mark(true), "\x1b[32m\u2713\x1b[0m");
  EXPECT_EQ(cross_mark(true), "\x1b[31m\u2717\x1b[0m");
  EXPECT_EQ(dot_mark(true), "\x1b[32m\u25CF\x1b[0m");
  EXPECT_EQ(cross_mark(false), "\u2717");
  EXPECT_EQ(paint("pid=7", {Style::Dim}, true), "\x1b[2mpid=7\x1b[0m");
}

TEST(VisibleWidth, IgnoresControlSequencesCountsCharacters) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"abc", 3},
      {"\x1b[31;1merror:\x1b[0m", 6},
      {"\x1b[1;4mShortcuts:\x1b[0m x", 12},
      {"Zo\u00eb", 3},
      {"\u2713 ok", 4},
      {"\x1b[32m\u2713\x1b[0m", 1},
      {"\xf0\x9f\x94\x91", 1},  // one four-byte character
      {"a\xff" "b", 3},          // a stray byte counts one
      {"\xe2\x9c", 2},           // a cut sequence: each byte counts
      {"\x1b[", 0},              // an unfinished control sequence shows nothing
      {"\x1b" "7x", 1},          // a two-byte escape
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(visible_width(text), want) << text;
}

TEST(Padding, ByVisibleWidth) {
  EXPECT_EQ(pad_visible("ab", 4), "ab  ");
  EXPECT_EQ(pad_visible("abc", 2), "abc");
  EXPECT_EQ(pad_visible("Zo\u00eb", 4), "Zo\u00eb ");
  EXPECT_EQ(pad_visible("\x1b[1mid\x1b[0m", 4), "\x1b[1mid\x1b[0m  ");
  // A styled and a plain cell of one column end at the same screen column.
  EXPECT_EQ(visible_width(pad_visible(error_label(true), 10)), visible_width(pad_visible("error:", 10)));

  EXPECT_EQ(pad_cells({"ab", "abc"}, {4, 2}), (std::vector<std::string>{"ab  ", "abc"}));
  EXPECT_EQ(pad_cells({"a", "b", "c"}, {2, 2}), (std::vector<std::string>{"a ", "b "}));
  EXPECT_EQ(pad_cells({"a"}, {3, 3}), (std::vector<std::string>{"a  "}));
  EXPECT_EQ(pad_cells({}, {3}), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace term_style
