#include "qnl_posture/expand_path.hpp"

#include <array>
#include <cstdlib>
#include <optional>

#include "qnl_wire/codecs.hpp"

namespace qnl_posture {

namespace {

// The value of an environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !qnl_wire::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string expand_path(std::string_view text) {
  std::string out(text);
  bool tilde = out == "~" || (out.size() >= 2 && out[0] == '~' && (out[1] == '/' || out[1] == '\\'));
  if (tilde) {
    auto home = env_text("HOME");
    if (!home) home = env_text("USERPROFILE");
    if (home && !home->empty()) out = out == "~" ? *home : *home + "/" + out.substr(2);
  }
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}) {
    std::string token = std::string("%") + name + "%";
    if (out.find(token) == std::string::npos) continue;
    auto value = env_text(name);
    if (!value) continue;
    std::string next;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = out.find(token, pos)) != std::string::npos; pos = hit + token.size())
      next.append(out, pos, hit - pos).append(*value);
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace qnl_posture
