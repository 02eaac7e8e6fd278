// Resolving the identifier: read it, or create it once.

#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_device_id/device_id.hpp"
#include "qnl_storage/kv_error.hpp"

namespace qnl_device_id {

using V = DeviceIdStoreErrorVariant;
namespace log = proxy_utils::log;

namespace {

constexpr std::string_view kTarget = "qnl_device_id";

DeviceIdStoreError storage_error(qnl_error::Error e) { return DeviceIdStoreError(V::Storage, std::move(e)); }

DeviceIdResult<qnl_wire::Uuid> parse_stored(std::string_view text) {
  auto id = qnl_wire::parse_uuid(text);
  if (!id) return std::unexpected(DeviceIdStoreError(V::InvalidStoredId, qnl_error::Error(id.error())));
  return *id;
}

// The value under the key, or none when it is absent. A value that is not UTF-8 is a storage
// failure, as for the store's own text reads.
DeviceIdResult<std::optional<std::string>> stored_text(qnl_error::Result<qnl_storage::VersionedValue> read) {
  if (!read) {
    if (qnl_storage::is_not_found(read.error())) return std::optional<std::string>{};
    return std::unexpected(storage_error(std::move(read.error())));
  }
  if (auto bad = qnl_storage::utf8_error(read->value)) {
    return std::unexpected(storage_error(qnl_storage::to_error(qnl_storage::KvError::backend("utf8: " + *bad))));
  }
  return std::optional<std::string>(std::string(read->value.begin(), read->value.end()));
}

struct Written {
  qnl_wire::Uuid id;
  bool ours = false;  // false: another process stored its identifier first
};

// Stores `candidate` unless an identifier was stored meanwhile, in one transaction; answers the
// identifier the store holds afterwards.
Task<DeviceIdResult<Written>> store_once(qnl_storage::KeyValueStore& store, qnl_wire::Uuid candidate) {
  auto beginning = store.begin();
  auto txn = co_await std::move(beginning);
  if (!txn) co_return std::unexpected(storage_error(std::move(txn.error())));
  auto reading = (*txn)->get(kDeviceIdKey);
  auto read = co_await std::move(reading);
  auto existing = stored_text(std::move(read));
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (*existing) {
    auto ending = (*txn)->rollback();
    (void)co_await std::move(ending);
    auto id = parse_stored(**existing);
    if (!id) co_return std::unexpected(std::move(id.error()));
    co_return Written{*id, false};
  }
  const std::string text = qnl_wire::format_uuid(candidate);
  qnl_storage::VersionedValue value{std::nullopt, qnl_storage::Bytes(text.begin(), text.end())};
  auto putting = (*txn)->put(kDeviceIdKey, std::move(value));
  auto put = co_await std::move(putting);
  if (!put) co_return std::unexpected(storage_error(std::move(put.error())));
  auto committing = (*txn)->commit();
  auto committed = co_await std::move(committing);
  if (!committed) co_return std::unexpected(storage_error(std::move(committed.error())));
  co_return Written{candidate, true};
}

ResolvedDeviceId answer(qnl_wire::Uuid id, DeviceIdOrigin origin, std::vector<AlternateId> alternates) {
  return ResolvedDeviceId{id, origin, std::chrono::system_clock::now(), std::move(alternates)};
}

}  // namespace

Task<std::vector<AlternateId>> collect_alternate_ids(const DeviceIdStorage& storage) {
  if (!storage.alternate_id_source) co_return std::vector<AlternateId>{};
  auto asking = storage.alternate_id_source->alternate_ids();
  auto ids = co_await std::move(asking);
  if (!ids) {
    TLOG_WARN(kTarget, "Failed to retrieve alternate device IDs; continuing without them", log::error(ids.error()));
    co_return std::vector<AlternateId>{};
  }
  co_return std::move(*ids);
}

Task<DeviceIdResult<ResolvedDeviceId>> load_or_create_device_id(const DeviceIdStorage& storage) {
  auto reading = storage.store->get(kDeviceIdKey);
  auto read = co_await std::move(reading);
  auto existing = stored_text(std::move(read));
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (*existing) {
    auto id = parse_stored(**existing);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto collecting = collect_alternate_ids(storage);
    auto alternates = co_await std::move(collecting);
    co_return answer(*id, DeviceIdOrigin::Stored, std::move(alternates));
  }

  if (storage.promote_from_sibling) {
    auto collecting = collect_alternate_ids(storage);
    auto alternates = co_await std::move(collecting);
    const AlternateId* sibling = nullptr;
    std::uint64_t sibling_count = 0;
    for (const auto& a : alternates) {
      if (a.name != kSiblingIdName) continue;
      ++sibling_count;
      if (!sibling) sibling = &a;
    }
    if (sibling) {
      auto promoted = qnl_wire::parse_uuid(sibling->value);
      if (promoted) {
        auto storing = store_once(*storage.store, *promoted);
        auto written = co_await std::move(storing);
        if (!written) co_return std::unexpected(std::move(written.error()));
        if (!written->ours) co_return answer(written->id, DeviceIdOrigin::Stored, std::move(alternates));
        const std::string text = qnl_wire::format_uuid(written->id);
        TLOG_INFO(kTarget, "Promoted per-user device ID to machine-wide storage", log::field("device_id", text),
                  log::field("sibling_count", sibling_count));
        co_return answer(written->id, DeviceIdOrigin::PromotedFromSibling, std::move(alternates));
      }
      TLOG_WARN(kTarget, "Failed to parse sibling qv-user alternate ID as UUID", log::field("value", sibling->value),
                log::error(promoted.error()));
    }
  }

  const qnl_wire::Uuid fresh = qnl_wire::uuid_v4();
  auto collecting = collect_alternate_ids(storage);
  auto alternates = co_await std::move(collecting);
  auto storing = store_once(*storage.store, fresh);
  auto written = co_await std::move(storing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (!written->ours) co_return answer(written->id, DeviceIdOrigin::Stored, std::move(alternates));
  const std::string text = qnl_wire::format_uuid(written->id);
  TLOG_INFO(kTarget, "Generated new persistent device ID", log::field("device_id", text),
            log::field("has_alternate_ids", !alternates.empty()));
  co_return answer(written->id, DeviceIdOrigin::Generated, std::move(alternates));
}

}  // namespace qnl_device_id
