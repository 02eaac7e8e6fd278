#include "cli/style.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace cli {
namespace {

bool decide_from_environment() {
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force != nullptr && std::strcmp(force, "0") != 0) return true;
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* clicolor = std::getenv("CLICOLOR");
  if (clicolor != nullptr && std::strcmp(clicolor, "0") == 0) return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

// 0 = no override, 1 = off, 2 = on.
std::atomic<int> g_override{0};

const char* code_of(Style s) {
  switch (s) {
    case Style::Bold: return "1";
    case Style::Underline: return "4";
    case Style::Red: return "31";
    case Style::Yellow: return "33";
    case Style::Cyan: return "36";
    case Style::Green: return "32";
  }
  return "0";
}

}  // namespace

bool color_enabled() {
  int o = g_override.load();
  if (o != 0) return o == 2;
  static const bool decided = decide_from_environment();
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

}  // namespace cli
