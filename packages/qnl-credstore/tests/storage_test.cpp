// The storage layer: keys, index lists, versioned writes and removal, on a SQLite file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>

#include "qnl_credstore/error.hpp"
#include "qnl_storage/kv_error.hpp"
#include "qnl_wire/record.hpp"
#include "test_support.hpp"

namespace qnl_credstore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Entry;
using testing::StoreTest;
using testing::credential;
using testing::device;
using testing::key;
using testing::ulid_id;

constexpr std::string_view kId = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kUuid = "0191d2a4-8c3e-7b1a-9f00-123456789abc";

std::string identity_index(std::string_view uuid) { return "idx.identity.uuid:device:" + std::string(uuid); }

// ---- key texts

TEST(KeyTexts, IdentityKeyTextPerVariant) {
  using qv_ai_domain::DeviceId;
  using qv_ai_domain::EntityId;
  const cs::CredentialIdentity entity{std::in_place_index<0>,
                                      EntityId{std::in_place_index<3>, DeviceId{"acme", "main", "laptop7"}}};
  EXPECT_EQ(identity_key_text(entity), "entity:tid:acme,rid:main,did:laptop7");
  const cs::CredentialIdentity escaped{std::in_place_index<0>,
                                       EntityId{std::in_place_index<3>, DeviceId{"a:b", "c,d", "e"}}};
  EXPECT_EQ(identity_key_text(escaped), "entity:tid:a%3Ab,rid:c%2Cd,did:e");
  EXPECT_EQ(identity_key_text(testing::device("0191D2A4-8C3E-7B1A-9F00-123456789ABC")),
            "uuid:device:0191d2a4-8c3e-7b1a-9f00-123456789abc");
  const cs::CredentialIdentity ulid{std::in_place_index<2>,
                                    cs::UlidIdentity{cs::IdentityKind::User, *qnl_wire::parse_ulid(kId)}};
  EXPECT_EQ(identity_key_text(ulid), "ulid:user:01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const cs::CredentialIdentity custom{std::in_place_index<3>, std::string("build-agent:x,y")};
  EXPECT_EQ(identity_key_text(custom), "custom:build-agent:x,y");
  EXPECT_EQ(identity_index_key(custom), "idx.identity.custom:build-agent:x,y");
}

TEST(KeyTexts, RecordAndStateKeys) {
  const cs::CredentialId text_id{std::in_place_index<1>, std::string("my id")};
  EXPECT_EQ(credential_key(text_id), "cred.my id");
  EXPECT_EQ(tombstone_key(testing::ulid_id("01arz3ndektsv4rrffq69g5fav")), "tomb.01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(state_index_key(cs::CredentialState::Pending), "idx.state.pending");
  EXPECT_EQ(state_index_key(cs::CredentialState::Expired), "idx.state.expired");
}

TEST_F(StoreTest, KeyIndexKeyIsHalfOfSha256InHex) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223 b00361a396177a9cb410ff61f20015ad
  EXPECT_EQ(key_index("abc"), "idx.key.ba7816bf8f01cfea414140de5dae2223");
  // SHA-256("") = e3b0c44298fc1c149afbf4c8996fb924 27ae41e4649b934ca495991b7852b855
  EXPECT_EQ(key_index(""), "idx.key.e3b0c44298fc1c149afbf4c8996fb924");
}

// ---- index lists

TEST(IndexLists, AddAndRemove) {
  EXPECT_THAT(index_with({"a", "b"}, "b"), ElementsAre("a", "b"));
  EXPECT_THAT(index_with({"a"}, "b"), ElementsAre("a", "b"));
  EXPECT_THAT(index_without({"a", "b", "a"}, "a"), ElementsAre("b"));
  EXPECT_THAT(index_without({"a"}, "A"), ElementsAre("a"));
  const auto json = index_json({"x", "y"});
  EXPECT_EQ(std::string(json.begin(), json.end()), R"(["x","y"])");
}

TEST(IndexLists, ReadingAStoredValue) {
  using qnl_storage::VersionedValue;
  auto value = [](std::string_view s) { return Result<VersionedValue>(VersionedValue{1, testing::bytes(s)}); };
  EXPECT_THAT(*index_list_of("k", value(R"(["x",1,null,"y"])")), ElementsAre("x", "y"));
  EXPECT_THAT(*index_list_of("k", value("[]")), IsEmpty());
  const Result<VersionedValue> missing = std::unexpected(qnl_storage::to_error(qnl_storage::KvError::not_found()));
  EXPECT_THAT(*index_list_of("k", missing), IsEmpty());

  for (std::string_view bad : {R"({"a":1})", R"("x")", "not json", ""}) {
    auto r = index_list_of("idx.state.active", value(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "failed to read index idx.state.active") << bad;
    EXPECT_EQ(r.error().cause_count(), 1u);
  }
  const Result<VersionedValue> broken = std::unexpected(qnl_storage::to_error(qnl_storage::KvError::backend("disk")));
  auto r = index_list_of("k", broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alternate(), "failed to read index k: backend: disk");
}

TEST_F(StoreTest, IndexAddAndRemoveInsideATransaction) {
  put_raw("idx.state.active", R"(["a","b","a"])");
  auto txn = await(kv_->begin());
  ASSERT_TRUE(txn);
  auto added = await((*txn)->get("idx.state.active"));  // the transaction sees the value
  ASSERT_TRUE(added);
  EXPECT_THAT(*await(index_add(**txn, "idx.state.active", "b")), ElementsAre("a", "b", "a"));
  EXPECT_THAT(*await(index_remove(**txn, "idx.state.active", "a")), ElementsAre("b"));
  EXPECT_THAT(*await(index_add(**txn, "idx.state.none", "z")), ElementsAre("z"));
  ASSERT_TRUE(await((*txn)->rollback()));
  // Neither writes.
  EXPECT_EQ(snapshot().size(), 1u);
}

// ---- writes

TEST_F(StoreTest, FirstWriteMakesRecordAndThreeIndices) {
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1"});
  ASSERT_TRUE(await(store_credential(*kv_, c)));

  auto s = snapshot();
  ASSERT_EQ(s.size(), 4u);
  const std::string json = qnl_wire::to_json(c);
  EXPECT_EQ(s.at("cred.01ARZ3NDEKTSV4RRFFQ69G5FAV"), (Entry{1, json}));
  EXPECT_EQ(s.at(identity_index(kUuid)).value, R"(["01ARZ3NDEKTSV4RRFFQ69G5FAV"])");
  EXPECT_EQ(s.at("idx.state.pending").value, R"(["01ARZ3NDEKTSV4RRFFQ69G5FAV"])");
  const std::string key_key = key_index("key-1");
  ASSERT_EQ(key_key.size(), std::string("idx.key.").size() + 32);
  EXPECT_EQ(s.at(key_key).value, R"("01ARZ3NDEKTSV4RRFFQ69G5FAV")");

  auto loaded = await(load_credential(*kv_, ulid_id(kId)));
  ASSERT_TRUE(loaded) << loaded.error().report();
  c.version = 1;
  EXPECT_EQ(*loaded, c);
}

TEST_F(StoreTest, VersionedWriteMovesTheIdBetweenStateLists) {
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1"});
  ASSERT_TRUE(await(store_credential(*kv_, c)));
  auto other = credential(cs::CredentialId{std::in_place_index<1>, std::string("other")}, device(kUuid), {"key-2"});
  ASSERT_TRUE(await(store_credential(*kv_, other)));

  c.state = cs::CredentialState::Active;
  c.version = 2;
  auto r = await(store_credential_versioned(*kv_, c, 1));
  ASSERT_TRUE(r) << r.error().report();

  auto s = snapshot();
  EXPECT_EQ(s.at("cred.01ARZ3NDEKTSV4RRFFQ69G5FAV").version, 2u);
  EXPECT_EQ(s.at("idx.state.pending").value, R"(["other"])");
  EXPECT_EQ(s.at("idx.state.active").value, R"(["01ARZ3NDEKTSV4RRFFQ69G5FAV"])");
  EXPECT_EQ(s.at(identity_index(kUuid)).value, R"(["01ARZ3NDEKTSV4RRFFQ69G5FAV","other"])");

  // The last pending credential leaves: its list goes with it.
  other.state = cs::CredentialState::Active;
  ASSERT_TRUE(await(store_credential_versioned(*kv_, other, 1)));
  s = snapshot();
  EXPECT_FALSE(s.contains("idx.state.pending"));
  EXPECT_EQ(s.at("idx.state.active").value, R"(["01ARZ3NDEKTSV4RRFFQ69G5FAV","other"])");
}

TEST_F(StoreTest, RefusedVersionedWritesChangeNothing) {
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1"});
  ASSERT_TRUE(await(store_credential(*kv_, c)));
  ASSERT_TRUE(await(store_credential_versioned(*kv_, c, 1)));  // now at version 2
  const auto before = snapshot();

  auto changed = c;
  changed.state = cs::CredentialState::Active;
  changed.key_refs.push_back(key("key-2"));
  struct Case {
    std::uint64_t expected;
    std::uint64_t found;
  };
  for (Case k : {Case{1, 2}, Case{3, 2}, Case{0, 2}}) {
    auto r = await(store_credential_versioned(*kv_, changed, k.expected));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "version conflict: expected " + std::to_string(k.expected) + ", found " + std::to_string(k.found));
    const auto* conflict = find_version_conflict(r.error());
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->expected(), k.expected);
    EXPECT_EQ(conflict->actual(), k.found);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(StoreTest, VersionedWriteOfAMissingRecord) {
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1"});
  auto r = await(store_credential_versioned(*kv_, c, 5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "credential does not exist but expected version 5");
  EXPECT_EQ(find_version_conflict(r.error()), nullptr);
  EXPECT_TRUE(snapshot().empty());

  ASSERT_TRUE(await(store_credential_versioned(*kv_, c, 0)));
  EXPECT_EQ(snapshot().size(), 4u);
}

TEST_F(StoreTest, VersionedWriteOverAnUnreadableRecordFails) {
  put_raw("cred.01ARZ3NDEKTSV4RRFFQ69G5FAV", R"({"id":1})");
  const auto before = snapshot();
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1"});
  auto r = await(store_credential_versioned(*kv_, c, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to deserialize existing credential");
  EXPECT_EQ(r.error().cause_count(), 1u);
  EXPECT_EQ(snapshot(), before);

  // A plain write replaces it.
  ASSERT_TRUE(await(store_credential(*kv_, c)));
  EXPECT_TRUE(await(load_credential(*kv_, ulid_id(kId))));
}

TEST_F(StoreTest, UnreadableIndexFailsTheWriteAndKeepsTheValue) {
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1"});
  for (std::string_view bad : {"{not json", R"({"ids":["a"]})"}) {
    put_raw("idx.state.pending", bad);
    const auto before = snapshot();
    auto r = await(store_credential(*kv_, c));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "failed to read index idx.state.pending");
    EXPECT_EQ(snapshot(), before) << bad;
  }
}

TEST_F(StoreTest, PlainRewriteKeepsIndicesExact) {
  // A write without an expected version still replaces the old record's index entries: the
  // state, identity and dropped keys.
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1", "key-2"});
  ASSERT_TRUE(await(store_credential(*kv_, c)));
  c.state = cs::CredentialState::Suspended;
  c.identity = cs::CredentialIdentity{std::in_place_index<3>, std::string("agent")};
  c.key_refs = {key("key-2"), key("key-3")};
  ASSERT_TRUE(await(store_credential(*kv_, c)));

  auto s = snapshot();
  EXPECT_FALSE(s.contains("idx.state.pending"));
  EXPECT_FALSE(s.contains(identity_index(kUuid)));
  EXPECT_FALSE(s.contains(key_index("key-1")));
  EXPECT_EQ(s.at("idx.state.suspended").value, R"(["01ARZ3NDEKTSV4RRFFQ69G5FAV"])");
  EXPECT_EQ(s.at("idx.identity.custom:agent").value, R"(["01ARZ3NDEKTSV4RRFFQ69G5FAV"])");
  EXPECT_EQ(s.at(key_index("key-2")).value, R"("01ARZ3NDEKTSV4RRFFQ69G5FAV")");
  EXPECT_EQ(s.at(key_index("key-3")).value, R"("01ARZ3NDEKTSV4RRFFQ69G5FAV")");
  EXPECT_EQ(s.size(), 5u);
}

// ---- loading and listing

TEST_F(StoreTest, LoadFailuresNameTheCredential) {
  auto missing = await(load_credential(*kv_, ulid_id(kId)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to get credential 01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_TRUE(qnl_storage::is_not_found(missing.error()));

  auto c = credential(cs::CredentialId{std::in_place_index<1>, std::string("broken")}, device(kUuid), {});
  std::string json = qnl_wire::to_json(c);
  const auto at = json.find(R"(,"metadata":{})");
  ASSERT_NE(at, std::string::npos);
  json.erase(at, std::string(R"(,"metadata":{})").size());
  put_raw("cred.broken", json);
  auto bad = await(load_credential(*kv_, c.id));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to deserialize credential broken");
  EXPECT_THAT(bad.error().chain().back(), ::testing::StartsWith("missing field `metadata`"));
}

TEST_F(StoreTest, ListIdentityIds) {
  const auto identity = device(kUuid);
  EXPECT_THAT(*await(list_identity_ids(*kv_, identity)), IsEmpty());
  put_raw(identity_index(kUuid), R"({"a":"b"})");
  EXPECT_THAT(*await(list_identity_ids(*kv_, identity)), IsEmpty());
  put_raw(identity_index(kUuid), R"(["x",1,"y"])");
  EXPECT_THAT(*await(list_identity_ids(*kv_, identity)), ElementsAre("x", "y"));
  put_raw(identity_index(kUuid), "[");
  auto r = await(list_identity_ids(*kv_, identity));
  ASSERT_FALSE(r);
  const auto* kv_error = r.error().find<qnl_storage::KvError>();
  ASSERT_NE(kv_error, nullptr);
  EXPECT_EQ(kv_error->kind, qnl_storage::KvError::Kind::Serialization);
}

// ---- removal

TEST_F(StoreTest, RemovalLeavesOnlyTheTombstone) {
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1", "key-2"});
  c.correlation_id = "corr";
  c.metadata = {{"m", "1"}};
  ASSERT_TRUE(await(store_credential(*kv_, c)));
  auto loaded = await(load_credential(*kv_, c.id));
  ASSERT_TRUE(loaded);
  const auto stored_json = cs::to_json_bytes(*loaded);

  ASSERT_TRUE(await(remove_credential(*kv_, c.id, std::string("corrupt: missing keys"))));
  auto s = snapshot();
  ASSERT_EQ(s.size(), 1u);
  const auto& tomb = s.at("tomb.01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(tomb.version, 1u);

  // The digest is SHA-256 of the record as stored, with its version.
  std::array<unsigned char, SHA256_DIGEST_LENGTH> expected{};
  ::SHA256(stored_json.data(), stored_json.size(), expected.data());
  std::string digest_json = R"("credential_digest":{"algorithm":"sha256","digest":[)";
  for (std::size_t i = 0; i < expected.size(); ++i) digest_json += (i ? "," : "") + std::to_string(expected[i]);
  digest_json += "]}";
  EXPECT_THAT(tomb.value, ::testing::HasSubstr(digest_json));

  EXPECT_THAT(tomb.value, ::testing::HasSubstr(R"("final_state":"pending","generation":0,)"));
  EXPECT_THAT(tomb.value, ::testing::HasSubstr(R"("deletion_reason":"corrupt: missing keys","correlation_id":"corr",)"));
  EXPECT_THAT(tomb.value, ::testing::HasSubstr(R"("key_count":2,"cert_count":0,"had_attestation":false,)"
                                                R"("had_evidence":false,"metadata":{"m":"1"}})"));

  // A tombstone does not block a new record under the same id.
  ASSERT_TRUE(await(store_credential(*kv_, c)));
  EXPECT_EQ(snapshot().size(), 6u);
}

TEST_F(StoreTest, RemovalKeepsTheOtherCredentialsEntries) {
  auto a = credential(ulid_id(kId), device(kUuid), {"shared", "own"});
  auto b = credential(cs::CredentialId{std::in_place_index<1>, std::string("b")}, device(kUuid), {"shared"});
  ASSERT_TRUE(await(store_credential(*kv_, a)));
  ASSERT_TRUE(await(store_credential(*kv_, b)));  // takes over the key index of "shared"
  ASSERT_TRUE(await(remove_credential(*kv_, a.id, std::nullopt)));

  auto s = snapshot();
  EXPECT_EQ(s.at(identity_index(kUuid)).value, R"(["b"])");
  EXPECT_EQ(s.at("idx.state.pending").value, R"(["b"])");
  EXPECT_EQ(s.at(key_index("shared")).value, R"("b")");
  EXPECT_FALSE(s.contains(key_index("own")));
  EXPECT_THAT(s.at("tomb.01ARZ3NDEKTSV4RRFFQ69G5FAV").value, ::testing::HasSubstr(R"("deletion_reason":null)"));
}

TEST_F(StoreTest, RemovingWhatCannotBeLoadedWritesNothing) {
  auto r = await(remove_credential(*kv_, ulid_id(kId), std::string("gone")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to get credential 01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_TRUE(snapshot().empty());

  put_raw("cred.01ARZ3NDEKTSV4RRFFQ69G5FAV", "[]");
  r = await(remove_credential(*kv_, ulid_id(kId), std::string("gone")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to deserialize credential 01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(snapshot().size(), 1u);
}

TEST_F(StoreTest, RemovalWithAnUnreadableIndexChangesNothing) {
  auto c = credential(ulid_id(kId), device(kUuid), {"key-1"});
  ASSERT_TRUE(await(store_credential(*kv_, c)));
  put_raw("idx.state.pending", "42");
  const auto before = snapshot();
  auto r = await(remove_credential(*kv_, c.id, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read index idx.state.pending");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace qnl_credstore
