// Choosing and opening device_id.db.

#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_device_id/device_id.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_platform/private_files.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_device_id {

namespace fs = std::filesystem;
using V = DeviceIdStoreErrorVariant;

namespace {

constexpr std::string_view kTarget = "qnl_device_id";

Task<DeviceIdResult<DeviceIdStorage>> storage_at(fs::path path, DeviceIdConfig& config) {
  auto opening = open_device_id_backend(std::move(path));
  auto store = co_await std::move(opening);
  if (!store) co_return std::unexpected(std::move(store.error()));
  co_return DeviceIdStorage{std::move(*store), std::move(config.alternate_id_source), config.promote_from_sibling};
}

// Opens `path` for a choice that may fall back: logs `used` on success, `unavailable` with the
// error on failure, and answers none then.
Task<std::optional<DeviceIdStorage>> try_storage_at(fs::path path, DeviceIdConfig& config, std::string_view used,
                                                    std::string_view unavailable) {
  auto opening = open_device_id_backend(path);
  auto store = co_await std::move(opening);
  if (!store) {
    TLOG_DEBUG(kTarget, unavailable, proxy_utils::log::error(to_string(store.error())),
               proxy_utils::log::field("path", path.string()));
    co_return std::nullopt;
  }
  TLOG_DEBUG(kTarget, used, proxy_utils::log::field("path", path.string()));
  co_return DeviceIdStorage{std::move(*store), std::move(config.alternate_id_source), config.promote_from_sibling};
}

}  // namespace

std::string_view to_string(DeviceIdOrigin o) {
  switch (o) {
    case DeviceIdOrigin::Stored: return "stored";
    case DeviceIdOrigin::PromotedFromSibling: return "promoted_from_sibling";
    case DeviceIdOrigin::Generated: return "generated";
  }
  return "stored";
}

DeviceIdConfig device_id_config_with_namespace(DeviceIdConfig config, std::string_view name_space) {
  config.name_space = std::string(name_space);
  return config;
}

DeviceIdConfig callers_device_id_config() {
  DeviceIdConfig config = device_id_config_with_namespace(DeviceIdConfig{}, kCallersNamespace);
  config.scope = DeviceIdStorageScope::Auto;
  return config;
}

std::optional<fs::path> device_id_db_path_machine_wide(std::string_view name_space) {
  return qnl_platform::program_data_dir() / fs::path(std::string(name_space)) / kDeviceIdFileName;
}

std::optional<fs::path> device_id_db_path_per_user(std::string_view name_space) {
  auto dir = qnl_platform::local_app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / fs::path(std::string(name_space)) / kDeviceIdFileName;
}

Task<DeviceIdResult<std::shared_ptr<qnl_storage::KeyValueStore>>> open_device_id_backend(fs::path path) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    auto making = qnl_runtime::spawn_blocking([parent] { return qnl_platform::create_private_dirs(parent); });
    const std::error_code ec = co_await std::move(making);
    if (ec) {
      co_return std::unexpected(
          DeviceIdStoreError(V::StorageSetup, qnl_error::Error("cannot create folder " + parent.string() + ": " + ec.message())));
    }
  }
  auto opening = qnl_storage::open_kv_path(path.string());
  auto store = co_await std::move(opening);
  if (!store) co_return std::unexpected(DeviceIdStoreError(V::StorageSetup, std::move(store.error())));
  std::shared_ptr<qnl_storage::KeyValueStore> handle = std::move(*store);
  co_return handle;
}

Task<DeviceIdResult<DeviceIdStorage>> open_device_id_storage(DeviceIdConfig config) {
  if (config.db_path) {
    const fs::path path = *config.db_path;
    auto at = storage_at(path, config);
    co_return co_await std::move(at);
  }

  if (config.primary_override_path) {
    const fs::path path = *config.primary_override_path;
    auto trying = try_storage_at(path, config, "Using primary-override device ID storage",
                                 "Primary-override storage unavailable, falling back");
    auto storage = co_await std::move(trying);
    if (storage) co_return std::move(*storage);
    if (!config.override_fallback_path) co_return std::unexpected(DeviceIdStoreError(V::NoStoragePath));
    const fs::path fallback = *config.override_fallback_path;
    auto at = storage_at(fallback, config);
    co_return co_await std::move(at);
  }

  const std::string name_space = config.name_space.value_or(std::string(kDefaultNamespace));
  const DeviceIdStorageScope scope = config.scope.value_or(DeviceIdStorageScope::Auto);
  if (scope == DeviceIdStorageScope::MachineWide || scope == DeviceIdStorageScope::PerUser) {
    auto path = scope == DeviceIdStorageScope::MachineWide ? device_id_db_path_machine_wide(name_space)
                                                            : device_id_db_path_per_user(name_space);
    if (!path) co_return std::unexpected(DeviceIdStoreError(V::NoStoragePath));
    const fs::path chosen = *path;
    auto at = storage_at(chosen, config);
    co_return co_await std::move(at);
  }

  if (auto machine = device_id_db_path_machine_wide(name_space)) {
    const fs::path path = *machine;
    auto trying = try_storage_at(path, config, "Using machine-wide device ID storage",
                                 "Machine-wide storage unavailable, falling back to per-user");
    auto storage = co_await std::move(trying);
    if (storage) co_return std::move(*storage);
  }
  auto user = device_id_db_path_per_user(name_space);
  if (!user) co_return std::unexpected(DeviceIdStoreError(V::NoStoragePath));
  const fs::path path = *user;
  TLOG_DEBUG(kTarget, "Using per-user device ID storage", proxy_utils::log::field("path", path.string()));
  auto at = storage_at(path, config);
  co_return co_await std::move(at);
}

}  // namespace qnl_device_id
