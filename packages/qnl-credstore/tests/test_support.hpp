#pragma once
// Shared test helpers: a private temporary folder, a store file in it, snapshots of every entry
// of the store, and credentials to write.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "qnl_credstore/storage.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/kv_store.hpp"

#include "qnl_platform_testing/temp_dir.hpp"

namespace qnl_credstore::testing {

// Temporary folders named "qnl-credstore-XXXXXX".
class TempDir : public qnl_platform_testing::TempDir {
 public:
  TempDir() : qnl_platform_testing::TempDir("qnl-credstore") {}
};

struct Entry {
  std::uint64_t version = 0;
  std::string value;
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Snapshot = std::map<std::string, Entry>;

inline void PrintTo(const Entry& e, std::ostream* os) { *os << "v" << e.version << " " << e.value; }

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline cs::CredentialIdentity device(std::string_view uuid_text) {
  return cs::CredentialIdentity{std::in_place_index<1>,
                                cs::UuidIdentity{cs::IdentityKind::Device, *qnl_wire::parse_uuid(uuid_text)}};
}
inline cs::CredentialId ulid_id(std::string_view text) {
  return cs::CredentialId{std::in_place_index<0>, *qnl_wire::parse_ulid(text)};
}
inline cs::KeyReference key(std::string key_id) {
  cs::KeyReference k;
  k.key_id = std::move(key_id);
  k.usage = cs::KeyUsage::unit(cs::KeyUsage::General);
  k.created_at = qnl_wire::UtcTimestamp{1735787045, 0};
  return k;
}
inline cs::Credential credential(cs::CredentialId id, cs::CredentialIdentity identity,
                                 std::vector<std::string> key_ids) {
  std::vector<cs::KeyReference> keys;
  for (auto& k : key_ids) keys.push_back(key(std::move(k)));
  return cs::Credential::create(std::move(id), std::move(identity), std::move(keys),
                                qnl_wire::UtcTimestamp{1735787045, 0});
}

// A store on a file of its own, on a runtime of its own.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = rt_.block_on(qnl_storage::open_kv_path((dir_.path() / "device-credstore.db").string()));
    ASSERT_TRUE(s) << s.error().report();
    kv_ = *s;
  }

  template <class T>
  T await(Task<T> t) {
    return rt_.block_on(std::move(t));
  }

  Snapshot snapshot() {
    auto all = await(kv_->list_all({}));
    EXPECT_TRUE(all) << all.error().report();
    Snapshot out;
    if (!all) return out;
    for (auto& e : *all) {
      out[e.key] = Entry{e.value->version.value_or(0), std::string(e.value->value.begin(), e.value->value.end())};
    }
    return out;
  }

  void put_raw(const std::string& key, std::string_view value) {
    ASSERT_TRUE(await(kv_->put_bytes(key, bytes(value))));
  }

  std::string key_index(std::string key_id) {
    auto k = await(key_index_key(std::move(key_id)));
    EXPECT_TRUE(k);
    return k ? *k : std::string();
  }

  qnl_runtime::Runtime rt_{4};
  TempDir dir_;
  std::shared_ptr<qnl_storage::SqliteKvStore> kv_;
};

}  // namespace qnl_credstore::testing
