#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_aws_lc_prov/verifier.hpp"
#include "signing_key.hpp"

namespace {

using namespace qnl_aws_lc_prov;
using crypto_test::ScratchDir;
using foundation::Bytes;
using foundation::KeyType;
using foundation::KeyUsagePolicy;
using foundation::SigningAlgorithm;
using foundation::UsageSecrets;
using qnl_wire::JsonValue;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

UsageSecrets pin() { return UsageSecrets::pin(foundation::SecretBytes(bytes_of("1234"))); }

class SoftwareKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p2 = rt.block_on(new_aws_lc_key_provider_v2(dir / "keys.sqlite", dir / "me/seal.key"));
    ASSERT_TRUE(p2) << p2.error().report();
    v2 = *p2;
    auto p1 = rt.block_on(new_aws_lc_key_provider(dir / "keys.sqlite", dir / "me/seal.key"));
    ASSERT_TRUE(p1) << p1.error().report();
    v1 = *p1;
  }

  foundation::KeyInfo create(KeyType type, std::optional<std::string> label = std::nullopt,
                             KeyUsagePolicy policy = KeyUsagePolicy::none()) {
    foundation::CreateKeyRequest req;
    req.key_type = type;
    req.label = std::move(label);
    req.usage_policy = policy;
    auto secrets = policy.kind == KeyUsagePolicy::Kind::None ? UsageSecrets::none() : pin();
    auto r = rt.block_on(v2->create_key(std::move(req), std::move(secrets), std::nullopt, std::nullopt));
    EXPECT_TRUE(r) << (r ? "" : to_string(r.error()));
    return r->info;
  }

  std::string id_of(const std::string& uri) { return *parse_aws_lc_key_uri(uri); }

  AwsKeyRecord stored(const std::string& storage_key) {
    auto bytes = rt.block_on(v2->keys().store->get_bytes(storage_key));
    EXPECT_TRUE(bytes);
    return *parse_aws_key_record(*bytes);
  }
  std::string stored_text(const std::string& storage_key) {
    auto bytes = rt.block_on(v2->keys().store->get_bytes(storage_key));
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  void put_raw(const std::string& key, const std::string& value) {
    ASSERT_TRUE(rt.block_on(v2->keys().store->put_bytes(key, bytes_of(value))));
  }

  ScratchDir dir;
  qnl_runtime::Runtime rt{4};
  std::shared_ptr<AwsLcKeyProvider2> v2;
  std::shared_ptr<AwsLcKeyProvider> v1;
};

TEST_F(SoftwareKeys, P256SignatureVerifiesWithOpenssl) {
  auto info = create(KeyType::EccP256);
  EXPECT_TRUE(info.key_id.starts_with("aws-lc://key?v=1&id="));
  // Generated public keys are uncompressed points: 65 bytes on P-256, 97 on P-384, first byte 4.
  auto point = foundation::public_key_to_raw(info.public_key);
  ASSERT_EQ(point.size(), 65u);
  EXPECT_EQ(point[0], 4);
  auto p384 = foundation::public_key_to_raw(create(KeyType::EccP384).public_key);
  ASSERT_EQ(p384.size(), 97u);
  EXPECT_EQ(p384[0], 4);
  std::string id = id_of(info.key_id);
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto msg = bytes_of("hello");
  auto sig = rt.block_on(v2->sign(info.key_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256, msg));
  ASSERT_TRUE(sig) << to_string(sig.error());
  crypto_test::write_file(dir / "msg", msg);
  crypto_test::write_file(dir / "sig.der", foundation::signature_to_der_bytes(*sig));
  crypto_test::write_file(dir / "pub.der", foundation::public_key_to_spki_der(info.public_key));
  ASSERT_TRUE(crypto_test::run("openssl pkey -pubin -inform DER -in " + dir / "pub.der" + " -out " + dir / "pub.pem"));
  EXPECT_TRUE(crypto_test::run("openssl dgst -sha256 -verify " + dir / "pub.pem" + " -signature " + dir / "sig.der" +
                               " " + dir / "msg"));

  // The record: first version, no metadata, the private key sealed; the id is
  // SHA-256(SPKI || salt).
  auto text = stored_text(aws_lc_v2_key_record_key(id));
  EXPECT_EQ(text.find("metadata"), std::string::npos);
  auto record = *parse_aws_key_record(bytes_of(text));
  EXPECT_EQ(record.version, 1);
  EXPECT_EQ(record.signing_algorithm, SigningAlgorithm::EcdsaWithSha256);
  auto priv = *qnl_wire::base64url_decode(record.priv_b64);
  EXPECT_EQ(std::string(priv.begin(), priv.begin() + 8), "QNLSEAL1");
  Bytes input = *qnl_wire::base64url_decode(record.pub_spki_b64);
  auto salt = *qnl_wire::base64url_decode(record.salt_b64);
  EXPECT_EQ(salt.size(), 16u);
  input.insert(input.end(), salt.begin(), salt.end());
  crypto_test::write_file(dir / "idin", input);
  ASSERT_TRUE(crypto_test::run("openssl dgst -sha256 -r -out " + dir / "id.txt" + " " + dir / "idin"));
  auto id_txt = crypto_test::read_file(dir / "id.txt");
  ASSERT_GE(id_txt.size(), 64u);
  EXPECT_EQ(std::string(id_txt.begin(), id_txt.begin() + 64), id);

  // Another user (another master key) cannot use the key.
  auto stranger = rt.block_on(new_aws_lc_key_provider_v2(dir / "keys.sqlite", dir / "other/seal.key"));
  ASSERT_TRUE(stranger);
  ASSERT_TRUE(rt.block_on((*stranger)->create_key({}, UsageSecrets::none(), std::nullopt, std::nullopt)));
  auto refused = rt.block_on((*stranger)->sign(info.key_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256, msg));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().variant(), foundation::KeyProviderError::Variant::Internal);
}

TEST_F(SoftwareKeys, RsaKeysSignWithTheirAlgorithm) {
  for (auto [type, alg, digest] : {std::tuple{KeyType::Rsa2048, SigningAlgorithm::RsaWithSha256, "-sha256"},
                                   std::tuple{KeyType::Rsa4096, SigningAlgorithm::RsaWithSha512, "-sha512"}}) {
    auto info = create(type);
    EXPECT_EQ(stored(aws_lc_v2_key_record_key(id_of(info.key_id))).signing_algorithm, alg);
    auto sig = rt.block_on(v2->sign(info.key_id, UsageSecrets::none(), alg, bytes_of("hello")));
    ASSERT_TRUE(sig);
    crypto_test::write_file(dir / "msg", bytes_of("hello"));
    crypto_test::write_file(dir / "sig", sig->bytes());
    crypto_test::write_file(dir / "pub.der", foundation::public_key_to_spki_der(info.public_key));
    ASSERT_TRUE(crypto_test::run("openssl pkey -pubin -inform DER -in " + dir / "pub.der" + " -out " + dir / "pub.pem"));
    EXPECT_TRUE(crypto_test::run(std::string("openssl dgst ") + digest + " -verify " + dir / "pub.pem" + " -signature " +
                                 dir / "sig " + dir / "msg"));
  }
}

TEST_F(SoftwareKeys, CreateRefusals) {
  using foundation::AuthorizationPolicy;
  auto request = [](KeyType t, KeyUsagePolicy p, foundation::Exportability e = foundation::Exportability::NotExportable) {
    foundation::CreateKeyRequest r;
    r.key_type = t;
    r.usage_policy = p;
    r.exportability = e;
    return r;
  };
  AuthorizationPolicy both;
  both.platform_state = foundation::PlatformStateBinding{};
  both.operation_restrictions = std::vector<foundation::KeyOperation>{};
  foundation::ProviderData data{{foundation::SecretBytes(Bytes{1, 2}), {}}};
  auto critical = request(KeyType::EccP256, KeyUsagePolicy::none());
  critical.extensions = std::vector<foundation::KeyExtension>{{"a.b", JsonValue::object(), false},
                                                               {"c.d", JsonValue::object(), true},
                                                               {"e.f", JsonValue::object(), true}};
  struct Case {
    foundation::CreateKeyRequest req;
    UsageSecrets secrets;
    std::optional<AuthorizationPolicy> policy;
    std::optional<foundation::ProviderData> data;
    std::string_view text;
  };
  std::vector<Case> cases;
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::none()), pin(), {}, {},
                   "policy violation: auth_policy requires no secrets, but usage_secrets provided"});
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::with_pin(foundation::FactorSource::External)),
                   UsageSecrets::none(), {}, {}, "policy violation: missing required PIN secret"});
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::with_bio(foundation::FactorSource::External)),
                   UsageSecrets::none(), {}, {},
                   "policy violation: Software provider does not support biometric authentication"});
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::with_pin_bio(foundation::FactorSource::External,
                                                                         foundation::FactorSource::External)),
                   pin(), {}, {}, "policy violation: Software provider does not support combined PIN+Bio authentication"});
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::none()), UsageSecrets::none(), std::move(both), {},
                   "policy violation: Software provider cannot enforce platform_state policies (no hardware backing)"});
  AuthorizationPolicy restricted;
  restricted.operation_restrictions = std::vector<foundation::KeyOperation>{foundation::KeyOperation::Sign};
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::none()), UsageSecrets::none(), std::move(restricted), {},
                   "policy violation: Software provider does not enforce operation_restrictions (no hardware backing)"});
  AuthorizationPolicy nv;
  nv.nv_state = JsonValue::object();
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::none()), UsageSecrets::none(), std::move(nv), {},
                   "policy violation: Software provider does not support nv_state binding (no hardware backing)"});
  AuthorizationPolicy paths;
  paths.user_verification.kind = foundation::UserVerification::Kind::MultiPath;
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::none()), UsageSecrets::none(), std::move(paths), {},
                   "policy violation: Software provider does not support multi-path policies"});
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::none(), foundation::Exportability::Exportable),
                   UsageSecrets::none(), {}, data.clone(), "unsupported provider: provider_data not supported"});
  cases.push_back({request(KeyType::EccP256, KeyUsagePolicy::none(), foundation::Exportability::Exportable),
                   UsageSecrets::none(), {}, {}, "policy violation: unsupported exportability: Exportable"});
  cases.push_back({std::move(critical), UsageSecrets::none(), {}, {}, "unsupported extension: extension 'c.d' not supported"});
  cases.push_back({request(KeyType::Rsa1024, KeyUsagePolicy::none()), UsageSecrets::none(), {}, {},
                   "unsupported key type: Rsa1024"});
  for (auto& c : cases) {
    auto r = rt.block_on(v2->create_key(std::move(c.req), std::move(c.secrets), std::move(c.policy), std::move(c.data)));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(to_string(r.error()), c.text);
  }
  auto listed = rt.block_on(v2->list_keys());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(SoftwareKeys, SignChecks) {
  auto key = create(KeyType::EccP256);
  auto msg = bytes_of("m");
  auto text = [&](std::string_view id, const UsageSecrets& s, SigningAlgorithm a) {
    auto r = rt.block_on(v2->sign(id, s, a, msg));
    return r ? std::string("ok") : to_string(r.error());
  };
  EXPECT_EQ(text(key.key_id, UsageSecrets::none(), SigningAlgorithm::RsaWithSha256),
            "signing failure: algorithm mismatch: key stored as ecdsa-sha256, requested rsa256");
  EXPECT_EQ(text(key.key_id, pin(), SigningAlgorithm::EcdsaWithSha256),
            "policy violation: unexpected secrets for None policy");
  EXPECT_EQ(text("tpm://key?v=1&id=ab", UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256),
            "unsupported provider: tpm");
  auto got = rt.block_on(v2->get_key("tpm://key?v=1&id=ab"));
  EXPECT_EQ(to_string(got.error()), "invalid argument: invalid key id: unsupported operation");
  std::string upper = "aws-lc://key?v=1&id=" + id_of(key.key_id);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(0, 20, "aws-lc://key?v=1&id=");
  EXPECT_EQ(to_string(rt.block_on(v2->get_key(upper)).error()), "key not found: " + upper);

  auto external = create(KeyType::EccP256, std::nullopt, KeyUsagePolicy::with_pin(foundation::FactorSource::External));
  EXPECT_EQ(text(external.key_id, pin(), SigningAlgorithm::EcdsaWithSha256), "ok");
  EXPECT_EQ(text(external.key_id, UsageSecrets::pin(std::nullopt), SigningAlgorithm::EcdsaWithSha256),
            "policy violation: missing required PIN secret");
  auto internal = create(KeyType::EccP256, std::nullopt, KeyUsagePolicy::with_pin(foundation::FactorSource::Internal));
  EXPECT_EQ(text(internal.key_id, pin(), SigningAlgorithm::EcdsaWithSha256),
            "unsupported usage policy: Pin { pin: Internal }");

  auto attest = rt.block_on(v2->attest(key.key_id, {}));
  EXPECT_EQ(to_string(attest.error()), "unsupported provider: attestation not supported");
  EXPECT_EQ(to_string(rt.block_on(v2->encrypt(key.key_id, msg)).error()),
            "unsupported extension: encrypt not supported by this provider");
}

TEST_F(SoftwareKeys, LabelsAndVersions) {
  auto key = create(KeyType::EccP256, std::string("  build box  "));
  EXPECT_EQ(key.label, "build box");
  auto storage_key = aws_lc_v2_key_record_key(id_of(key.key_id));
  EXPECT_NE(stored_text(storage_key).find(R"("metadata":{"label":"build box"})"), std::string::npos);

  auto same = rt.block_on(v2->set_label(key.key_id, std::nullopt));
  ASSERT_TRUE(same);
  EXPECT_EQ(stored(storage_key).version, 1);
  auto renamed = rt.block_on(v2->set_label(key.key_id, std::string("other")));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->label, "other");
  EXPECT_EQ(stored(storage_key).version, 2);
  auto cleared = rt.block_on(v2->set_label(key.key_id, std::string(" ")));
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->label);
  EXPECT_EQ(stored_text(storage_key).find("metadata"), std::string::npos);

  auto record = stored(storage_key);
  record.version = 255;
  ASSERT_TRUE(rt.block_on(v2->keys().store->put_bytes(storage_key, aws_key_record_to_vec(record))));
  ASSERT_TRUE(rt.block_on(v2->set_label(key.key_id, std::string("x"))));
  EXPECT_EQ(stored(storage_key).version, 255);
}

TEST_F(SoftwareKeys, DeleteIsFinal) {
  auto key = create(KeyType::EccP384, std::string("gone"));
  auto id = id_of(key.key_id);
  auto deleted = rt.block_on(v2->delete_key(key.key_id));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->label, "gone");
  auto record = stored(aws_lc_v2_key_record_key(id));
  EXPECT_EQ(record.state, KeyRecordState::Deleted);
  EXPECT_TRUE(record.priv_b64.empty());
  EXPECT_NE(stored_text(aws_lc_v2_tombstone_key(id)).find("\"deleted_at\":"), std::string::npos);
  std::string nf = "key not found: " + key.key_id;
  EXPECT_EQ(to_string(rt.block_on(v2->get_key(key.key_id)).error()), nf);
  EXPECT_EQ(to_string(rt.block_on(v2->delete_key(key.key_id)).error()), nf);
  EXPECT_EQ(to_string(rt.block_on(v2->set_label(key.key_id, std::string("x"))).error()), nf);
  EXPECT_EQ(to_string(rt.block_on(v2->sign(key.key_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha384,
                                           bytes_of("m")))
                          .error()),
            nf);
  EXPECT_TRUE(rt.block_on(v2->list_keys())->empty());

  // Made active again by hand, without its private key.
  record.state = KeyRecordState::Active;
  put_raw(aws_lc_v2_key_record_key(id), aws_key_record_to_json(record));
  EXPECT_EQ(to_string(rt.block_on(v2->sign(key.key_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha384,
                                           bytes_of("m")))
                          .error()),
            "signing failure: private key missing (deleted?)");
}

// A label change racing a deletion never brings the key back.
TEST_F(SoftwareKeys, DeleteThenConcurrentLabelStaysDeleted) {
  for (int round = 0; round < 20; ++round) {
    auto key = create(KeyType::EccP256);
    auto del = boost::asio::co_spawn(rt.context(), v2->delete_key(key.key_id), boost::asio::use_future);
    auto lab = boost::asio::co_spawn(rt.context(), v2->set_label(key.key_id, std::string("late")), boost::asio::use_future);
    auto d = del.get();
    auto l = lab.get();
    EXPECT_TRUE(d) << to_string(d.error());
    auto record = stored(aws_lc_v2_key_record_key(id_of(key.key_id)));
    EXPECT_EQ(record.state, KeyRecordState::Deleted) << "round " << round;
    EXPECT_TRUE(record.priv_b64.empty());
    if (!l) {
      EXPECT_EQ(l.error().variant(), foundation::KeyProviderError::Variant::KeyNotFound);
    }
  }
}

TEST_F(SoftwareKeys, ListingPagesInIdOrder) {
  auto key = create(KeyType::EccP256);
  auto record = stored(aws_lc_v2_key_record_key(id_of(key.key_id)));
  // 1100 records under made-up ids, plus one unreadable record and one deleted.
  auto json = aws_key_record_to_json(record);
  for (int i = 0; i < 1100; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%04x", i);
    put_raw(aws_lc_v2_key_record_key(id), json);
  }
  put_raw(aws_lc_v2_key_record_key("ffff0"), "not json");
  record.state = KeyRecordState::Deleted;
  put_raw(aws_lc_v2_key_record_key("ffff1"), aws_key_record_to_json(record));
  auto listed = rt.block_on(v2->list_keys());
  ASSERT_TRUE(listed) << to_string(listed.error());
  ASSERT_EQ(listed->size(), 1101u);
  EXPECT_EQ(listed->front().key_id, "aws-lc://key?v=1&id=0000");
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                             [](const auto& a, const auto& b) { return a.key_id < b.key_id; }));
  EXPECT_TRUE(rt.block_on(v1->list_keys())->empty());

  put_raw(aws_lc_v2_key_record_key("zz"), json);
  auto broken = rt.block_on(v2->list_keys());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().variant(), foundation::KeyProviderError::Variant::Internal);
}

TEST_F(SoftwareKeys, KeyAgreementWithStoredKey) {
  auto key = create(KeyType::EccP256);
  auto agreement = new_key_agreement_with_storage(v2->keys());
  auto eph = rt.block_on(agreement->generate_ephemeral_key(foundation::EccCurve::P256));
  ASSERT_TRUE(eph);
  const auto& stored_pub = std::get<foundation::EccPublicKey>(key.public_key);
  auto ours = rt.block_on(agreement->agree(key.key_id, (*eph)->public_key(), foundation::EccCurve::P256));
  ASSERT_TRUE(ours) << to_string(ours.error());
  auto theirs = (*eph)->agree(stored_pub);
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(*ours == *theirs);
  auto missing = rt.block_on(agreement->agree("aws-lc://key?v=1&id=00", (*eph)->public_key(), foundation::EccCurve::P256));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variant(), foundation::CryptoError::Variant::KeyNotFound);
}

// ---------------------------------------------------------------- first generation

foundation::KeySpec spec(KeyType t, KeyUsagePolicy p = KeyUsagePolicy::none()) {
  return {std::string(kAwsLcKeyProviderId), p, foundation::Exportability::NotExportable,
          foundation::AttestationCapability::Unattested, foundation::KeyLocation::Software, t};
}

TEST_F(SoftwareKeys, FirstGenerationCsrVerifies) {
  foundation::KeyCreationContext ctx;
  ctx.subject = "device-1, Grüße=x";
  auto created = rt.block_on(v1->create_key(spec(KeyType::EccP256), std::move(ctx), UsageSecrets::none(), std::nullopt,
                                            foundation::ProviderData{{foundation::SecretBytes(Bytes{9}), {}}}));
  ASSERT_TRUE(created) << to_string(created.error());
  EXPECT_EQ(created->creation.properties_json, "{}");
  const auto& pem = created->creation.csr_pem;
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE REQUEST-----\n"));
  EXPECT_EQ(pem.find('\r'), std::string::npos);
  crypto_test::write_file(dir / "req.pem", bytes_of(pem));
  EXPECT_TRUE(crypto_test::run("openssl req -verify -noout -in " + dir / "req.pem"));
  ASSERT_TRUE(crypto_test::run("openssl req -in " + dir / "req.pem" + " -outform DER -out " + dir / "req.der"));
  auto der = crypto_test::read_file(dir / "req.der");
  auto contains = [&](std::string_view hex) {
    auto needle = crypto_test::from_hex(hex);
    return std::search(der.begin(), der.end(), needle.begin(), needle.end()) != der.end();
  };
  EXPECT_TRUE(contains("300a06082a8648ce3d040302"));
  EXPECT_TRUE(contains("a011300f06092a864886f70d01090e31023000"));
  EXPECT_TRUE(contains("0c" "13" "6465766963652d312c204772c3bcc39f653d78"));
  // openssl's own view of the structure.
  std::string listing;
  {
    FILE* p = popen(("openssl asn1parse -inform DER -in " + dir / "req.der").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (auto n = fread(buf, 1, sizeof buf, p)) listing.append(buf, n);
    pclose(p);
  }
  EXPECT_NE(listing.find("ecdsa-with-SHA256"), std::string::npos);
  EXPECT_NE(listing.find("Extension Request"), std::string::npos);
  EXPECT_NE(listing.find("commonName"), std::string::npos);

  auto record_text = stored_text(aws_lc_key_record_key(id_of(created->info.key_id)));
  EXPECT_EQ(record_text.find("metadata"), std::string::npos);
  // Invisible to the other generation.
  EXPECT_FALSE(rt.block_on(v2->get_key(created->info.key_id)));
  EXPECT_TRUE(rt.block_on(v2->list_keys())->empty());
}

TEST_F(SoftwareKeys, FirstGenerationRsaCsrAlgorithms) {
  for (auto [type, alg] : {std::pair{KeyType::Rsa2048, "300b06092a864886f70d01010b"},
                           std::pair{KeyType::EccP384, "300a06082a8648ce3d040303"}}) {
    foundation::KeyCreationContext ctx;
    ctx.subject = "x";
    auto created = rt.block_on(v1->create_key(spec(type), std::move(ctx), UsageSecrets::none(), std::nullopt, std::nullopt));
    ASSERT_TRUE(created);
    crypto_test::write_file(dir / "req.pem", bytes_of(created->creation.csr_pem));
    EXPECT_TRUE(crypto_test::run("openssl req -verify -noout -in " + dir / "req.pem"));
    ASSERT_TRUE(crypto_test::run("openssl req -in " + dir / "req.pem" + " -outform DER -out " + dir / "req.der"));
    auto der = crypto_test::read_file(dir / "req.der");
    auto needle = crypto_test::from_hex(alg);
    EXPECT_NE(std::search(der.begin(), der.end(), needle.begin(), needle.end()), der.end());
  }
}

TEST_F(SoftwareKeys, FirstGenerationChecks) {
  auto fail = [&](foundation::KeySpec s, UsageSecrets secrets,
                  std::optional<std::vector<foundation::KeyExtensionRequest>> ext = std::nullopt) {
    auto r = rt.block_on(v1->create_key(std::move(s), {}, std::move(secrets), std::move(ext), std::nullopt));
    return r ? std::string("ok") : to_string(r.error());
  };
  auto s = spec(KeyType::EccP256);
  s.provider_id = std::string(kAwsLcKeyProviderV2Id);
  EXPECT_EQ(fail(s, UsageSecrets::none()), "unsupported key provider: com.quennel.aws-lc.key-provider-v2");
  s = spec(KeyType::EccP256);
  s.location = foundation::KeyLocation::Platform;
  s.exportability = foundation::Exportability::Exportable;
  EXPECT_EQ(fail(s, UsageSecrets::none()), "unsupported key location: Platform");
  s.location = foundation::KeyLocation::Software;
  s.attestation = foundation::AttestationCapability::Attested;
  EXPECT_EQ(fail(s, UsageSecrets::none()), "unsupported export type: Exportable");
  EXPECT_EQ(fail(spec(KeyType::EccP256, KeyUsagePolicy::with_pin(foundation::FactorSource::Internal)), pin()),
            "unsupported key usage: Pin { pin: Internal }");
  EXPECT_EQ(fail(spec(KeyType::EccP256), UsageSecrets::none(),
                 std::vector<foundation::KeyExtensionRequest>{{"x", JsonValue::object(), 1, false}}),
            "unsupported extension request: extensions not supported");
  EXPECT_EQ(fail(spec(KeyType::EccP256, KeyUsagePolicy::with_pin(foundation::FactorSource::External)),
                 UsageSecrets::none()),
            "unsupported usage secret");
  EXPECT_EQ(fail(spec(KeyType::Rsa1024), UsageSecrets::none()), "unsupported key type: Rsa1024");
  EXPECT_EQ(fail(spec(KeyType::EccP256, KeyUsagePolicy::with_pin(foundation::FactorSource::External)),
                 UsageSecrets::pin(std::nullopt), std::vector<foundation::KeyExtensionRequest>{}),
            "ok");
  auto info = rt.block_on(v1->info());
  EXPECT_EQ(info->supported_specs.size(), 8u);
  EXPECT_EQ(info->library, (foundation::ProviderLibrary{"AWS-LC", "1.0"}));
  EXPECT_FALSE(info->hardware);
  auto change = rt.block_on(v1->change_secret(foundation::SecretBytes(Bytes{1}), foundation::SecretBytes(Bytes{2})));
  EXPECT_EQ(to_string(change.error()), "unsupported operation");
}

TEST_F(SoftwareKeys, FirstGenerationCertificatesAndDeletion) {
  auto created = rt.block_on(v1->create_key(spec(KeyType::EccP256), {}, UsageSecrets::none(), std::nullopt, std::nullopt));
  ASSERT_TRUE(created);
  const auto& id = created->info.key_id;
  auto fresh = rt.block_on(v1->get_key(id));
  ASSERT_TRUE(fresh) << to_string(fresh.error());
  EXPECT_FALSE(fresh->certificate);

  auto put = rt.block_on(v1->put_certificates(id, std::nullopt, std::nullopt,
                                              foundation::KeyCertificate{"not even pem", foundation::CertificateFormat::Pem}));
  ASSERT_TRUE(put) << to_string(put.error());
  auto with_text = rt.block_on(v1->get_key(id));
  ASSERT_TRUE(with_text) << to_string(with_text.error());
  ASSERT_TRUE(with_text->certificate);
  EXPECT_EQ(with_text->certificate->data, "not even pem");

  ASSERT_TRUE(crypto_test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                               dir / "k.pem" + " -subj /CN=t -days 1 -outform DER -out " + dir / "c.der"));
  auto cert_der = crypto_test::read_file(dir / "c.der");
  auto hex = qnl_wire::hex_encode(cert_der);
  ASSERT_TRUE(rt.block_on(v1->put_certificates(id, std::nullopt, std::nullopt,
                                               foundation::KeyCertificate{hex, foundation::CertificateFormat::Der})));
  auto with_cert = rt.block_on(v1->get_key(id));
  const auto& pem = with_cert->certificate->data;
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  crypto_test::write_file(dir / "c.pem", bytes_of(pem));
  ASSERT_TRUE(crypto_test::run("openssl x509 -in " + dir / "c.pem" + " -outform DER -out " + dir / "c2.der"));
  EXPECT_EQ(crypto_test::read_file(dir / "c2.der"), cert_der);
  EXPECT_EQ(rt.block_on(v1->list_keys())->front().certificate->data, pem);

  auto bad = rt.block_on(v1->put_certificates(id, std::nullopt, std::nullopt,
                                              foundation::KeyCertificate{"abc", foundation::CertificateFormat::Der}));
  EXPECT_TRUE(to_string(bad.error()).starts_with("der error: "));

  auto sig = rt.block_on(v1->sign(id, UsageSecrets::none(), SigningAlgorithm::RsaWithSha256, bytes_of("m")));
  EXPECT_EQ(to_string(sig.error()), "unsupported algorithm: algorithm mismatch: key stored as ecdsa-sha256, requested rsa256");
  EXPECT_EQ(to_string(rt.block_on(v1->sign("tpm://key?v=1&id=ab", UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256,
                                           bytes_of("m")))
                          .error()),
            "unsupported key provider: tpm");
  EXPECT_EQ(to_string(rt.block_on(v1->get_key("tpm://key?v=1&id=ab")).error()), "unsupported operation");
  EXPECT_TRUE(rt.block_on(v1->sign(id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256, bytes_of("m"))));

  auto refused = rt.block_on(v1->delete_key("nonsense", foundation::ProviderData{{foundation::SecretBytes(Bytes{1}), {}}}));
  EXPECT_TRUE(to_string(refused.error()).starts_with("unsupported provider data: Some(PivData("));
  ASSERT_TRUE(rt.block_on(v1->delete_key(id, std::nullopt)));
  auto key_id = id_of(id);
  EXPECT_FALSE(rt.block_on(v2->keys().store->get_bytes(aws_lc_certs_key(key_id))));
  EXPECT_NE(stored_text(aws_lc_tombstone_key(key_id)).find("deleted_at"), std::string::npos);
  EXPECT_EQ(stored(aws_lc_key_record_key(key_id)).state, KeyRecordState::Deleted);
  std::string nf = "key not found: " + id;
  EXPECT_EQ(to_string(rt.block_on(v1->get_key(id)).error()), nf);
  EXPECT_EQ(to_string(rt.block_on(v1->delete_key(id, std::nullopt)).error()), nf);
  EXPECT_EQ(to_string(rt.block_on(v1->put_certificates(id, std::nullopt, std::nullopt, std::nullopt)).error()), nf);
  EXPECT_TRUE(rt.block_on(v1->list_keys())->empty());
}

}  // namespace

namespace {

TEST(SoftwareKeysInMemory, KeysEndWithTheProvider) {
  ScratchDir dir;
  qnl_runtime::Runtime rt{2};
  auto p = rt.block_on(new_aws_lc_key_provider_v2(std::string(":memory:"), dir / "seal.key"));
  ASSERT_TRUE(p) << p.error().report();
  EXPECT_TRUE(rt.block_on((*p)->list_keys())->empty());
  foundation::CreateKeyRequest req;
  req.key_type = KeyType::EccP384;
  auto created = rt.block_on((*p)->create_key(std::move(req), UsageSecrets::none(), std::nullopt, std::nullopt));
  ASSERT_TRUE(created);
  EXPECT_EQ(rt.block_on((*p)->list_keys())->size(), 1u);
  auto info = rt.block_on((*p)->info());
  EXPECT_EQ(info->id, "com.quennel.aws-lc.key-provider-v2");
  EXPECT_EQ(info->key_types, (std::vector<KeyType>{KeyType::EccP256, KeyType::EccP384, KeyType::Rsa2048, KeyType::Rsa4096}));
  p->reset();
  auto fresh = rt.block_on(new_aws_lc_key_provider_v2(std::string(":memory:"), dir / "seal.key"));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(rt.block_on((*fresh)->list_keys())->empty());
}

TEST_F(SoftwareKeys, FirstGenerationCertificateThatIsNotText) {
  auto created = rt.block_on(v1->create_key(spec(KeyType::EccP256), {}, UsageSecrets::none(), std::nullopt, std::nullopt));
  ASSERT_TRUE(created);
  ASSERT_TRUE(rt.block_on(v2->keys().store->put_bytes(aws_lc_certs_key(id_of(created->info.key_id)), Bytes{0xFF, 0xFE})));
  auto got = rt.block_on(v1->get_key(created->info.key_id));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().variant(), foundation::KeyProviderV1Error::Variant::Internal);
  auto listed = rt.block_on(v1->list_keys());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE(listed->front().certificate);
}

// Records written before sealing existed hold the bare PKCS#8 key and still sign.
TEST_F(SoftwareKeys, UnsealedRecordsStillSign) {
  auto key = create(KeyType::EccP256);
  auto storage_key = aws_lc_v2_key_record_key(id_of(key.key_id));
  auto record = stored(storage_key);
  auto sealed = *qnl_wire::base64url_decode(record.priv_b64);
  auto pkcs8 = open_private_key(sealed, dir / "me/seal.key");
  ASSERT_TRUE(pkcs8);
  record.priv_b64 = qnl_wire::base64url_encode(pkcs8->view());
  put_raw(storage_key, aws_key_record_to_json(record));
  EXPECT_TRUE(rt.block_on(v2->sign(key.key_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256, bytes_of("m"))));
}

// Opened keys are kept between signatures, but the record read on every signature decides: a
// key deleted through another provider (another process) stops signing at once, and a record
// whose sealed key was replaced signs with the new key.
TEST_F(SoftwareKeys, KeptKeysFollowTheirRecord) {
  auto a = create(KeyType::EccP256);
  auto b = create(KeyType::EccP256);
  auto msg = bytes_of("request");
  auto sign = [&](const std::string& key_id) {
    return rt.block_on(v2->sign(key_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256, msg));
  };
  auto verifies = [&](const foundation::KeyInfo& key, const foundation::Signature& sig) {
    return bool(verify_signature_bytes(key.public_key, msg, foundation::DigestAlgorithm::Sha256,
                                       foundation::signature_to_der_bytes(sig)));
  };
  for (int i = 0; i < 3; ++i) {
    auto sig = sign(a.key_id);
    ASSERT_TRUE(sig) << to_string(sig.error());
    EXPECT_TRUE(verifies(a, *sig));
  }

  // A's record now holds B's sealed key.
  auto storage_a = aws_lc_v2_key_record_key(id_of(a.key_id));
  auto record_a = stored(storage_a);
  record_a.priv_b64 = stored(aws_lc_v2_key_record_key(id_of(b.key_id))).priv_b64;
  put_raw(storage_a, aws_key_record_to_json(record_a));
  auto swapped = sign(a.key_id);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(verifies(b, *swapped));
  EXPECT_FALSE(verifies(a, *swapped));

  // Deleted by another provider over the same store.
  ASSERT_TRUE(sign(b.key_id));
  auto other = rt.block_on(new_aws_lc_key_provider_v2(dir / "keys.sqlite", dir / "me/seal.key"));
  ASSERT_TRUE(other);
  ASSERT_TRUE(rt.block_on((*other)->delete_key(b.key_id)));
  auto after = sign(b.key_id);
  ASSERT_FALSE(after);
  EXPECT_EQ(to_string(after.error()), "key not found: " + b.key_id);

  // The first generation keeps its keys the same way.
  auto created = rt.block_on(v1->create_key(spec(KeyType::EccP256), {}, UsageSecrets::none(), std::nullopt, std::nullopt));
  ASSERT_TRUE(created);
  const auto& v1_id = created->info.key_id;
  for (int i = 0; i < 2; ++i) {
    auto sig = rt.block_on(v1->sign(v1_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256, msg));
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verifies(created->info, *sig));
  }
  ASSERT_TRUE(rt.block_on(v1->delete_key(v1_id, std::nullopt)));
  EXPECT_FALSE(rt.block_on(v1->sign(v1_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256, msg)));
}

// The cache itself: matched on id, sealed form and algorithm; bounded, least recently used out.
TEST(OpenedKeys, MatchesBoundsAndForgets) {
  using qnl_aws_lc_prov::detail::OpenedKeys;
  using qnl_aws_lc_prov::detail::SigningKey;
  ScratchDir dir;
  ASSERT_TRUE(crypto_test::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir / "p256.pem"));
  ASSERT_TRUE(crypto_test::run("openssl pkcs8 -topk8 -nocrypt -in " + dir / "p256.pem" + " -outform DER -out " +
                               dir / "p256.der"));
  auto opened = SigningKey::open(crypto_test::read_file(dir / "p256.der"), SigningAlgorithm::EcdsaWithSha256);
  ASSERT_TRUE(opened);
  const auto p256 = *opened;
  OpenedKeys keys(2);
  keys.keep("a", "sealed-a", p256);
  EXPECT_EQ(keys.find("a", "sealed-a", SigningAlgorithm::EcdsaWithSha256), p256);
  EXPECT_EQ(keys.find("a", "sealed-b", SigningAlgorithm::EcdsaWithSha256), nullptr);
  EXPECT_EQ(keys.find("a", "sealed-a", SigningAlgorithm::EcdsaWithSha384), nullptr);
  EXPECT_EQ(keys.find("b", "sealed-a", SigningAlgorithm::EcdsaWithSha256), nullptr);

  keys.keep("b", "sealed-b", p256);
  ASSERT_TRUE(keys.find("a", "sealed-a", SigningAlgorithm::EcdsaWithSha256));  // a is now the most recent
  keys.keep("c", "sealed-c", p256);
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.find("b", "sealed-b", SigningAlgorithm::EcdsaWithSha256), nullptr);
  EXPECT_TRUE(keys.find("a", "sealed-a", SigningAlgorithm::EcdsaWithSha256));

  keys.keep("a", "resealed-a", p256);  // replaces
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.find("a", "sealed-a", SigningAlgorithm::EcdsaWithSha256), nullptr);
  keys.forget("a");
  keys.forget("unknown");
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.find("a", "resealed-a", SigningAlgorithm::EcdsaWithSha256), nullptr);
}

}  // namespace
