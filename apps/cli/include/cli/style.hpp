#pragma once
// Terminal styling of short words ("error:", "warning:", headings). Whether control sequences are
// written is decided once per process: on when CLICOLOR_FORCE is set to anything but "0"; else off
// when NO_COLOR is set; else on when CLICOLOR is unset or not "0" and standard output is a terminal.
// A process-wide override replaces that decision (commands such as `log tail` set one).

#include <optional>
#include <string>
#include <string_view>

namespace cli {

enum class Style { Bold, Underline, Red, Yellow, Cyan, Green };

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

}  // namespace cli
