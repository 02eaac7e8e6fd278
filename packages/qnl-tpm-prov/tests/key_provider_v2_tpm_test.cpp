// The second-generation TPM key provider on swtpm: keys created under the persistent SRK and under
// a transient primary, signatures checked by OpenSSL with the public key creation returned, the
// stored record read with sqlite3 and its key id recomputed by Python, the certification evidence
// read by tpm2_print, PIN-, command- and PCR-bound keys, and nothing left loaded in the TPM.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <atomic>
#include <regex>

#include "foundation/public_key.hpp"
#include "qnl_tpm/worker.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "qnl_tpm_testing/scripted.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "support.hpp"

namespace {

using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::AuthorizationPolicy;
using foundation::CreateKeyRequest;
using foundation::FactorSource;
using foundation::KeyOperation;
using foundation::KeyType;
using foundation::KeyUsagePolicy;
using foundation::SecretBytes;
using foundation::SigningAlgorithm;
using foundation::UsageSecrets;
using qnl_tpm_testing::sh;
using qnl_tpm_testing::StateKind;
using qnl_tpm_testing::Swtpm;


std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A provider over a swtpm and a store file; the provider's worker counts the TPM's transient
// objects after every command, so a test sees what an operation left loaded.
struct TpmFixture {
  explicit TpmFixture(StateKind kind) : tpm(Swtpm::start(kind)) { open(); }

  Swtpm tpm;
  StoreFile store;
  std::shared_ptr<TpmKeyProvider2> provider;
  std::shared_ptr<std::atomic<std::size_t>> transient = std::make_shared<std::atomic<std::size_t>>(0);

  void open() {
    auto counter = transient;
    auto handle = qnl_tpm_testing::observed_context(tpm.tcti(), [counter](std::string_view, ESYS_CONTEXT* ctx) {
      counter->store(qnl_tpm_testing::transient_objects(ctx));
    });
    provider = std::make_shared<TpmKeyProvider2>(tpm_service_record(handle), store.store);
  }
  // Closes the provider's TPM context (swtpm serves one connection: tools run in between).
  void close() { provider.reset(); }

  foundation::KeyProviderResult<foundation::CreateKeyResult> create(KeyType type, KeyUsagePolicy usage = {},
                                                                    UsageSecrets secrets = {},
                                                                    std::optional<AuthorizationPolicy> policy = {}) {
    CreateKeyRequest r;
    r.key_type = type;
    r.usage_policy = usage;
    return await(provider->create_key(std::move(r), std::move(secrets), std::move(policy), std::nullopt));
  }
  foundation::KeyProviderResult<foundation::Signature> sign(const std::string& key, const UsageSecrets& secrets,
                                                            SigningAlgorithm alg) {
    const foundation::Bytes message = bytes_of("hello");
    return await(provider->sign(key, secrets, alg, message));
  }
  // `openssl dgst -sha256 -verify` of the signature of "hello" with the public key.
  std::string openssl_verify(const foundation::PublicKey& key, const foundation::Signature& sig) {
    const auto dir = store.dir.path();
    qnl_tpm_testing::write_bytes(dir / "key.der", foundation::public_key_to_spki_der(key));
    qnl_tpm_testing::write_bytes(dir / "sig", foundation::signature_to_der_bytes(sig));
    qnl_tpm_testing::write_text(dir / "msg", "hello");
    return sh("", "openssl pkey -pubin -inform DER -in " + quoted(dir / "key.der") + " -out " + quoted(dir / "key.pem") +
                      " && openssl dgst -sha256 -verify " + quoted(dir / "key.pem") + " -signature " +
                      quoted(dir / "sig") + " " + quoted(dir / "msg"))
        .out;
  }
  std::string stored_json(const std::string& id) {
    return sh("", "sqlite3 " + quoted(store.path) + " \"select cast(v as text) from kv where k='kp.tpm.keys." + id + "'\"")
        .out;
  }
};

std::string id_of(const std::string& uri) { return *parse_tpm_key_uri(uri); }

TEST(TpmKeyProvider2OnSwtpm, KeysUnderThePersistentSrkSignAndVerify) {
  TpmFixture f(StateKind::WithSpk);
  struct Case {
    KeyType type;
    SigningAlgorithm alg;
    bool with_pin;
  };
  const std::regex uri_form("tpm://key\\?v=1&id=[0-9a-f]{64}&ph=srk");
  for (const auto& c : {Case{KeyType::EccP256, SigningAlgorithm::EcdsaWithSha256, false},
                        Case{KeyType::EccP256, SigningAlgorithm::EcdsaWithSha256, true},
                        Case{KeyType::Rsa2048, SigningAlgorithm::RsaWithSha256, false},
                        Case{KeyType::Rsa2048, SigningAlgorithm::RsaWithSha256, true}}) {
    const std::string name = std::string(foundation::to_string(c.type)) + (c.with_pin ? " with a PIN" : "");
    auto usage = c.with_pin ? KeyUsagePolicy::with_pin(FactorSource::External) : KeyUsagePolicy::none();
    auto key = f.create(c.type, usage, c.with_pin ? pin("2468") : UsageSecrets::none());
    ASSERT_TRUE(key) << name << ": " << error_text(key);
    EXPECT_EQ(f.transient->load(), 0u) << name;
    EXPECT_TRUE(std::regex_match(key->info.key_id, uri_form)) << key->info.key_id;
    EXPECT_TRUE(key->attestation) << name;  // unrestricted keys are certified

    auto sig = f.sign(key->info.key_id, c.with_pin ? pin("2468") : UsageSecrets::none(), c.alg);
    ASSERT_TRUE(sig) << name << ": " << error_text(sig);
    EXPECT_EQ(f.transient->load(), 0u) << name;
    EXPECT_NE(f.openssl_verify(key->info.public_key, *sig).find("Verified OK"), std::string::npos) << name;
    if (c.with_pin) {
      auto wrong = f.sign(key->info.key_id, pin("1357"), c.alg);
      EXPECT_EQ(error_text(wrong).rfind("signing failure: sign: tpm: TPM_RC_", 0), 0u) << error_text(wrong);
      EXPECT_EQ(f.transient->load(), 0u) << name;
      EXPECT_EQ(error_text(f.sign(key->info.key_id, UsageSecrets::none(), c.alg)), "policy violation: missing pin");
    }
  }
}

TEST(TpmKeyProvider2OnSwtpm, TheStoredRecordAndTheEvidence) {
  TpmFixture f(StateKind::WithSpk);
  auto key = f.create(KeyType::EccP256);
  ASSERT_TRUE(key) << error_text(key);
  const std::string id = id_of(key->info.key_id);

  // The record as sqlite3 reads it: its members in order, and the same bytes once read and written.
  std::string json = f.stored_json(id);
  while (!json.empty() && json.back() == '\n') json.pop_back();
  const std::regex form(
      "\\{\"version\":1,\"record_version\":4,\"created_at\":\"[0-9T:.Z-]+\",\"state\":\"active\",\"key_type\":\"p256\","
      "\"signing_algorithm\":\"ecdsa-sha256\",\"key_usage_policy\":\"none\",\"id_hex\":\"" + id +
      "\",\"out_priv_b64\":\"[A-Za-z0-9_-]+\",\"out_pub_b64\":\"[A-Za-z0-9_-]+\",\"persistent_handle\":\"srk\","
      "\"attestation_data_b64\":\"[A-Za-z0-9_-]+\"\\}");
  EXPECT_TRUE(std::regex_match(json, form)) << json;
  auto record = parse_tpm_key_record(json);
  ASSERT_TRUE(record);
  EXPECT_EQ(tpm_key_record_to_json(*record), json);
  ASSERT_TRUE(await(write_tpm_key_record(*f.store.store, id, *record)));
  std::string again = f.stored_json(id);
  EXPECT_EQ(again, json + "\n");

  // Python recomputes the key id: SHA-256(name ‖ public ‖ private), name = 000B ‖ SHA-256(public).
  const auto dir = f.store.dir.path();
  qnl_tpm_testing::write_text(dir / "record.json", json);
  auto py = sh("", "python3 -c '\n"
                   "import base64, hashlib, json, sys\n"
                   "r = json.load(open(sys.argv[1]))\n"
                   "d = lambda s: base64.urlsafe_b64decode(s + \"=\" * (-len(s) % 4))\n"
                   "pub, priv = d(r[\"out_pub_b64\"]), d(r[\"out_priv_b64\"])\n"
                   "name = bytes.fromhex(\"000b\") + hashlib.sha256(pub).digest()\n"
                   "print(hashlib.sha256(name + pub + priv).hexdigest())\n"
                   "' " + quoted(dir / "record.json"));
  EXPECT_EQ(py.out, id + "\n");

  // The evidence: six members in order; tpm2_print shows the nonce and the key's name.
  auto evidence_bytes = decode_record_b64(*record->attestation_data_b64);
  const std::string evidence(evidence_bytes->view().begin(), evidence_bytes->view().end());
  EXPECT_TRUE(std::regex_match(evidence, std::regex("\\{\"attest\":\"[A-Za-z0-9_-]+\",\"signature\":\"[A-Za-z0-9_-]+\","
                                                    "\"certified_name\":\"[A-Za-z0-9_-]+\",\"object_spki\":\"[A-Za-z0-9_-]+\","
                                                    "\"ak_name\":\"[A-Za-z0-9_-]+\",\"nonce\":\"[A-Za-z0-9_-]{43}\"\\}")))
      << evidence;
  EXPECT_EQ(qnl_wire::to_json(*key->attestation), evidence);
  const auto& members = key->attestation->as_object();
  auto member = [&](std::string_view n) {
    for (const auto& [k, v] : members) {
      if (k == n) return *qnl_wire::base64url_decode(v.as_string());
    }
    return qnl_wire::Bytes{};
  };
  qnl_tpm_testing::write_bytes(dir / "attest", member("attest"));
  // tpm2_print (tpm2-tools 5.4) prints the header of a certify attestation and then refuses its
  // certify part ("Cannot print unsupported type 0x8017"); the certified name is checked below.
  auto printed = sh("", "tpm2_print -t TPMS_ATTEST " + quoted(dir / "attest"));
  EXPECT_NE(printed.out.find("type: 8017"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("extraData: " + hex(member("nonce"))), std::string::npos) << printed.out;
  // The certified name is the key's name, 000B ‖ SHA-256(public blob), and ends the attestation
  // (TPMS_CERTIFY_INFO: name, then the qualified name).
  auto pub = decode_record_b64(record->out_pub_b64);
  foundation::Bytes name{0x00, 0x0b};
  name.resize(34);
  SHA256(pub->view().data(), pub->view().size(), name.data() + 2);
  EXPECT_EQ(member("certified_name"), name);
  const auto attest = member("attest");
  const std::string attest_hex = hex(attest);
  EXPECT_NE(attest_hex.find("0022" + hex(name) + "0022"), std::string::npos) << attest_hex;
  EXPECT_EQ(member("object_spki"), foundation::public_key_to_spki_der(key->info.public_key));
}

TEST(TpmKeyProvider2OnSwtpm, InfoDescribesTheTpm) {
  TpmFixture f(StateKind::WithSpk);
  auto info = await(f.provider->info());
  ASSERT_TRUE(info) << error_text(info);
  EXPECT_EQ(info->key_types, (std::vector<KeyType>{KeyType::EccP256, KeyType::EccP384, KeyType::Rsa2048, KeyType::Rsa4096}));
  EXPECT_EQ(info->signing_algorithms,
            (std::vector<SigningAlgorithm>{SigningAlgorithm::EcdsaWithSha256, SigningAlgorithm::EcdsaWithSha384,
                                           SigningAlgorithm::RsaWithSha256, SigningAlgorithm::RsaWithSha384,
                                           SigningAlgorithm::RsaWithSha512}));
  EXPECT_EQ(foundation::to_string(info->package_version), "0.1.52");
  auto described = await(qnl_tpm::get_tpm_info(f.provider->tpm()->tpm));
  ASSERT_TRUE(described && described->vendor_string);
  EXPECT_EQ(info->hardware->manufacturer, *described->vendor_string);
}

TEST(TpmKeyProvider2OnSwtpm, PolicyBoundKeys) {
  TpmFixture f(StateKind::WithSpk);
  const auto with_pin = KeyUsagePolicy::with_pin(FactorSource::External);
  auto policy = [](std::vector<KeyOperation> ops, bool pin_secret) {
    AuthorizationPolicy p;
    p.operation_restrictions = std::move(ops);
    if (pin_secret) p.user_verification.kind = foundation::UserVerification::Kind::Pin;
    return p;
  };

  // Restricted to signing, with a PIN: signs with it, not without it (and is not certified).
  auto sign_only = f.create(KeyType::EccP256, with_pin, pin("0000"), policy({KeyOperation::Sign}, true));
  ASSERT_TRUE(sign_only) << error_text(sign_only);
  EXPECT_FALSE(sign_only->attestation);
  auto sig = f.sign(sign_only->info.key_id, pin("0000"), SigningAlgorithm::EcdsaWithSha256);
  ASSERT_TRUE(sig) << error_text(sig);
  EXPECT_NE(f.openssl_verify(sign_only->info.public_key, *sig).find("Verified OK"), std::string::npos);
  EXPECT_EQ(error_text(f.sign(sign_only->info.key_id, UsageSecrets::none(), SigningAlgorithm::EcdsaWithSha256)),
            "policy violation: missing pin");
  EXPECT_FALSE(f.sign(sign_only->info.key_id, pin("0001"), SigningAlgorithm::EcdsaWithSha256));

  // Decrypt or sign (a PolicyOR key) signs through its Sign branch; decrypt-only keys cannot sign.
  auto either = f.create(KeyType::EccP256, with_pin, pin("0000"), policy({KeyOperation::Decrypt, KeyOperation::Sign}, true));
  ASSERT_TRUE(either) << error_text(either);
  auto or_sig = f.sign(either->info.key_id, pin("0000"), SigningAlgorithm::EcdsaWithSha256);
  ASSERT_TRUE(or_sig) << error_text(or_sig);
  EXPECT_NE(f.openssl_verify(either->info.public_key, *or_sig).find("Verified OK"), std::string::npos);
  auto decrypt_only = f.create(KeyType::EccP256, KeyUsagePolicy::none(), {}, policy({KeyOperation::Decrypt}, false));
  ASSERT_TRUE(decrypt_only) << error_text(decrypt_only);
  EXPECT_EQ(error_text(f.sign(decrypt_only->info.key_id, {}, SigningAlgorithm::EcdsaWithSha256)),
            "policy violation: key restrictions do not allow signing");

  // Bound to PCR 7: signs until the PCR moves.
  AuthorizationPolicy pcr7;
  pcr7.platform_state = foundation::PlatformStateBinding{std::vector<std::uint8_t>{7}, false, {}};
  auto bound = f.create(KeyType::EccP256, KeyUsagePolicy::none(), {}, pcr7);
  ASSERT_TRUE(bound) << error_text(bound);
  EXPECT_FALSE(bound->attestation);
  auto pcr_sig = f.sign(bound->info.key_id, {}, SigningAlgorithm::EcdsaWithSha256);
  ASSERT_TRUE(pcr_sig) << error_text(pcr_sig);
  EXPECT_NE(f.openssl_verify(bound->info.public_key, *pcr_sig).find("Verified OK"), std::string::npos);
  EXPECT_EQ(f.transient->load(), 0u);
  f.close();
  auto extend = sh(f.tpm.tcti(), "tpm2_pcrextend 7:sha256=" + std::string(64, 'a'));
  ASSERT_EQ(extend.status, 0) << extend.out;
  f.open();
  auto refused = f.sign(bound->info.key_id, {}, SigningAlgorithm::EcdsaWithSha256);
  EXPECT_EQ(error_text(refused).rfind("signing failure: sign: tpm: TPM_RC_POLICY_FAIL", 0), 0u) << error_text(refused);
  EXPECT_EQ(f.transient->load(), 0u);
}

TEST(TpmKeyProvider2OnSwtpm, KeysUnderATransientPrimarySurviveARestart) {
  TpmFixture f(StateKind::Plain);  // no SRK: the default strategy falls back to a transient primary
  auto key = f.create(KeyType::EccP256);
  ASSERT_TRUE(key) << error_text(key);
  EXPECT_TRUE(std::regex_match(key->info.key_id, std::regex("tpm://key\\?v=1&id=[0-9a-f]{64}")));
  const std::string id = id_of(key->info.key_id);
  EXPECT_EQ(f.stored_json(id).find("persistent_handle"), std::string::npos);
  EXPECT_EQ(f.transient->load(), 0u);
  // Nothing was persisted on the way.
  f.close();
  auto persistent = sh(f.tpm.tcti(), "tpm2_getcap handles-persistent");
  EXPECT_EQ(persistent.out.find("0x81000001"), std::string::npos) << persistent.out;

  f.tpm.restart();
  f.open();
  auto sig = f.sign(key->info.key_id, {}, SigningAlgorithm::EcdsaWithSha256);
  ASSERT_TRUE(sig) << error_text(sig);
  EXPECT_NE(f.openssl_verify(key->info.public_key, *sig).find("Verified OK"), std::string::npos);
  EXPECT_EQ(f.transient->load(), 0u);
}

}  // namespace

namespace {

// tarnu-probe kp2-create and kp2-sign from a shell, checked by openssl.
TEST(TpmKeyProvider2OnSwtpm, ProbeCommands) {
  auto tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  tpm_prov_test::StoreFile store;
  const auto dir = store.dir.path();
  const std::string probe = std::string(TARNU_BINARY_DIR) + "/tests/tools/tarnu-probe";
  qnl_tpm_testing::write_text(dir / "msg", "hello");
  auto in = [&](const std::string& args) {
    return qnl_tpm_testing::sh("", "TARNU_TPM_TCTI='" + tpm.tcti() + "' " + probe + " " + args);
  };
  const std::string store_opt = " --store " + quoted(store.path);
  auto created = in("kp2-create" + store_opt + " --type rsa2048 --ops sign --pin 4321 --out " + quoted(dir / "k"));
  ASSERT_EQ(created.status, 0) << created.out;
  EXPECT_TRUE(std::regex_match(created.out, std::regex("tpm://key\\?v=1&id=[0-9a-f]{64}&ph=srk\n"))) << created.out;
  const std::string uri = created.out.substr(0, created.out.size() - 1);
  auto signed_ = in("kp2-sign" + store_opt + " --key '" + uri + "' --alg rsa256 --pin 4321 --in " + quoted(dir / "msg") +
                    " --out " + quoted(dir / "sig"));
  ASSERT_EQ(signed_.status, 0) << signed_.out;
  auto verified = qnl_tpm_testing::sh("", "openssl dgst -sha256 -verify " + quoted(dir / "k" / "key.pem") + " -signature " +
                                              quoted(dir / "sig") + " " + quoted(dir / "msg"));
  EXPECT_NE(verified.out.find("Verified OK"), std::string::npos) << verified.out;
  auto refused = in("kp2-sign" + store_opt + " --key '" + uri + "' --alg rsa256 --in " + quoted(dir / "msg") + " --out " +
                    quoted(dir / "sig2"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("policy violation: missing pin"), std::string::npos) << refused.out;
}

}  // namespace
