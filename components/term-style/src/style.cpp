#include "term_style/style.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace term_style {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// 0 = no override, 1 = off, 2 = on.
std::atomic<int> g_override{0};

const char* code_of(Style s) {
  switch (s) {
    case Style::Bold: return "1";
    case Style::Dim: return "2";
    case Style::Underline: return "4";
    case Style::Red: return "31";
    case Style::Yellow: return "33";
    case Style::Cyan: return "36";
    case Style::Green: return "32";
    case Style::Blue: return "34";
    case Style::Magenta: return "35";
  }
  return "0";
}

// Length of the well-formed UTF-8 sequence at the start of `rest`, or 0 when the bytes there
// are not one.
std::size_t utf8_sequence(std::string_view rest) {
  const auto b0 = static_cast<unsigned char>(rest[0]);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (rest.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(rest[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

ColorEnv ColorEnv::from_process() {
  return ColorEnv{env_value("CLICOLOR_FORCE"), env_value("NO_COLOR"), env_value("CLICOLOR")};
}

bool decide_color(const ColorEnv& env, bool stdout_is_terminal) {
  if (env.clicolor_force && *env.clicolor_force != "0") return true;
  if (env.no_color) return false;
  if (env.clicolor && *env.clicolor == "0") return false;
  return stdout_is_terminal;
}

bool color_enabled() {
  int o = g_override.load();
  if (o != 0) return o == 2;
  static const bool decided = decide_color(ColorEnv::from_process(), ::isatty(STDOUT_FILENO) == 1);
  return decided;
}

void set_color_override(std::optional<bool> on) { g_override.store(!on ? 0 : (*on ? 2 : 1)); }

std::string paint(std::string_view text, std::initializer_list<Style> styles, bool color) {
  if (!color || styles.size() == 0) return std::string(text);
  std::string out = "\x1b[";
  bool first = true;
  for (Style s : styles) {
    if (!first) out += ';';
    out += code_of(s);
    first = false;
  }
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string error_label(bool color) { return paint("error:", {Style::Red, Style::Bold}, color); }
std::string warning_label(bool color) { return paint("warning:", {Style::Yellow, Style::Bold}, color); }
std::string notice_label(bool color) { return paint("notice:", {Style::Cyan, Style::Bold}, color); }

std::string check_mark(bool color) { return paint("\u2713", {Style::Green}, color); }
std::string cross_mark(bool color) { return paint("\u2717", {Style::Red}, color); }
std::string dot_mark(bool color) { return paint("\u25CF", {Style::Green}, color); }

std::size_t visible_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        // Control sequence: parameter and intermediate bytes, then one final byte.
        std::size_t j = i + 2;
        while (j < text.size()) {
          const auto c = static_cast<unsigned char>(text[j]);
          ++j;
          if (c >= 0x40 && c <= 0x7E) break;
        }
        i = j;
      } else {
        i += (i + 1 < text.size()) ? 2 : 1;
      }
      continue;
    }
    const std::size_t n = utf8_sequence(text.substr(i));
    i += n == 0 ? 1 : n;
    ++width;
  }
  return width;
}

std::string pad_visible(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t shown = visible_width(text);
  if (shown < width) out.append(width - shown, ' ');
  return out;
}

std::vector<std::string> pad_cells(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::vector<std::string> out;
  const std::size_t n = std::min(cells.size(), widths.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(pad_visible(cells[i], widths[i]));
  return out;
}

}  // namespace term_style
