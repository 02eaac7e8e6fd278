// The credential store interface over a SQLite file, with the software key provider describing
// the keys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_credstore/credential_store.hpp"
#include "qnl_storage/kv_error.hpp"
#include "test_support.hpp"

namespace qnl_credstore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::device;
using testing::StoreTest;

constexpr std::string_view kUuid = "0191d2a4-8c3e-7b1a-9f00-123456789abc";

cs::KeyUsage usage(cs::KeyUsage::Index i) { return cs::KeyUsage::unit(i); }

class CredentialStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto p = await(qnl_aws_lc_prov::new_aws_lc_key_provider_v2((dir_.path() / "keys.sqlite").string(),
                                                                dir_.path() / "me" / "seal.key"));
    ASSERT_TRUE(p) << p.error().report();
    keys_ = *p;
    store_.emplace(kv_, keys_, qnl_aws_lc_prov::new_aws_lc_digest_provider());
  }

  foundation::KeyInfo new_key(foundation::KeyType type = foundation::KeyType::EccP256) {
    foundation::CreateKeyRequest req;
    req.key_type = type;
    auto r = await(keys_->create_key(std::move(req), foundation::UsageSecrets::none(), std::nullopt, std::nullopt));
    EXPECT_TRUE(r);
    return r->info;
  }

  cs::Credential create_pending() {
    CreateCredentialRequest req;
    req.identity = device(kUuid);
    req.key_id = new_key().key_id;
    auto c = await(store().create(std::move(req)));
    EXPECT_TRUE(c) << c.error().report();
    return *c;
  }

  static cs::CertificateReference certificate(std::string key_id, std::string serial) {
    cs::CertificateReference r;
    r.cert_id = cs::CertificateId{std::in_place_index<1>, std::move(serial)};
    r.key_id = std::move(key_id);
    r.digest = qv_ai_domain::DigestData{foundation::DigestAlgorithm::Sha256, {1, 2, 3}};
    r.issued_at = qnl_wire::UtcTimestamp{1735787045, 0};
    r.expires_at = qnl_wire::UtcTimestamp{1767323045, 0};
    return r;
  }

  CredentialStore& store() { return *store_; }

  std::shared_ptr<qnl_aws_lc_prov::AwsLcKeyProvider2> keys_;
  std::optional<CredentialStore> store_;
};

TEST_F(CredentialStoreTest, CreateDescribesEachKeyAndStoresAPendingCredential) {
  const auto primary = new_key(foundation::KeyType::EccP384);
  const auto account = new_key();
  CreateCredentialRequest req;
  req.identity = device(kUuid);
  req.key_id = primary.key_id;
  req.additional_keys = {{account.key_id, usage(cs::KeyUsage::AcmeAccount)}};
  req.correlation_id = "corr-1";
  req.enrollment_protocol = "acme";
  req.enrollment_metadata = {{"acme_directory", "https://ca.example/dir"}};

  auto created = await(store().create(std::move(req)));
  ASSERT_TRUE(created) << created.error().report();
  const cs::Credential& c = *created;
  EXPECT_EQ(c.id.index(), 0u);  // a fresh ULID
  EXPECT_EQ(c.state, cs::CredentialState::Pending);
  EXPECT_EQ(c.version, 0u);
  EXPECT_EQ(c.generation, 0u);
  ASSERT_EQ(c.key_refs.size(), 2u);
  const auto& first = c.key_refs[0];
  EXPECT_EQ(first.key_id, primary.key_id);
  EXPECT_EQ(first.state, cs::KeyState::Active);
  EXPECT_EQ(first.usage, usage(cs::KeyUsage::General));
  EXPECT_EQ(first.key_type, foundation::KeyType::EccP384);
  EXPECT_EQ(first.key_location, foundation::KeyLocation::Software);
  EXPECT_EQ(first.key_exportable, primary.exportability);
  EXPECT_EQ(first.attestation_capability, foundation::AttestationCapability::Unattested);
  EXPECT_EQ(first.created_at, c.created_at);
  EXPECT_FALSE(first.rotated_at);
  EXPECT_EQ(c.key_refs[1].key_id, account.key_id);
  EXPECT_EQ(c.key_refs[1].usage, usage(cs::KeyUsage::AcmeAccount));
  EXPECT_EQ(c.key_refs[1].key_type, foundation::KeyType::EccP256);
  EXPECT_EQ(c.correlation_id, "corr-1");
  EXPECT_EQ(c.enrollment_protocol, "acme");
  EXPECT_EQ(c.enrollment_metadata.at("acme_directory"), "https://ca.example/dir");
  EXPECT_TRUE(c.metadata.empty());

  // Read back at once: the same credential at version 1.
  auto got = await(store().get(c.id));
  ASSERT_TRUE(got) << got.error().report();
  auto expected = c;
  expected.version = 1;
  EXPECT_EQ(*got, expected);
}

TEST_F(CredentialStoreTest, CreateWithAnUnknownKeyWritesNothing) {
  const auto known = new_key();
  for (bool unknown_is_primary : {true, false}) {
    CreateCredentialRequest req;
    req.identity = device(kUuid);
    req.key_id = unknown_is_primary ? "aws-lc://key?v=1&id=missing" : known.key_id;
    if (!unknown_is_primary) req.additional_keys = {{"aws-lc://key?v=1&id=missing", usage(cs::KeyUsage::Signing)}};
    auto r = await(store().create(std::move(req)));
    ASSERT_FALSE(r);
    // The key provider's own error, unchanged.
    EXPECT_EQ(r.error().cause_count(), 0u);
    EXPECT_NE(r.error().find<foundation::KeyProviderError>(), nullptr) << r.error().message();
    EXPECT_TRUE(snapshot().empty());
  }
}

TEST_F(CredentialStoreTest, ActivateOnlyFromPending) {
  const auto c = create_pending();
  auto active = await(store().activate(c.id));
  ASSERT_TRUE(active) << active.error().report();
  EXPECT_EQ(active->state, cs::CredentialState::Active);
  EXPECT_EQ(active->version, 2u);
  ASSERT_TRUE(active->activated_at);
  EXPECT_EQ(*await(store().get(c.id)), *active);

  auto again = await(store().activate(c.id));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "credential " + cs::to_string(c.id) + " is in state 'active', can only activate from 'pending'");
  EXPECT_EQ(*await(store().get(c.id)), *active);

  auto s = snapshot();
  EXPECT_FALSE(s.contains("idx.state.pending"));
  EXPECT_EQ(s.at("idx.state.active").value, "[\"" + cs::to_string(c.id) + "\"]");
}

TEST_F(CredentialStoreTest, AttachCertificateOncePerKey) {
  const auto c = create_pending();
  const std::string key_id = c.key_refs[0].key_id;
  auto first = await(store().attach_certificate(c.id, certificate(key_id, "01")));
  ASSERT_TRUE(first) << first.error().report();
  EXPECT_EQ(first->version, 2u);

  auto second = await(store().attach_certificate(c.id, certificate(key_id, "02")));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "credential " + cs::to_string(c.id) + " already has a certificate for key " + key_id);

  auto other = await(store().attach_certificate(c.id, certificate("another-key", "03")));
  ASSERT_TRUE(other);
  ASSERT_EQ(other->cert_refs.size(), 2u);
  EXPECT_EQ(other->cert_refs[0], certificate(key_id, "01"));
  EXPECT_EQ(other->cert_refs[1], certificate("another-key", "03"));
  EXPECT_EQ(other->state, cs::CredentialState::Pending);  // accepted in every state
  EXPECT_EQ(*await(store().get(c.id)), *other);
}

TEST_F(CredentialStoreTest, MergeEnrollmentMetadata) {
  CreateCredentialRequest req;
  req.identity = device(kUuid);
  req.key_id = new_key().key_id;
  req.enrollment_metadata = {{"a", "0"}, {"b", "2"}};
  auto c = await(store().create(std::move(req)));
  ASSERT_TRUE(c);

  auto merged = await(store().merge_enrollment_metadata(c->id, {{"a", "1"}}));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->enrollment_metadata, (cs::TextMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(merged->version, 2u);

  // An empty merge still writes a new revision.
  auto empty = await(store().merge_enrollment_metadata(c->id, {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 3u);
  EXPECT_EQ(snapshot().at("cred." + cs::to_string(c->id)).version, 3u);
}

TEST_F(CredentialStoreTest, UpdatesOfAMissingCredentialFail) {
  const cs::CredentialId id{std::in_place_index<1>, std::string("nobody")};
  auto r = await(store().activate(id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to get credential nobody");
  EXPECT_TRUE(qnl_storage::is_not_found(r.error()));
  auto removed = await(store().remove(id, std::string("x")));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "failed to get credential nobody");
  EXPECT_TRUE(snapshot().empty());
}

TEST_F(CredentialStoreTest, ConcurrentChangeBetweenReadAndWriteIsAConflict) {
  const auto c = create_pending();
  auto read = await(load_credential(*kv_, c.id));  // an update's read...
  ASSERT_TRUE(read);
  ASSERT_TRUE(await(store().merge_enrollment_metadata(c.id, {{"step", "1"}})));  // ...another writer...
  const auto before = snapshot();
  read->state = cs::CredentialState::Active;
  read->version += 1;
  auto r = await(store_credential_versioned(*kv_, *read, read->version - 1));  // ...and its write
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "version conflict: expected 1, found 2");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CredentialStoreTest, CreateActivateDeleteLeavesOnlyTheTombstone) {
  const auto c = create_pending();
  ASSERT_TRUE(await(store().attach_certificate(c.id, certificate(c.key_refs[0].key_id, "01"))));
  ASSERT_TRUE(await(store().activate(c.id)));
  ASSERT_TRUE(await(store().merge_enrollment_metadata(c.id, {{"certificate_pem", "-----BEGIN..."}})));
  auto removed = await(store().remove(c.id, std::string("stale: CA cert changed")));
  ASSERT_TRUE(removed) << removed.error().report();

  auto s = snapshot();
  ASSERT_EQ(s.size(), 1u);
  const auto& tomb = s.begin()->second.value;
  EXPECT_EQ(s.begin()->first, "tomb." + cs::to_string(c.id));
  EXPECT_THAT(tomb, ::testing::HasSubstr(R"("final_state":"active","generation":0,)"));
  EXPECT_THAT(tomb, ::testing::HasSubstr(R"("deletion_reason":"stale: CA cert changed","correlation_id":null,)"));
  EXPECT_THAT(tomb, ::testing::HasSubstr(R"("key_count":1,"cert_count":1,)"));
  EXPECT_THAT(*await(store().list_for_identity(device(kUuid))), IsEmpty());
}

TEST_F(CredentialStoreTest, ListForIdentitySkipsWhatDoesNotLoad) {
  EXPECT_THAT(*await(store().list_for_identity(device(kUuid))), IsEmpty());
  const auto a = create_pending();
  const auto b = create_pending();
  const auto c = create_pending();
  const std::string a_text = cs::to_string(a.id);
  const std::string b_text = cs::to_string(b.id);
  const std::string c_text = cs::to_string(c.id);
  // One record is gone behind the index's back, one cannot be parsed.
  ASSERT_TRUE(await(kv_->remove("cred." + b_text)));
  put_raw("cred." + c_text, "{}");

  auto listed = await(store().list_for_identity(device(kUuid)));
  ASSERT_TRUE(listed) << listed.error().report();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(cs::to_string((*listed)[0].id), a_text);
  EXPECT_EQ((*listed)[0].version, 1u);
  EXPECT_THAT(*await(list_identity_ids(*kv_, device(kUuid))), ElementsAre(a_text, b_text, c_text));
}

TEST_F(CredentialStoreTest, ACallOutlivesTheStoreValueItCameFrom) {
  const auto c = create_pending();
  Task<Result<cs::Credential>> activating = CredentialStore(kv_, keys_, nullptr).activate(c.id);
  auto active = await(std::move(activating));
  ASSERT_TRUE(active) << active.error().report();
  EXPECT_EQ(active->state, cs::CredentialState::Active);
}

TEST_F(CredentialStoreTest, OpenCreatesTheFileWithPrivateModes) {
  const auto path = dir_.path() / "state" / std::string(kDeviceCredstoreFile);
  auto opened = await(CredentialStore::open(path, keys_, qnl_aws_lc_prov::new_aws_lc_digest_provider()));
  ASSERT_TRUE(opened) << opened.error().report();
  CreateCredentialRequest req;
  req.identity = device(kUuid);
  req.key_id = new_key().key_id;
  auto c = await(opened->create(std::move(req)));
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_TRUE(await(opened->get(c->id)));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder where the file should be: the key-value store's failure.
  auto blocked = await(CredentialStore::open(dir_.path(), keys_, nullptr));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "failed to open storage at: " + dir_.path().string());
}

}  // namespace
}  // namespace qnl_credstore
