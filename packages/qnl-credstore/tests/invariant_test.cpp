// Several tasks on a multi-thread runtime create, update, rewrite and remove credentials at
// random, through two connections to one store file. Whatever interleaving happens, the indices
// must afterwards describe exactly the records that are stored.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_credstore/credential_store.hpp"
#include "qnl_storage/kv_error.hpp"
#include "qnl_wire/json_reader.hpp"
#include "test_support.hpp"

namespace qnl_credstore {
namespace {

using testing::Snapshot;
using testing::StoreTest;

// The ids created so far, shared by the tasks.
struct Pool {
  std::mutex mutex;
  std::vector<cs::CredentialId> ids;

  void add(cs::CredentialId id) {
    std::lock_guard lock(mutex);
    ids.push_back(std::move(id));
  }
  bool empty() {
    std::lock_guard lock(mutex);
    return ids.empty();
  }
  std::optional<cs::CredentialId> pick(std::mt19937& rng) {
    std::lock_guard lock(mutex);
    if (ids.empty()) return std::nullopt;
    return ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(rng)];
  }
};

struct Outcome {
  int succeeded = 0;
  int refused = 0;                      // conflicts and refusals the operations are allowed to report
  std::vector<std::string> unexpected;  // anything else
};

const std::vector<cs::CredentialIdentity>& identities() {
  static const std::vector<cs::CredentialIdentity> all{
      testing::device("0191d2a4-8c3e-7b1a-9f00-000000000001"),
      testing::device("0191d2a4-8c3e-7b1a-9f00-000000000002"),
      cs::CredentialIdentity{std::in_place_index<3>, std::string("build-agent")},
  };
  return all;
}

bool allowed(const qnl_error::Error& e) {
  if (find_version_conflict(e) || qnl_storage::is_not_found(e)) return true;
  const std::string& m = e.message();
  return m.starts_with("credential does not exist but expected version ") ||
         m.find("can only activate from 'pending'") != std::string::npos ||
         m.find(" already has a certificate for key ") != std::string::npos;
}

void tally(Outcome& out, const Result<void>& r, std::string_view op) {
  if (r) {
    ++out.succeeded;
  } else if (allowed(r.error())) {
    ++out.refused;
  } else {
    out.unexpected.push_back(std::string(op) + ": " + r.error().report());
  }
}

template <class T>
Result<void> as_void(Result<T>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Task<void> worker(CredentialStore* store, std::shared_ptr<const foundation::KeyProvider2> keys, Pool* pool,
                  unsigned seed, int operations, std::promise<Outcome>* done) {
  Outcome out;
  std::mt19937 rng(seed);
  auto roll = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int i = 0; i < operations; ++i) {
    const int op = pool->empty() ? 0 : roll(7);
    if (op == 0) {
      foundation::CreateKeyRequest key_request;
      auto making = keys->create_key(std::move(key_request), foundation::UsageSecrets::none(), std::nullopt, std::nullopt);
      auto key = co_await std::move(making);
      if (!key) {
        out.unexpected.push_back("create_key: " + to_string(key.error()));
        continue;
      }
      CreateCredentialRequest req;
      req.identity = identities()[static_cast<std::size_t>(roll(3))];
      req.key_id = key->info.key_id;
      auto creating = store->create(std::move(req));
      auto c = co_await std::move(creating);
      if (c) pool->add(c->id);
      tally(out, as_void(std::move(c)), "create");
      continue;
    }
    auto id = pool->pick(rng);
    if (!id) continue;
    switch (op) {
      case 1: {
        auto step = store->activate(*id);
        auto r = co_await std::move(step);
        tally(out, as_void(std::move(r)), "activate");
        break;
      }
      case 2: {
        cs::CertificateReference cert;
        cert.cert_id = cs::CertificateId{std::in_place_index<2>, std::to_string(seed) + "-" + std::to_string(i)};
        cert.key_id = "key-" + std::to_string(roll(2));
        auto step = store->attach_certificate(*id, std::move(cert));
        auto r = co_await std::move(step);
        tally(out, as_void(std::move(r)), "attach_certificate");
        break;
      }
      case 3: {
        cs::TextMap entries{{"step-" + std::to_string(roll(4)), std::to_string(i)}};
        auto step = store->merge_enrollment_metadata(*id, std::move(entries));
        auto r = co_await std::move(step);
        tally(out, as_void(std::move(r)), "merge_enrollment_metadata");
        break;
      }
      case 4: {
        auto step = store->remove(*id, std::string("test"));
        auto r = co_await std::move(step);
        tally(out, r, "remove");
        break;
      }
      default: {
        // A rewrite through the storage layer that changes what the indices depend on: the
        // state, the identity or the keys; versioned or not.
        auto loading = load_credential(*store->storage(), *id);
        auto loaded = co_await std::move(loading);
        if (!loaded) {
          tally(out, as_void(std::move(loaded)), "load");
          break;
        }
        cs::Credential c = std::move(*loaded);
        const std::uint64_t read_version = c.version;
        c.state = static_cast<cs::CredentialState>(roll(5));
        if (roll(2) == 0) c.identity = identities()[static_cast<std::size_t>(roll(3))];
        if (roll(2) == 0) {
          c.key_refs = {testing::key("rewritten-" + std::to_string(seed) + "-" + std::to_string(i))};
        }
        c.version = read_version + 1;
        if (op == 5) {
          auto step = store_credential_versioned(*store->storage(), c, read_version);
          auto r = co_await std::move(step);
          tally(out, r, "store_credential_versioned");
        } else {
          auto step = store_credential(*store->storage(), c);
          auto r = co_await std::move(step);
          tally(out, r, "store_credential");
        }
        break;
      }
    }
  }
  done->set_value(std::move(out));
}

std::set<std::string> id_set(const std::string& key, const std::string& value) {
  auto v = qnl_wire::parse_json(value);
  std::set<std::string> out;
  if (!v || !v->is_array()) {
    ADD_FAILURE() << key << " is not a list: " << value;
    return out;
  }
  for (const auto& e : v->as_array()) {
    if (!e.is_string() || !out.insert(e.as_string()).second) ADD_FAILURE() << key << " holds " << value;
  }
  if (out.empty()) ADD_FAILURE() << key << " is stored empty";
  return out;
}

class InvariantTest : public StoreTest {
 protected:
  // Every index entry, rebuilt from the records, must equal what is stored; nothing else may be
  // in the store besides records and tombstones.
  void expect_indices_match_records(const Snapshot& s) {
    std::map<std::string, std::set<std::string>> identity_expected, state_expected, identity_found, state_found;
    std::map<std::string, std::string> key_expected, key_found;
    for (const auto& [key, entry] : s) {
      if (key.starts_with(kCredentialPrefix)) {
        const std::string id = key.substr(kCredentialPrefix.size());
        auto c = cs::credential_from_json(testing::bytes(entry.value));
        ASSERT_TRUE(c) << key << ": " << c.error().text();
        EXPECT_EQ(cs::to_string(c->id), id);
        identity_expected[identity_index_key(c->identity)].insert(id);
        state_expected[state_index_key(c->state)].insert(id);
        for (const auto& k : c->key_refs) key_expected[key_index(k.key_id)] = id;
      } else if (key.starts_with(kIdentityIndexPrefix)) {
        identity_found[key] = id_set(key, entry.value);
      } else if (key.starts_with(kStateIndexPrefix)) {
        state_found[key] = id_set(key, entry.value);
      } else if (key.starts_with(kKeyIndexPrefix)) {
        auto v = qnl_wire::parse_json(entry.value);
        ASSERT_TRUE(v && v->is_string()) << key << ": " << entry.value;
        key_found[key] = v->as_string();
      } else {
        EXPECT_TRUE(key.starts_with(kTombstonePrefix)) << key;
      }
    }
    EXPECT_EQ(identity_found, identity_expected);
    EXPECT_EQ(state_found, state_expected);
    EXPECT_EQ(key_found, key_expected);
  }
};

TEST_F(InvariantTest, IndicesMatchRecordsAfterConcurrentRandomOperations) {
  ASSERT_GE(rt_.thread_count(), 2u);
  auto keys = await(qnl_aws_lc_prov::new_aws_lc_key_provider_v2((dir_.path() / "keys.sqlite").string(),
                                                                 dir_.path() / "me" / "seal.key"));
  ASSERT_TRUE(keys) << keys.error().report();
  // A second connection to the same file: the tasks meet through SQLite's locking too.
  auto second = await(qnl_storage::open_kv_path((dir_.path() / "device-credstore.db").string()));
  ASSERT_TRUE(second) << second.error().report();
  auto digests = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  CredentialStore first_store(kv_, *keys, digests);
  CredentialStore second_store(*second, *keys, digests);

  constexpr int kTasks = 6;
  constexpr int kOperations = 60;
  const unsigned base_seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(base_seed));
  Pool pool;
  std::vector<std::promise<Outcome>> done(kTasks);
  std::vector<std::future<Outcome>> results;
  for (int t = 0; t < kTasks; ++t) {
    results.push_back(done[static_cast<std::size_t>(t)].get_future());
    CredentialStore* store = t % 2 == 0 ? &first_store : &second_store;
    rt_.spawn(worker(store, *keys, &pool, base_seed + static_cast<unsigned>(t), kOperations,
                     &done[static_cast<std::size_t>(t)]));
  }
  int succeeded = 0;
  int refused = 0;
  for (auto& f : results) {
    Outcome o = f.get();
    succeeded += o.succeeded;
    refused += o.refused;
    for (const auto& u : o.unexpected) ADD_FAILURE() << u;
  }
  RecordProperty("succeeded", succeeded);
  RecordProperty("refused", refused);
  EXPECT_GT(succeeded, kTasks * kOperations / 4);

  const Snapshot s = snapshot();
  expect_indices_match_records(s);
  std::size_t records = 0;
  for (const auto& [key, entry] : s) records += key.starts_with(kCredentialPrefix) ? 1 : 0;
  RecordProperty("records", static_cast<int>(records));
}

}  // namespace
}  // namespace qnl_credstore
