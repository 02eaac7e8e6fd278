#pragma once
// Whether a registry key exists, for the policy checks that only look at a key's presence: the
// key is opened for reading and closed again at once. Blocking.
//
//   auto managed = registry_key_exists(registry, win32::kHkeyLocalMachine, "SOFTWARE\\Policies\\X");
//   // true, false (ERROR_FILE_NOT_FOUND), or the open's failure ("RegOpenKeyExW failed for ...")

#include <expected>
#include <string_view>

#include "qnl_hostinfo/windows_registry.hpp"

namespace qnl_hostinfo {

inline std::expected<bool, HostCollectorError> registry_key_exists(qnl_platform::Registry& registry, win32::Handle root,
                                                                   std::string_view path) {
  auto key = open_registry_key(registry, root, path);
  if (!key) return std::unexpected(std::move(key.error()));
  return key->has_value();
}

}  // namespace qnl_hostinfo
