#include <gtest/gtest.h>

#include "qnl_device_id/error.hpp"

using qnl_device_id::DeviceIdStoreError;
using V = qnl_device_id::DeviceIdStoreErrorVariant;

namespace {

TEST(DeviceIdStoreError, EveryVariantDisplaysItsText) {
  struct Row {
    DeviceIdStoreError error;
    const char* display;
    const char* diagnostic;
  };
  const Row rows[] = {
      {DeviceIdStoreError(V::Storage, qnl_error::Error("locked").context("read failed")),
       "device ID storage error: read failed", "Storage(read failed\n\nCaused by:\n    locked)"},
      {DeviceIdStoreError(V::InvalidStoredId, qnl_error::Error("invalid length: expected length 32 for simple format, found 3")),
       "stored device ID is not a valid UUID: invalid length: expected length 32 for simple format, found 3",
       R"(InvalidStoredId("invalid length: expected length 32 for simple format, found 3"))"},
      {DeviceIdStoreError(V::StorageSetup, qnl_error::Error("no dir")), "failed to create storage backend: no dir",
       "StorageSetup(no dir)"},
      {DeviceIdStoreError(V::NoStoragePath), "no suitable storage path available on this platform", "NoStoragePath"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_string(r.error), r.display);
    EXPECT_EQ(r.error.debug_string(), r.diagnostic);
  }
}

}  // namespace
