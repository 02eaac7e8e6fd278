#pragma once
// Terminal styling of short words ("error:", "warning:", headings, marks). Whether control
// sequences are written is decided once per process: on when CLICOLOR_FORCE is set to anything
// but "0"; else off when NO_COLOR is set (to any value); else on when CLICOLOR is unset or not "0"
// and standard output is a terminal (also for text written to standard error). A process-wide
// override replaces that decision (commands such as `log tail` set one).
//
// Widths of styled text count what the terminal shows: `visible_width` skips control sequences,
// so padding styled cells lines them up like plain ones.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace term_style {

enum class Style { Bold, Dim, Underline, Red, Yellow, Cyan, Green, Blue, Magenta };

// The variables the colour decision reads, as they are set (nullopt when unset).
struct ColorEnv {
  std::optional<std::string> clicolor_force;
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor;

  // The three variables of the process environment.
  static ColorEnv from_process();
};

// The decision for a given environment and terminal test.
bool decide_color(const ColorEnv& env, bool stdout_is_terminal);

// True when styled text should carry control sequences.
bool color_enabled();

// Sets (or with nullopt clears) the process-wide override of `color_enabled`.
void set_color_override(std::optional<bool> on);

// `text` wrapped in the control sequences of `styles` ("ESC[1;4m" ... "ESC[0m") when `color`
// is true, else `text` unchanged.
std::string paint(std::string_view text, std::initializer_list<Style> styles, bool color);
inline std::string paint(std::string_view text, std::initializer_list<Style> styles) {
  return paint(text, styles, color_enabled());
}

// The labels of the command line's messages: "error:" bold red, "warning:" bold yellow,
// "notice:" bold cyan.
std::string error_label(bool color);
std::string warning_label(bool color);
std::string notice_label(bool color);
inline std::string error_label() { return error_label(color_enabled()); }
inline std::string warning_label() { return warning_label(color_enabled()); }
inline std::string notice_label() { return notice_label(color_enabled()); }

// The marks: "✓" green, "✗" red, "●" green.
std::string check_mark(bool color);
std::string cross_mark(bool color);
std::string dot_mark(bool color);

// The number of characters (Unicode scalar values) a terminal shows for `text`: control
// sequences (ESC '[' ... final byte, and other two-byte ESC sequences) count nothing. Bytes that
// are not valid UTF-8 count one each.
std::size_t visible_width(std::string_view text);

// `text` followed by blanks up to `width` visible characters; a text that wide or wider is
// returned unchanged (never cut).
std::string pad_visible(std::string_view text, std::size_t width);

// One padded text per pair of cell and width, in order, as many as the shorter list has.
std::vector<std::string> pad_cells(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);

}  // namespace term_style
