#pragma once
// The device's persistent identifier: a UUID kept under "device_id_v1" in a small key-value store
// file, device_id.db, machine-wide when that folder can be used and per user otherwise. The first
// request on a device creates it; every later request, from any process, reads it back.
//
//   auto storage = co_await qnl_device_id::open_device_id_storage(qnl_device_id::callers_device_id_config());
//   if (!storage) ...;                     // to_string(storage.error()): "no suitable storage path ..."
//   auto id = co_await qnl_device_id::load_or_create_device_id(*storage);
//   // qnl_wire::format_uuid(id->device_id) "3f2b...", to_string(id->origin) "generated" or "stored"
//
// Files (the namespace of the configuration, "Quennel" when none is set; the callers use "quennel"):
//   machine-wide   $PROGRAMDATA/<namespace>/device_id.db   (program data folder, qnl_platform)
//   per user       $LOCALAPPDATA/<namespace>/device_id.db  (local application data folder)
// Folders are made private (0700) when missing; a machine-wide folder that cannot be made or used
// sends the default scope on to the per-user file.
//
// The first creation is guarded: inside one store transaction the identifier is written only
// while the key is still absent, and the value stored is what the caller gets. Processes that
// resolve at the same moment on an empty store therefore all answer the same identifier; the ones
// whose write did not happen answer origin Stored.
//
// Log target "qnl_device_id": the choice of file (DEBUG) and the creation of an identifier (INFO).

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_device_id/error.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_device_id {

using qnl_runtime::Task;

inline constexpr std::string_view kDeviceIdKey = "device_id_v1";
inline constexpr std::string_view kDeviceIdFileName = "device_id.db";
inline constexpr std::string_view kDefaultNamespace = "Quennel";
// The namespace every caller of the system configures.
inline constexpr std::string_view kCallersNamespace = "quennel";
// The name of the alternate identifier a sibling per-user installation publishes.
inline constexpr std::string_view kSiblingIdName = "qv-user";

enum class DeviceIdStorageScope : std::uint8_t { Auto, MachineWide, PerUser };

// Where an answer's identifier came from: "stored", "promoted_from_sibling", "generated".
enum class DeviceIdOrigin : std::uint8_t { Stored, PromotedFromSibling, Generated };
std::string_view to_string(DeviceIdOrigin o);

struct AlternateId {
  std::string name;
  std::string value;
  friend bool operator==(const AlternateId&, const AlternateId&) = default;
};

// Supplies the device's other identifiers (for instance a sibling installation's "qv-user").
class AlternateIdSource {
 public:
  virtual ~AlternateIdSource() = default;
  // The identifiers in the source's order, or an error text.
  virtual Task<std::expected<std::vector<AlternateId>, std::string>> alternate_ids() const = 0;
};

struct DeviceIdConfig {
  std::optional<std::string> name_space;  // absent: "Quennel"
  std::optional<std::filesystem::path> db_path;                // the only file tried when set
  std::optional<std::filesystem::path> primary_override_path;  // tried first when db_path is absent
  std::optional<std::filesystem::path> override_fallback_path; // tried when the override fails
  std::unique_ptr<AlternateIdSource> alternate_id_source;
  bool promote_from_sibling = false;
  std::optional<DeviceIdStorageScope> scope;  // absent: Auto
};
// The configuration with its namespace replaced by `name_space`.
DeviceIdConfig device_id_config_with_namespace(DeviceIdConfig config, std::string_view name_space);
// What every caller of the system passes: namespace "quennel", Auto scope, nothing else.
DeviceIdConfig callers_device_id_config();

// The opened store with what resolution needs of the configuration.
struct DeviceIdStorage {
  std::shared_ptr<qnl_storage::KeyValueStore> store;
  std::unique_ptr<AlternateIdSource> alternate_id_source;
  bool promote_from_sibling = false;
};

struct ResolvedDeviceId {
  qnl_wire::Uuid device_id;
  DeviceIdOrigin origin = DeviceIdOrigin::Stored;
  std::chrono::system_clock::time_point resolved_at;
  std::vector<AlternateId> alternate_ids;
};

template <class T>
using DeviceIdResult = std::expected<T, DeviceIdStoreError>;

// Chooses and opens the store file (db_path, then the primary override and its fallback, then by
// scope).
Task<DeviceIdResult<DeviceIdStorage>> open_device_id_storage(DeviceIdConfig config);
// Reads the identifier, creating it when the store holds none. Every call reads the store again.
Task<DeviceIdResult<ResolvedDeviceId>> load_or_create_device_id(const DeviceIdStorage& storage);

// Inner steps, public for tests and tools.
// Creates the file's folder (private) and opens the store file; failures are StorageSetup.
Task<DeviceIdResult<std::shared_ptr<qnl_storage::KeyValueStore>>> open_device_id_backend(std::filesystem::path path);
// The source's identifiers; an empty list without a source or when it fails (WARN).
Task<std::vector<AlternateId>> collect_alternate_ids(const DeviceIdStorage& storage);
// <program data>/<namespace>/device_id.db and <local application data>/<namespace>/device_id.db;
// none when the folder cannot be formed.
std::optional<std::filesystem::path> device_id_db_path_machine_wide(std::string_view name_space);
std::optional<std::filesystem::path> device_id_db_path_per_user(std::string_view name_space);

}  // namespace qnl_device_id
