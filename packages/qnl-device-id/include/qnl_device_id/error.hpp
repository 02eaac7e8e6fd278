#pragma once
// The error kind of the persistent device identifier's storage.

#include <cstdint>

#include "qnl_error/error_kind.hpp"

namespace qnl_device_id {

enum class DeviceIdStoreErrorVariant : std::uint8_t { Storage, InvalidStoredId, StorageSetup, NoStoragePath };

class DeviceIdStoreError : public qnl_error::BasicErrorKind<DeviceIdStoreError, DeviceIdStoreErrorVariant> {
 public:
  using P = qnl_error::Payload;
  static constexpr qnl_error::VariantInfo kVariants[] = {
      {"Storage", "device ID storage error: ", P::Wrapped},
      {"InvalidStoredId", "stored device ID is not a valid UUID: ", P::Facility},
      {"StorageSetup", "failed to create storage backend: ", P::Wrapped},
      {"NoStoragePath", "no suitable storage path available on this platform", P::None},
  };
  using BasicErrorKind::BasicErrorKind;
};

}  // namespace qnl_device_id
