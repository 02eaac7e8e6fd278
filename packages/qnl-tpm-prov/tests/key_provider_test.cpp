// The first-generation TPM key provider against a scripted TPM and a store file: its description
// of the TPM, the record operations (lookup, listing, soft deletion, certificate texts) and
// signing.

#include <gtest/gtest.h>

#include "v1_fixture.hpp"
#include "qnl_tpm_prov/key_provider.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace {

using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::KeyType;
using foundation::SigningAlgorithm;
using foundation::UsageSecrets;
using qnl_tpm::TpmReply;
using qnl_tpm::TpmWorkerCommand;
namespace cmd = qnl_tpm::cmd;
namespace resp = qnl_tpm::resp;

// ---------------------------------------------------------------- info

TEST(TpmKeyProviderInfo, WhatTheTpmSaysOfItself) {
  struct Case {
    std::string name;
    std::optional<std::string> vendor;
    std::optional<std::uint32_t> manufacturer;
    std::string spec_revision;
    std::vector<std::string> algorithms;
    std::optional<std::set<std::uint16_t>> curves;  // nothing: the query fails
    std::string hardware;
    std::optional<std::string> description;
    std::vector<KeyType> types;  // each with two specifications
  };
  const std::vector<Case> cases{
      {"unknown maker, P-256 only", std::nullopt, 1234, "1.59", {"RSA", "ECC"}, std::set<std::uint16_t>{3}, "Unknown(1234)",
       "spec 1.59", {KeyType::EccP256, KeyType::Rsa2048, KeyType::Rsa4096}},
      {"known maker, nothing else", std::nullopt, 0x49424D00, "", {}, std::set<std::uint16_t>{3, 4}, "WellKnown(IBM)",
       std::nullopt, {KeyType::EccP256, KeyType::EccP384}},
      {"no maker at all", std::nullopt, std::nullopt, "", {"ecc"}, std::set<std::uint16_t>{}, "Unknown TPM", std::nullopt, {}},
      {"vendor and revision, curves fail", "swtpm", 1234, "1.59", {"sha256", "eCc"}, std::nullopt, "swtpm", "swtpm; spec 1.59",
       {KeyType::EccP256, KeyType::EccP384}},
      {"empty vendor string", "", std::nullopt, "", {"rsa"}, std::nullopt, "", std::nullopt, {KeyType::Rsa2048, KeyType::Rsa4096}},
  };
  for (const auto& c : cases) {
    V1Fixture f;
    f.tpm.on("GetTpmInfo", [&](TpmWorkerCommand&) -> TpmReply {
      qnl_tpm::TpmInfo info;
      info.vendor_string = c.vendor;
      if (c.manufacturer) info.manufacturer = qnl_tpm::TpmManufacturer{*c.manufacturer};
      info.spec_revision = c.spec_revision;
      info.algorithms = c.algorithms;
      info.firmware_version.version = "7.8";
      return resp::TpmInfo{info};
    });
    f.tpm.on("GetSupportedEccCurves", [&](TpmWorkerCommand&) -> TpmReply {
      if (!c.curves) return fail("tpm: TPM_RC_FAILURE");
      std::set<qnl_tpm::EccCurve> set;
      for (auto id : *c.curves) set.insert(qnl_tpm::EccCurve{id});
      return resp::SupportedEccCurves{set};
    });
    auto info = await(f.v1->info());
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->id, "com.quennel.tpm.key-provider");
    EXPECT_EQ(info->version, "0.1.52");
    ASSERT_TRUE(info->hardware) << c.name;
    EXPECT_EQ(info->hardware->name, c.hardware) << c.name;
    EXPECT_EQ(info->hardware->firmware_version, "7.8");
    EXPECT_EQ(info->description, c.description) << c.name;
    EXPECT_FALSE(info->library);
    std::vector<foundation::KeySpec> expected;
    for (auto t : c.types) {
      for (auto p : {foundation::KeyUsagePolicy::none(), foundation::KeyUsagePolicy::with_pin(foundation::FactorSource::External)}) {
        expected.push_back({"com.quennel.tpm.key-provider", p, foundation::Exportability::NotExportable,
                            foundation::AttestationCapability::Attested, foundation::KeyLocation::Platform, t});
      }
    }
    EXPECT_EQ(info->supported_specs, expected) << c.name;
    EXPECT_EQ(info->extensions, (std::vector<foundation::ExtensionDescriptor>{{"com.quennel.tpm.quote", {1}, "TPM PCR quote evidence"}}));
    EXPECT_FALSE(info->optional_counter);
    EXPECT_EQ(info->counter, 0u);
  }
}

TEST(TpmKeyProviderInfo, ATpmThatSaysNothingGivesTheFixedMembersOnly) {
  V1Fixture f;
  f.tpm.on("GetTpmInfo", [](TpmWorkerCommand&) -> TpmReply { return resp::Flushed{}; });
  auto info = await(f.v1->info());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "com.quennel.tpm.key-provider");
  EXPECT_FALSE(info->hardware);
  EXPECT_FALSE(info->description);
  EXPECT_TRUE(info->supported_specs.empty());
  EXPECT_EQ(info->extensions.size(), 1u);
  EXPECT_EQ(f.tpm.sent(), std::vector<std::string>{"GetTpmInfo"});  // no curve query
}

// ---------------------------------------------------------------- records

TEST(TpmKeyProviderRecords, LookupAndListing) {
  V1Fixture f;
  const std::string with_cert = f.v1_key();
  const std::string plain = f.v1_key();
  const std::string deleted = f.v1_key([](TpmKeyRecord& r) { mark_deleted(r); });
  const std::string unattested = f.v1_key([](TpmKeyRecord& r) { r.attestation_data_b64.reset(); });
  ASSERT_TRUE(await(f.store.store->put_string("kp.tpm.keys.ffff", "{not json")));
  const std::string with_cert_id = f.record_of(with_cert)->id_hex;
  ASSERT_TRUE(await(f.store.store->put_string("kp.tpm.certs." + with_cert_id, "PEM TEXT")));

  // The caller's text comes back unchanged, with the certificate text.
  const std::string written_otherwise = "TPM://key?id=" + with_cert_id + "&v=1";
  auto got = await(f.v1->get_key(written_otherwise));
  ASSERT_TRUE(got) << v1_text(got);
  EXPECT_EQ(got->key_id, written_otherwise);
  EXPECT_EQ(got->certificate, (foundation::KeyCertificate{"PEM TEXT", foundation::CertificateFormat::Pem}));
  EXPECT_FALSE(got->label);
  EXPECT_EQ(got->exportability, foundation::Exportability::NotExportable);
  EXPECT_EQ(got->location, foundation::KeyLocation::Platform);
  EXPECT_FALSE(await(f.v1->get_key(plain))->certificate);
  EXPECT_EQ(v1_text(await(f.v1->get_key(deleted))), "key not found: " + deleted);
  EXPECT_EQ(v1_text(await(f.v1->get_key(unattested))), "internal error: Missing attestation evidence for key");
  EXPECT_EQ(v1_text(await(f.v1->get_key("tpm://key?v=1&id=00"))), "key not found: tpm://key?v=1&id=00");
  EXPECT_EQ(v1_text(await(f.v1->get_key("aws-lc://key?v=1&id=ab"))), "unsupported operation");

  // Listing: canonical URIs; deleted and unreadable records are left out.
  auto listed = await(f.v1->list_keys());
  ASSERT_TRUE(listed) << v1_text(listed);
  std::vector<std::string> ids;
  for (const auto& k : *listed) ids.push_back(k.key_id);
  EXPECT_EQ(ids, (std::vector<std::string>{with_cert, plain, unattested}));
  EXPECT_TRUE((*listed)[0].certificate);
  EXPECT_TRUE(f.tpm.sent().empty());

  // One damaged public area fails the whole listing.
  f.v1_key([](TpmKeyRecord& r) { r.out_pub_b64 = "AAAA"; });
  EXPECT_EQ(v1_text(await(f.v1->list_keys())).rfind("internal error: ", 0), 0u);
}

TEST(TpmKeyProviderRecords, SoftDeletion) {
  V1Fixture f;
  const std::string key = f.v1_key([](TpmKeyRecord& r) { r.version = 4; });
  const std::string id = f.record_of(key)->id_hex;
  ASSERT_TRUE(await(f.store.store->put_string("kp.tpm.certs." + id, "PEM")));

  // Provider data is refused before the key reference is even read.
  foundation::ProviderData data{{foundation::SecretBytes(std::string_view("k")), {}}};
  auto refused = await(f.v1->delete_key("not a key", std::move(data)));
  EXPECT_EQ(refused.error().variant(), foundation::KeyProviderV1Error::Variant::UnsupportedProviderData);

  auto deleted = await(f.v1->delete_key(key, std::nullopt));
  ASSERT_TRUE(deleted) << v1_text(deleted);
  EXPECT_EQ(deleted->key_id, key);
  EXPECT_FALSE(deleted->certificate);
  auto record = f.record_of(key);
  EXPECT_EQ(record->state, TpmKeyState::Deleted);
  EXPECT_EQ(record->out_priv_b64, "");
  EXPECT_FALSE(record->attestation_data_b64);
  EXPECT_EQ(record->version, 5);
  const auto tomb = f.raw("kp.tpm.tomb." + id);
  ASSERT_TRUE(tomb);
  EXPECT_TRUE(tomb->starts_with(R"({"deleted_at":")")) << *tomb;
  EXPECT_FALSE(f.raw("kp.tpm.certs." + id));

  // Again: the same description, nothing written.
  const auto before = f.raw("kp.tpm.keys." + id);
  const auto version_before = await(f.store.store->get("kp.tpm.keys." + id))->version;
  auto again = await(f.v1->delete_key(key, std::nullopt));
  ASSERT_TRUE(again) << v1_text(again);
  EXPECT_EQ(again->public_key, deleted->public_key);
  EXPECT_EQ(f.raw("kp.tpm.keys." + id), before);
  EXPECT_EQ(await(f.store.store->get("kp.tpm.keys." + id))->version, version_before);
  EXPECT_EQ(f.raw("kp.tpm.tomb." + id), tomb);

  EXPECT_EQ(v1_text(await(f.v1->delete_key("tpm://key?v=1&id=00", std::nullopt))), "key not found: tpm://key?v=1&id=00");
  EXPECT_TRUE(f.tpm.sent().empty());
}

TEST(TpmKeyProviderRecords, CertificateTexts) {
  V1Fixture f;
  const std::string key = f.v1_key();
  const std::string id = f.record_of(key)->id_hex;
  auto put = [&](const std::string& ref, std::optional<foundation::KeyCertificate> c) {
    return v1_text(await(f.v1->put_certificates(ref, std::nullopt, std::nullopt, std::move(c))));
  };
  // Removing a certificate that was never stored succeeds.
  EXPECT_EQ(put(key, std::nullopt), "(success)");
  EXPECT_EQ(put(key, foundation::KeyCertificate{"PEM AS GIVEN", foundation::CertificateFormat::Pem}), "(success)");
  EXPECT_EQ(f.raw("kp.tpm.certs." + id), "PEM AS GIVEN");
  EXPECT_EQ(put(key, foundation::KeyCertificate{"abc", foundation::CertificateFormat::Der}).rfind("der error: ", 0), 0u);
  EXPECT_EQ(put(key, foundation::KeyCertificate{"3000", foundation::CertificateFormat::Der}), "der error: not an X.509 certificate");
  EXPECT_EQ(f.raw("kp.tpm.certs." + id), "PEM AS GIVEN");  // a refused certificate changes nothing
  EXPECT_EQ(put(key, std::nullopt), "(success)");
  EXPECT_FALSE(f.raw("kp.tpm.certs." + id));

  const std::string deleted = f.v1_key([](TpmKeyRecord& r) { mark_deleted(r); });
  EXPECT_EQ(put(deleted, foundation::KeyCertificate{"PEM", foundation::CertificateFormat::Pem}), "key not found: " + deleted);
  EXPECT_EQ(put("tpm://key?v=1&id=00", std::nullopt), "key not found: tpm://key?v=1&id=00");
  ASSERT_TRUE(await(f.store.store->put_string("kp.tpm.keys.ffff", "{not json")));
  EXPECT_EQ(put("tpm://key?v=1&id=ffff", std::nullopt).rfind("internal error: ", 0), 0u);
}

// ---------------------------------------------------------------- signing

TEST(TpmKeyProviderSign, RefusalsComeBeforeTheTpm) {
  V1Fixture f;
  const std::string key = f.v1_key();
  const std::string pin_key =
      f.v1_key([](TpmKeyRecord& r) { r.key_usage_policy = foundation::KeyUsagePolicy::with_pin(foundation::FactorSource::External); });
  const std::string bio_key =
      f.v1_key([](TpmKeyRecord& r) { r.key_usage_policy = foundation::KeyUsagePolicy::with_bio(foundation::FactorSource::External); });
  const std::string deleted = f.v1_key([](TpmKeyRecord& r) {
    mark_deleted(r);
    r.signing_algorithm = SigningAlgorithm::RsaWithSha256;
  });
  const std::string unattested = f.v1_key([](TpmKeyRecord& r) { r.attestation_data_b64.reset(); });
  const std::string bad_blob = f.v1_key([](TpmKeyRecord& r) { r.out_priv_b64 = "AA=="; });
  struct Case {
    std::string key;
    UsageSecrets secrets;
    SigningAlgorithm alg;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"aws-lc://key?v=1&id=ab", {}, SigningAlgorithm::EcdsaWithSha256,
                   "unsupported key provider: unsupported key provider scheme: aws-lc"});
  cases.push_back({"tpm://nokey", {}, SigningAlgorithm::EcdsaWithSha256, "unsupported operation"});
  cases.push_back({"tpm://key?v=1&id=00", {}, SigningAlgorithm::EcdsaWithSha256, "key not found: tpm://key?v=1&id=00"});
  cases.push_back({deleted, {}, SigningAlgorithm::EcdsaWithSha256, "key not found: " + deleted});
  cases.push_back({unattested, {}, SigningAlgorithm::EcdsaWithSha256, "internal error: Missing attestation evidence for key"});
  cases.push_back({key, {}, SigningAlgorithm::EcdsaWithSha384,
                   "unsupported algorithm: algorithm mismatch: key stored as ecdsa-sha256, requested ecdsa-sha384"});
  cases.push_back({key, pin("1234"), SigningAlgorithm::EcdsaWithSha256, "unsupported usage secret"});
  cases.push_back({pin_key, {}, SigningAlgorithm::EcdsaWithSha256, "unsupported usage secret"});
  cases.push_back({pin_key, UsageSecrets::pin(std::nullopt), SigningAlgorithm::EcdsaWithSha256, "unsupported usage secret"});
  cases.push_back({bio_key, UsageSecrets::bio(), SigningAlgorithm::EcdsaWithSha256, "unsupported key usage: Bio { bio: External }"});
  cases.push_back({bad_blob, {}, SigningAlgorithm::EcdsaWithSha256, ""});
  for (const auto& c : cases) {
    const std::string text = v1_text(f.sign1(c.key, c.secrets, c.alg));
    if (c.error.empty()) {
      EXPECT_EQ(text.rfind("internal error: ", 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
  }
  EXPECT_TRUE(f.tpm.sent().empty());
}

TEST(TpmKeyProviderSign, SequenceFlushesAndSignatureForms) {
  V1Fixture f;
  // A transient primary every time, even for a key whose URI names a persistent one.
  const std::string key = f.v1_key();
  auto sig = f.sign1(key);
  ASSERT_TRUE(sig) << v1_text(sig);
  EXPECT_EQ(foundation::signature_to_der_bytes(*sig), der_signature());
  EXPECT_EQ(f.tpm.sent(), (std::vector<std::string>{"CreatePrimary", "ComputeHash", "LoadObject", "SignDigest", "FlushObject",
                                                    "FlushObject"}));
  EXPECT_EQ(f.tpm.flush_order(), (std::vector<std::uint32_t>{0x80000001, FakeTpm::kTransientPrimary}));
  EXPECT_FALSE(f.tpm.requests<cmd::SignDigest>()[0].auth);
  f.tpm.clear();
  const std::string under_srk = f.stored_key();
  ASSERT_TRUE(f.sign1(under_srk));
  EXPECT_EQ(f.tpm.sent()[0], "CreatePrimary");

  // A PIN key presents exactly the PIN.
  f.tpm.clear();
  const std::string pin_key =
      f.v1_key([](TpmKeyRecord& r) { r.key_usage_policy = foundation::KeyUsagePolicy::with_pin(foundation::FactorSource::External); });
  ASSERT_TRUE(f.sign1(pin_key, pin("2468")));
  auto signs = f.tpm.requests<cmd::SignDigest>();
  ASSERT_TRUE(signs[0].auth);
  const auto& auth = std::get<qnl_tpm::SignAuth::AuthValue>(signs[0].auth->value).auth_value;
  EXPECT_EQ(std::string(auth.view().begin(), auth.view().end()), "2468");

  // rsa-pss-sha256 is signed, flushed, then refused; hmac fails before any hash, the primary flushed.
  f.tpm.clear();
  const std::string pss = f.v1_key([](TpmKeyRecord& r) { r.signing_algorithm = SigningAlgorithm::RsaPssWithSha256; });
  EXPECT_EQ(v1_text(f.sign1(pss, {}, SigningAlgorithm::RsaPssWithSha256)), "unsupported algorithm: rsa-pss-sha256");
  EXPECT_EQ(f.tpm.sent().size(), 6u);
  EXPECT_TRUE(f.tpm.still_loaded().empty());
  f.tpm.clear();
  const std::string hmac = f.v1_key([](TpmKeyRecord& r) { r.signing_algorithm = SigningAlgorithm::HmacWithSha256; });
  EXPECT_EQ(v1_text(f.sign1(hmac, {}, SigningAlgorithm::HmacWithSha256)),
            "underlying device error: TPM digest error (UnsupportedDigest): Unsupported signing algorithm: unsupported "
            "signing algorithm mapping: hmac-sha256");
  EXPECT_EQ(f.tpm.sent(), (std::vector<std::string>{"CreatePrimary", "FlushObject"}));

  // A failed signature still flushes the key and the primary; a malformed ECDSA signature is Internal.
  f.tpm.clear();
  f.tpm.on("SignDigest", [](TpmWorkerCommand&) -> TpmReply { return fail("tpm: TPM_RC_AUTH_FAIL"); });
  EXPECT_EQ(v1_text(f.sign1(key)), "underlying device error: tpm: TPM_RC_AUTH_FAIL");
  EXPECT_TRUE(f.tpm.still_loaded().empty());
  f.tpm.on("SignDigest", [](TpmWorkerCommand&) -> TpmReply { return resp::Flushed{}; });
  EXPECT_EQ(v1_text(f.sign1(key)), "underlying device error: Unexpected worker response variant for SignDigest");
  f.tpm.on("SignDigest", [](TpmWorkerCommand&) -> TpmReply { return resp::Signature{foundation::Bytes{0x30, 0x01}}; });
  EXPECT_EQ(v1_text(f.sign1(key)).rfind("internal error: ", 0), 0u);
  f.tpm.on("CreatePrimary", [](TpmWorkerCommand&) -> TpmReply { return fail("tpm: TPM_RC_HIERARCHY"); });
  EXPECT_EQ(v1_text(f.sign1(key)), "underlying device error: tpm: TPM_RC_HIERARCHY");
}

}  // namespace
