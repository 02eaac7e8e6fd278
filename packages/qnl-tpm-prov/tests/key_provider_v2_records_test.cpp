// The second-generation TPM key provider's record operations (lookup, listing, labels, deletion),
// attestation, sealed AES keys and import, against a scripted TPM and a store file.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <regex>

#include "fake_tpm.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm_prov/import.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace {

using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::KeyType;
using foundation::SecretBytes;
using foundation::SymmetricKeyType;
using qnl_tpm::TpmReply;
using qnl_tpm::TpmWorkerCommand;
namespace cmd = qnl_tpm::cmd;
namespace resp = qnl_tpm::resp;

constexpr std::string_view kV2Target = "qnl_tpm_prov::key_provider_v2";

using Fixture = ProviderFixture;

// ---------------------------------------------------------------- lookup, listing, labels, deletion

TEST(TpmKeyProvider2Records, LookupAndListing) {
  Fixture f;
  const std::string active = f.stored_key([](TpmKeyRecord& r) {
    r.metadata = qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"label", "one"}});
    r.persistent_handle = "srk";
  });
  const std::string deleted = f.stored_key([](TpmKeyRecord& r) { mark_deleted(r); });
  ASSERT_TRUE(await(f.store.store->put_string("kp.tpm.keys.ffff", "{not json")));
  const std::string bogus_parent = f.stored_key([](TpmKeyRecord& r) { r.persistent_handle = "bogus"; });
  const std::string bad_blob = f.stored_key([](TpmKeyRecord& r) { r.out_pub_b64 = "AAAA"; });

  auto got = await(f.provider->get_key(active));
  ASSERT_TRUE(got) << error_text(got);
  EXPECT_EQ(got->key_id, active);
  EXPECT_EQ(got->label, "one");
  EXPECT_EQ(got->location, foundation::KeyLocation::Platform);
  EXPECT_EQ(error_text(await(f.provider->get_key(deleted))), "key not found: " + deleted);
  EXPECT_EQ(error_text(await(f.provider->get_key("aws-lc://key?v=1&id=ab"))), "invalid argument: invalid key id: unsupported operation");
  EXPECT_EQ(error_text(await(f.provider->get_key(bad_blob))).rfind("internal error: ", 0), 0u);

  auto listed = await(f.provider->list_keys());
  ASSERT_TRUE(listed) << error_text(listed);
  std::vector<std::string> ids;
  for (const auto& k : *listed) ids.push_back(k.key_id);
  // The deleted, corrupt and unreadable records are left out; "bogus" names no primary.
  EXPECT_EQ(ids, (std::vector<std::string>{active, "tpm://key?v=1&id=" + f.record_of(bogus_parent)->id_hex}));
  EXPECT_TRUE(f.tpm.sent().empty());
}

TEST(TpmKeyProvider2Records, Labels) {
  Fixture f;
  struct Case {
    std::string name;
    std::optional<qnl_wire::JsonValue> metadata;
    std::optional<std::string> label;
    std::optional<std::string> stored;  // the metadata written, as JSON; nothing: absent
    int version_step;
  };
  const std::vector<Case> cases{
      {"trimmed", std::nullopt, "  build  ", R"({"label":"build"})", 1},
      {"blank removes", qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"label", "x"}}), "   ", std::nullopt, 1},
      {"blank keeps others",
       qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"label", "x"}, {"auth_policy_secret", true}}), "",
       R"({"auth_policy_secret":true})", 1},
      {"metadata a string", qnl_wire::JsonValue("text"), "new", R"({"label":"new"})", 1},
      {"no label", qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"label", "x"}}), std::nullopt, R"({"label":"x"})", 0},
  };
  for (const auto& c : cases) {
    const std::string key = f.stored_key([&](TpmKeyRecord& r) { r.metadata = c.metadata; });
    auto r = await(f.provider->set_label(key, c.label));
    ASSERT_TRUE(r) << c.name << ": " << error_text(r);
    auto stored = *f.record_of(key);
    EXPECT_EQ(stored.metadata ? std::optional(qnl_wire::to_json(*stored.metadata)) : std::nullopt, c.stored) << c.name;
    EXPECT_EQ(stored.version, 1 + c.version_step) << c.name;
    EXPECT_EQ(r->label, foundation::attribute_label(stored.metadata)) << c.name;
  }
  const std::string top = f.stored_key([](TpmKeyRecord& r) { r.version = 255; });
  ASSERT_TRUE(await(f.provider->set_label(top, "x")));
  EXPECT_EQ(f.record_of(top)->version, 255);
  const std::string gone = f.stored_key([](TpmKeyRecord& r) { mark_deleted(r); });
  EXPECT_EQ(error_text(await(f.provider->set_label(gone, "x"))), "key not found: " + gone);
}

// Whether `lines` hold lines containing each of `parts`, in this order.
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
  auto it = lines.begin();
  for (const auto& part : parts) {
    it = std::find_if(it, lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    if (it == lines.end()) return false;
    ++it;
  }
  return true;
}

TEST(TpmKeyProvider2Records, SoftDeletionTwice) {
  Fixture f;
  const std::string key = f.stored_key([](TpmKeyRecord& r) {
    r.metadata = qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"label", "k"}});
  });
  const std::string id = *parse_tpm_key_uri(key);
  fresh_log();
  auto first = await(f.provider->delete_key(key));
  ASSERT_TRUE(first) << error_text(first);
  const auto lines = proxy_utils::LogCapture::lines(kV2Target);
  EXPECT_EQ(lines.size(), 9u);
  EXPECT_TRUE(in_order(lines, {"INFO qnl_tpm_prov::key_provider_v2: TpmKeyProvider2::delete called key_id=" + key,
                               "DEBUG qnl_tpm_prov::key_provider_v2: TpmKeyProvider2::delete - fetching key record key_id=" +
                                   key + " storage_key=kp.tpm.keys." + id,
                               "TpmKeyProvider2::delete - got key record from storage key_id=" + key + " raw_len=",
                               "TpmKeyProvider2::delete - parsed record key_id=" + key + " already_deleted=false state=Active",
                               "DEBUG qnl_tpm_prov::key_provider_v2: TpmKeyProvider2::delete - marking record as deleted (soft delete)",
                               "DEBUG qnl_tpm_prov::key_provider_v2: TpmKeyProvider2::delete - writing updated record to storage",
                               "INFO qnl_tpm_prov::key_provider_v2: TpmKeyProvider2::delete - record marked as deleted successfully",
                               "DEBUG qnl_tpm_prov::key_provider_v2: TpmKeyProvider2::delete - parsing public key from record",
                               "INFO qnl_tpm_prov::key_provider_v2: TpmKeyProvider2::delete SUCCESS - returning properties"}))
      << lines.size();
  const auto stored = *f.raw(tpm_key_record_key(id));
  EXPECT_NE(stored.find(R"("version":2,)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("state":"deleted")"), std::string::npos);
  EXPECT_NE(stored.find(R"("out_priv_b64":"",)"), std::string::npos);
  EXPECT_EQ(stored.find("attestation_data_b64"), std::string::npos);
  const auto tomb = f.raw(tpm_key_tombstone_key(id));
  ASSERT_TRUE(tomb);
  EXPECT_TRUE(std::regex_match(*tomb, std::regex(R"(\{"deleted_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z"\})")))
      << *tomb;

  ASSERT_TRUE(await(f.store.store->remove(tpm_key_tombstone_key(id))));
  auto second = await(f.provider->delete_key(key));
  ASSERT_TRUE(second) << error_text(second);
  EXPECT_EQ(second->public_key, first->public_key);
  EXPECT_EQ(second->label, "k");
  EXPECT_EQ(*f.raw(tpm_key_record_key(id)), stored);
  EXPECT_FALSE(f.raw(tpm_key_tombstone_key(id)));  // nothing written
  EXPECT_EQ(proxy_utils::LogCapture::lines("INFO qnl_tpm_prov::key_provider_v2: TpmKeyProvider2::delete - record was "
                                           "already deleted, returning existing properties")
                .size(),
            1u);
  EXPECT_EQ(error_text(await(f.provider->delete_key("tpm://key?v=1&id=eeee"))), "key not found: tpm://key?v=1&id=eeee");
}

TEST(TpmKeyProvider2Records, DeletingALegacyLayoutKeepsTheDeletion) {
  Fixture f;
  // The public area as a marshalled TPM2B_PUBLIC: only the full reader of stored layouts reads it.
  const std::string key = f.stored_key([](TpmKeyRecord& r) {
    auto pub = *qnl_wire::base64url_decode(r.out_pub_b64);
    foundation::Bytes sized{static_cast<std::uint8_t>(pub.size() >> 8), static_cast<std::uint8_t>(pub.size())};
    sized.insert(sized.end(), pub.begin(), pub.end());
    r.out_pub_b64 = qnl_wire::base64url_encode(sized);
  });
  ASSERT_TRUE(await(f.provider->get_key(key)));
  auto r = await(f.provider->delete_key(key));
  EXPECT_EQ(error_text(r).rfind("internal error: Soft delete succeeded but failed to parse public key from record: ", 0), 0u)
      << error_text(r);
  EXPECT_TRUE(error_text(r).ends_with(". Key may be a legacy migrated key with incompatible blob format."));
  EXPECT_EQ(f.record_of(key)->state, TpmKeyState::Deleted);
  EXPECT_TRUE(f.raw(tpm_key_tombstone_key(*parse_tpm_key_uri(key))));
}

TEST(TpmKeyProvider2Records, DeletionRacingALabelChangeStaysInForce) {
  Fixture f;
  for (int round = 0; round < 40; ++round) {
    const std::string key = f.stored_key();
    auto del = [](std::shared_ptr<TpmKeyProvider2> p, std::string k) -> qnl_runtime::Task<void> {
      (void)co_await p->delete_key(k);
    };
    auto label = [](std::shared_ptr<TpmKeyProvider2> p, std::string k) -> qnl_runtime::Task<void> {
      (void)co_await p->set_label(k, std::string("racing"));
    };
    // Both run at once on the runtime's threads.
    auto a = boost::asio::co_spawn(runtime().executor(), del(f.provider, key), boost::asio::use_future);
    auto b = boost::asio::co_spawn(runtime().executor(), label(f.provider, key), boost::asio::use_future);
    a.get();
    b.get();
    const auto r = *f.record_of(key);
    EXPECT_EQ(r.state, TpmKeyState::Deleted) << round;
    EXPECT_EQ(r.out_priv_b64, "") << round;
  }
}

// ---------------------------------------------------------------- attestation

foundation::AttestationRequest quote_request(std::vector<std::uint32_t> pcrs, foundation::DigestAlgorithm bank,
                                             bool strict = false, bool values = false) {
  foundation::AttestationRequest r;
  r.items.push_back(foundation::TpmQuoteRequest{std::move(pcrs), values, strict, bank});
  return r;
}

TEST(TpmKeyProvider2Attest, RefusalsSendNothing) {
  using D = foundation::DigestAlgorithm;
  Fixture f;
  const std::string key = f.stored_key();
  const std::string bare = f.stored_key([](TpmKeyRecord& r) { r.attestation_data_b64.reset(); });
  const std::string padded = f.stored_key([](TpmKeyRecord& r) { r.attestation_data_b64 = "AA=="; });
  struct Case {
    std::string key;
    foundation::AttestationRequest request;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({bare, {}, "attestation failure: no attestation data"});
  cases.push_back({bare, quote_request({0}, D::Sha256), "attestation failure: no attestation data"});
  cases.push_back({padded, {}, "attestation failure: b64 decode: "});
  cases.push_back({key, quote_request({}, D::Sha1), "invalid argument: empty pcr list"});
  cases.push_back({key, quote_request({0, 24}, D::Sha256, true), "invalid argument: pcr index > 23"});
  cases.push_back({key, quote_request({0}, D::Sha1), "policy violation: sha1 quote bank disabled"});
  cases.push_back({key, quote_request({0}, D::Sha224), "unsupported extension: unsupported bank Sha224"});
  cases.push_back({"tpm://key?v=1&id=", {}, "invalid argument: invalid key id: unsupported operation"});
  for (auto& c : cases) {
    f.tpm.clear();
    auto r = await(f.provider->attest(c.key, c.request));
    EXPECT_EQ(error_text(r).substr(0, c.error.size()), c.error);
    EXPECT_TRUE(f.tpm.sent().empty()) << c.error;
  }
  // Without a quote item: the certification evidence alone.
  foundation::AttestationRequest other;
  other.items.push_back(foundation::OtherAttestationItem{"something"});
  auto r = await(f.provider->attest(key, other));
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(r->artifacts.size(), 1u);
  EXPECT_EQ(r->artifacts[0].kind, "certify");
  EXPECT_EQ(std::string(r->artifacts[0].attestation.data.begin(), r->artifacts[0].attestation.data.end()),
            R"({"attest":"AA"})");
  EXPECT_FALSE(r->artifacts[0].parsed);
  EXPECT_TRUE(f.tpm.sent().empty());
}

TEST(TpmKeyProvider2Attest, QuotesAndTheirFailures) {
  using D = foundation::DigestAlgorithm;
  Fixture f;
  const std::string key = f.stored_key();
  // The first quote item is served, with the caller's nonce as it is; values go to the attributes.
  auto request = quote_request({7, 0}, D::Sha256, false, true);
  request.items.push_back(foundation::TpmQuoteRequest{{1}, false, false, D::Sha384});
  request.nonce = foundation::Bytes{1, 2, 3};
  auto r = await(f.provider->attest(key, request));
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(r->artifacts.size(), 2u);
  const auto& quote = r->artifacts[1];
  EXPECT_EQ(quote.kind, "tpm_quote");
  const std::string data(quote.attestation.data.begin(), quote.attestation.data.end());
  EXPECT_EQ(data, R"({"quote_attest":"qgA","quote_signature":"ABQACwAA","quote_ak_name":"AAsEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBA",)"
                  R"("quote_nonce":"AQID","quote_bank":"sha256","quote_pcr_selection":[0,7],"quote_ak_attributes":327794,)"
                  R"("quote_hashing_algorithm":"Sha256"})");
  ASSERT_TRUE(quote.parsed);
  EXPECT_EQ(qnl_wire::to_json(*quote.parsed),
            data.substr(0, data.size() - 1) +
                R"(,"quote_pcr_values":[{"index":0,"digest":")" + std::string(64, '0') + R"("},{"index":7,"digest":")" +
                hex(foundation::Bytes(32, 7)) + R"("}]})");
  EXPECT_EQ(f.tpm.sent(), (std::vector<std::string>{"CreateAk", "Quote", "FlushObject", "ReadPcrs"}));

  // A failed PCR read drops the values; without a nonce the TPM's 32 bytes are used.
  f.tpm.clear();
  f.tpm.on("ReadPcrs", [](TpmWorkerCommand&) { return fail("tpm: TPM_RC_FAILURE"); });
  r = await(f.provider->attest(key, quote_request({0}, D::Sha256, false, true)));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->artifacts[1].parsed->find("quote_pcr_values"), nullptr);
  EXPECT_EQ(r->artifacts[1].parsed->find("quote_nonce")->as_string(), qnl_wire::base64url_encode(foundation::Bytes(32, 0x5a)));

  struct Failure {
    std::string command;
    std::string error;
  };
  for (const auto& c : {Failure{"RandomBytes", "attestation failure: nonce: attestation failure: nonce: boom"},
                        Failure{"Quote", "attestation failure: quote: boom"},
                        Failure{"CreateAk", "attestation failure: create AK: boom"}}) {
    Fixture g;
    const std::string k = g.stored_key();
    g.tpm.on(c.command, [](TpmWorkerCommand&) { return fail("boom"); });
    EXPECT_EQ(error_text(await(g.provider->attest(k, quote_request({0}, D::Sha256)))), c.error);
    EXPECT_TRUE(g.tpm.still_loaded().empty()) << c.command;  // the attestation key is flushed
  }
}

// ---------------------------------------------------------------- sealed AES keys

TEST(TpmKeyProvider2Symmetric, SealUnsealAndTheRecord) {
  Fixture f;
  EXPECT_EQ(error_text(await(f.provider->put_symmetric_key("tpm://key?v=1&id=00", SymmetricKeyType::Aes256, SecretBytes(16)))),
            "invalid argument: key material size 16 doesn't match Aes256 size 32");
  const std::string key = f.stored_key([](TpmKeyRecord& r) { r.sealed_aes_pub_b64 = "AA"; });  // partial: none
  EXPECT_FALSE(*await(f.provider->has_symmetric_key(key, SymmetricKeyType::Aes256)));
  EXPECT_FALSE(*await(f.provider->get_symmetric_key(key, SymmetricKeyType::Aes256)));
  EXPECT_TRUE(f.tpm.sent().empty());

  SecretBytes material(32);
  for (std::size_t i = 0; i < 32; ++i) material.data()[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(await(f.provider->put_symmetric_key(key, SymmetricKeyType::Aes256, material.clone())));
  EXPECT_EQ(f.record_of(key)->version, 2);
  EXPECT_TRUE(f.record_of(key)->sealed_aes_priv_b64);
  EXPECT_TRUE(*await(f.provider->has_symmetric_key(key, SymmetricKeyType::Aes128)));
  f.tpm.clear();
  EXPECT_EQ(error_text(await(f.provider->put_symmetric_key(key, SymmetricKeyType::Aes256, material.clone()))),
            "invalid argument: Key already has a sealed AES key");
  EXPECT_TRUE(f.tpm.sent().empty());
  fresh_log();
  auto back = await(f.provider->get_symmetric_key(key, SymmetricKeyType::Aes128));
  ASSERT_TRUE(back && *back) << error_text(back);
  EXPECT_EQ(**back, material);
  EXPECT_TRUE(f.tpm.still_loaded().empty());
  const auto unsealed = proxy_utils::LogCapture::lines("Unsealed AES key from TPM");
  ASSERT_EQ(unsealed.size(), 1u);
  EXPECT_EQ(unsealed[0].rfind("DEBUG qnl_tpm_prov::key_provider_v2: Unsealed AES key from TPM key_id=" + key +
                                  " aes_key_len=32 aes_key_sha256=630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd ",
                              0),
            0u)
      << unsealed[0];
  EXPECT_EQ(unsealed[0].find(hex(material.view())), std::string::npos);

  // 255 wraps to 0; a deleted key is not found by all three.
  const std::string top = f.stored_key([](TpmKeyRecord& r) { r.version = 255; });
  ASSERT_TRUE(await(f.provider->put_symmetric_key(top, SymmetricKeyType::Aes128, SecretBytes(16))));
  EXPECT_EQ(f.record_of(top)->version, 0);
  ASSERT_TRUE(await(f.provider->delete_key(key)));
  EXPECT_EQ(error_text(await(f.provider->put_symmetric_key(key, SymmetricKeyType::Aes256, material.clone()))), "key not found: " + key);
  EXPECT_EQ(error_text(await(f.provider->get_symmetric_key(key, SymmetricKeyType::Aes256))), "key not found: " + key);
  EXPECT_EQ(error_text(await(f.provider->has_symmetric_key(key, SymmetricKeyType::Aes256))), "key not found: " + key);

  // A failed seal writes nothing.
  const std::string other = f.stored_key();
  f.tpm.on("SealDataObject", [](TpmWorkerCommand&) { return fail("tpm: TPM_RC_SIZE"); });
  EXPECT_EQ(error_text(await(f.provider->put_symmetric_key(other, SymmetricKeyType::Aes128, SecretBytes(16)))),
            "internal error: Seal failed: tpm: TPM_RC_SIZE");
  EXPECT_EQ(f.record_of(other)->version, 1);
  EXPECT_TRUE(f.tpm.still_loaded().empty());
}

// ---------------------------------------------------------------- import

foundation::ImportKeyRequest import_request(std::optional<std::string> persistent = "srk") {
  auto blobs = qnl_tpm::marshal_tpm_key_blobs(qnl_tpm::TpmObjectBlob{SecretBytes(std::string_view("wrapped")), p256_public()});
  foundation::ImportKeyRequest r;
  r.key_material_public = blobs->second;
  r.key_material_private = SecretBytes::take(std::move(blobs->first));
  r.key_type = KeyType::EccP256;
  if (persistent) r.attributes.insert("tpm.persistent_handle", *persistent);
  return r;
}

TEST(TpmKeyProvider2Import, TheReducedRequest) {
  auto b64 = [](std::string_view s) { return qnl_wire::base64_encode(bytes_of(s)); };
  auto r = import_request("bogus");
  r.label = "imported";
  r.attributes.insert("tpm.root_key_pub", b64("rp"));  // its partner is missing
  r.attributes.insert("tpm.sealed_aes_pub", b64("sp"));
  r.attributes.insert("tpm.sealed_aes_priv", std::string("c3A"));  // "sp" without its padding
  auto plan = tpm_import_plan(r);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->persistent_handle, "bogus");
  EXPECT_EQ(plan->label, "imported");
  EXPECT_FALSE(plan->root_pub || plan->root_priv || plan->sealed_aes_pub || plan->sealed_aes_priv);
  EXPECT_EQ(plan->key_usage_policy, foundation::KeyUsagePolicy::none());

  auto pair = import_request(std::nullopt);
  pair.attributes.insert("tpm.root_key_pub", b64("rp"));
  pair.attributes.insert("tpm.root_key_priv", b64("rk"));
  pair.attributes.insert("tpm.persistent_handle", true);  // not a text: absent
  auto both = tpm_import_plan(pair);
  EXPECT_EQ(both->root_pub, bytes_of("rp"));
  EXPECT_EQ(both->root_priv, SecretBytes(std::string_view("rk")));
  EXPECT_FALSE(both->persistent_handle);

  auto none = import_request();
  none.key_material_private.reset();
  EXPECT_EQ(error_text(tpm_import_plan(none)), "invalid argument: TPM import requires key_material_private (TPM2B_PRIVATE blob)");
}

TEST(TpmKeyProvider2Import, ImportsAndRefusals) {
  Fixture f;
  const auto request = import_request();
  auto first = await(f.provider->import_key(request));
  ASSERT_TRUE(first) << error_text(first);
  EXPECT_TRUE(first->key_id.ends_with("&ph=srk")) << first->key_id;
  EXPECT_EQ(f.tpm.sent(), (std::vector<std::string>{"CheckPersistent", "LoadObject", "ReadPublicName", "FlushObject",
                                                    "FlushObject"}));
  auto again = await(f.provider->import_key(request));
  EXPECT_EQ(again->key_id, first->key_id);
  EXPECT_EQ(await(f.provider->list_keys())->size(), 1u);
  auto stored = *f.record_of(first->key_id);
  EXPECT_EQ(stored.persistent_handle, "srk");
  EXPECT_EQ(stored.key_usage_policy, foundation::KeyUsagePolicy::none());

  // A raw private blob imports too, stored as TPM2B_PRIVATE, under another id.
  auto raw = request;
  raw.key_material_private = SecretBytes(std::string_view("wrapped"));
  auto raw_key = await(f.provider->import_key(std::move(raw)));
  ASSERT_TRUE(raw_key) << error_text(raw_key);
  EXPECT_NE(raw_key->key_id, first->key_id);
  EXPECT_EQ(f.record_of(raw_key->key_id)->out_priv_b64, stored.out_priv_b64);

  struct Refused {
    std::string name;
    std::function<void(foundation::ImportKeyRequest&)> change;
    std::string error;
    bool tpm;  // whether the TPM was asked
  };
  const std::vector<Refused> refused{
      {"no private blob", [](auto& r) { r.key_material_private.reset(); },
       "invalid argument: TPM import requires key_material_private (TPM2B_PRIVATE blob)", false},
      {"100-byte public", [](auto& r) { r.key_material_public = foundation::Bytes(100, 0xee); },
       "invalid argument: Invalid signing key blobs: Failed to parse outPublic: not TPMT_PUBLIC, TPM2B_PUBLIC marshalled, "
       "or raw C struct format (got 100 bytes, struct needs 616)",
       false},
      {"rsa1024", [](auto& r) { r.key_type = KeyType::Rsa1024; }, "internal error: Unsupported key type: Rsa1024", true},
  };
  for (const auto& c : refused) {
    Fixture g;
    auto r = import_request();
    c.change(r);
    EXPECT_EQ(error_text(await(g.provider->import_key(std::move(r)))), c.error) << c.name;
    EXPECT_EQ(!g.tpm.sent().empty(), c.tpm) << c.name;
    EXPECT_TRUE(g.tpm.still_loaded().empty()) << c.name;
    EXPECT_TRUE(await(g.store.store->list_all({}))->empty()) << c.name;
  }
}

TEST(TpmKeyProvider2Import, RootKeysAndSealedKeysComeAlong) {
  Fixture f;
  auto b64 = [](const foundation::Bytes& b) { return qnl_wire::base64_encode(b); };
  auto root = qnl_tpm::marshal_tpm_key_blobs(qnl_tpm::TpmObjectBlob{SecretBytes(std::string_view("root")), p256_public()});
  auto sealed = qnl_tpm::marshal_tpm_key_blobs(qnl_tpm::TpmObjectBlob{SecretBytes(std::string_view("0123456789abcdef")), p256_public()});
  auto r = import_request("bogus");  // not a well-known id: the default primary, no `ph`
  r.label = "with everything";
  r.attributes.insert("tpm.root_key_pub", b64(root->second));
  r.attributes.insert("tpm.root_key_priv", b64(root->first));
  r.attributes.insert("tpm.sealed_aes_pub", b64(sealed->second));
  r.attributes.insert("tpm.sealed_aes_priv", b64(sealed->first));
  fresh_log();
  auto key = await(f.provider->import_key(std::move(r)));
  ASSERT_TRUE(key) << error_text(key);
  EXPECT_FALSE(key->key_id.ends_with("&ph=srk"));
  EXPECT_EQ(key->label, "with everything");
  auto loads = f.tpm.requests<cmd::LoadObject>();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].parent_handle.value, 0x80000001u);  // the key under the root key
  EXPECT_TRUE(f.tpm.still_loaded().empty());
  auto stored = *f.record_of(key->key_id);
  EXPECT_EQ(stored.persistent_handle, "bogus");
  EXPECT_TRUE(stored.root_pub_b64 && stored.root_priv_b64);
  EXPECT_EQ(proxy_utils::LogCapture::lines(
                "DEBUG qnl_tpm_prov::key_provider_v2: Two-level key hierarchy detected, loading root key under primary")
                .size(),
            1u);
  const auto storing = proxy_utils::LogCapture::lines("DEBUG qnl_tpm_prov::import: Storing normalized sealed AES key blobs "
                                                      "during import label=with everything aes_pub_blob_len=");
  ASSERT_EQ(storing.size(), 1u);
  EXPECT_TRUE(std::regex_search(storing[0], std::regex("aes_pub_sha256=[0-9a-f]{64} aes_priv_sha256=[0-9a-f]{64}$")))
      << storing[0];
  EXPECT_TRUE(*await(f.provider->has_symmetric_key(key->key_id, SymmetricKeyType::Aes128)));
  auto aes = await(f.provider->get_symmetric_key(key->key_id, SymmetricKeyType::Aes128));
  ASSERT_TRUE(aes && *aes) << error_text(aes);
  EXPECT_EQ(**aes, SecretBytes(std::string_view("0123456789abcdef")));
}

}  // namespace
