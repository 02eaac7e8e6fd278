#include <algorithm>
#include <cctype>

#include "proxy_utils/logging.hpp"

namespace proxy_utils {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A level name in any letter case; "off" gives a present optional holding nullopt.
std::optional<std::optional<log::Level>> parse_level_word(std::string_view w) {
  std::string lower;
  for (char c : w) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return std::optional<log::Level>{};
  if (lower == "trace") return log::Level::Trace;
  if (lower == "debug") return log::Level::Debug;
  if (lower == "info") return log::Level::Info;
  if (lower == "warn") return log::Level::Warn;
  if (lower == "error") return log::Level::Error;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

}  // namespace

LogFilter LogFilter::parse(std::string_view text, std::vector<std::string>* warnings) {
  LogFilter f;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto raw = text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                    : comma - start);
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    auto d = trim(raw);
    if (d.empty()) continue;
    std::string reason;
    auto eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto lvl = parse_level_word(d)) {
        f.directives_.push_back({"", *lvl});
        continue;
      }
      if (valid_target(d)) {  // a bare target: everything it emits
        f.directives_.push_back({std::string(d), log::Level::Trace});
        continue;
      }
      reason = "invalid filter directive";
    } else {
      auto target = trim(d.substr(0, eq));
      auto level = trim(d.substr(eq + 1));
      auto lvl = parse_level_word(level);
      if (!valid_target(target)) {
        reason = "invalid filter directive";
      } else if (!lvl) {
        reason = "error parsing level filter: expected one of \"off\", \"error\", \"warn\", "
                 "\"info\", \"debug\", \"trace\", or a number 0-5";
      } else {
        f.directives_.push_back({std::string(target), *lvl});
        continue;
      }
    }
    if (warnings) warnings->push_back("ignoring `" + std::string(d) + "`: " + reason);
  }
  if (f.directives_.empty()) f.directives_.push_back({"", log::Level::Error});
  return f;
}

bool LogFilter::all_valid(std::string_view directives) {
  std::vector<std::string> warnings;
  parse(directives, &warnings);
  return warnings.empty();
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  // The most specific directive decides: the longest matching target, then the global one; of
  // equals, the later.
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!d.target.empty() && !target.starts_with(d.target)) continue;
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  if (!best || !best->min) return false;
  return level >= *best->min;
}

}  // namespace proxy_utils
