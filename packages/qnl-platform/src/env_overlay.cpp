#include "qnl_platform/env_overlay.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "env_overlay_lookup.hpp"

namespace qnl_platform {
namespace {

struct Overlay {
  std::shared_mutex mutex;
  std::vector<EnvEntry> entries;
};

Overlay& overlay() {
  static Overlay o;
  return o;
}

bool has_entry(const std::vector<EnvEntry>& entries, std::string_view name) {
  for (const auto& e : entries) {
    if (e.first == name) return true;
  }
  return false;
}

}  // namespace

void add_env_overlay(const std::vector<EnvEntry>& entries) {
  auto& o = overlay();
  std::unique_lock lock(o.mutex);
  for (const auto& e : entries) {
    if (e.first.empty() || std::getenv(e.first.c_str()) != nullptr) continue;
    if (has_entry(o.entries, e.first)) continue;
    o.entries.push_back(e);
  }
}

std::vector<EnvEntry> env_overlay_entries() {
  auto& o = overlay();
  std::shared_lock lock(o.mutex);
  return o.entries;
}

void clear_env_overlay() {
  auto& o = overlay();
  std::unique_lock lock(o.mutex);
  o.entries.clear();
}

namespace detail {

std::optional<std::string> env_overlay_value(std::string_view name) {
  auto& o = overlay();
  std::shared_lock lock(o.mutex);
  for (const auto& e : o.entries) {
    if (e.first == name) return e.second;
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace qnl_platform
