// The first-generation TPM key provider on swtpm: the certificate request of a new key read by
// openssl and Python's cryptography, signatures checked by openssl, a PIN key, the quote extension
// read back with tpm2_print and tpm2_pcrread, deletion and a DER certificate on a real key, and
// the provider's description of the TPM.

#include <gtest/gtest.h>

#include <regex>

#include "foundation/public_key.hpp"
#include "qnl_tpm/worker.hpp"
#include "qnl_tpm_prov/csr.hpp"
#include "qnl_tpm_prov/key_provider.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "qnl_tpm_prov/key_uri.hpp"
#include "qnl_tpm_testing/scripted.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::FactorSource;
using foundation::KeyType;
using foundation::KeyUsagePolicy;
using foundation::SigningAlgorithm;
using foundation::UsageSecrets;
using qnl_tpm_testing::sh;
using qnl_tpm_testing::StateKind;
using qnl_tpm_testing::Swtpm;
using qnl_wire::JsonValue;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

template <class T>
std::string text_of(const foundation::KeyProviderV1Result<T>& r) {
  return r ? std::string("(success)") : to_string(r.error());
}

// A provider over a swtpm and a store file; the worker counts the TPM's transient objects after
// every command, so a test sees what an operation left loaded.
struct OnSwtpm {
  Swtpm tpm = Swtpm::start(StateKind::Plain);
  StoreFile store;
  fs::path dir = store.dir.path();
  std::shared_ptr<TpmKeyProvider> provider;
  std::shared_ptr<std::atomic<std::size_t>> transient = std::make_shared<std::atomic<std::size_t>>(0);

  OnSwtpm() { open(); }
  void open() {
    auto counter = transient;
    auto handle = qnl_tpm_testing::observed_context(tpm.tcti(), [counter](std::string_view, ESYS_CONTEXT* ctx) {
      counter->store(qnl_tpm_testing::transient_objects(ctx));
    });
    provider = std::make_shared<TpmKeyProvider>(tpm_service_record(handle), store.store);
  }
  // Closes the provider's TPM context (swtpm serves one connection: tools run in between).
  void close() { provider.reset(); }

  foundation::KeyProviderV1Result<foundation::CreateKeyResultV1> create(
      KeyType type, std::string subject = "CN=dev", UsageSecrets secrets = {},
      std::optional<std::vector<foundation::KeyExtensionRequest>> extensions = std::nullopt) {
    foundation::KeySpec spec{"com.quennel.tpm.key-provider", secrets.has_secrets() ? KeyUsagePolicy::with_pin(FactorSource::External)
                                                                                   : KeyUsagePolicy::none(),
                             foundation::Exportability::NotExportable, foundation::AttestationCapability::Attested,
                             foundation::KeyLocation::Platform, type};
    foundation::KeyCreationContext context;
    context.entity_id = JsonValue::Object{{"device", "d-1"}};
    context.correlation_id = "corr-1";
    context.subject = std::move(subject);
    return await(provider->create_key(spec, std::move(context), std::move(secrets), std::move(extensions), std::nullopt));
  }
  foundation::KeyProviderV1Result<foundation::Signature> sign(const std::string& key, SigningAlgorithm alg,
                                                              const UsageSecrets& secrets = {}) {
    const foundation::Bytes message = bytes_of("hello");
    return await(provider->sign(key, secrets, alg, message));
  }
  // `openssl dgst -<digest> -verify` of the signature of "hello" with the public key.
  std::string openssl_verify(const foundation::PublicKey& key, const foundation::Signature& sig,
                             const std::string& digest = "sha256") {
    qnl_tpm_testing::write_bytes(dir / "key.der", foundation::public_key_to_spki_der(key));
    qnl_tpm_testing::write_bytes(dir / "sig", foundation::signature_to_der_bytes(sig));
    qnl_tpm_testing::write_text(dir / "msg", "hello");
    return sh("", "openssl pkey -pubin -inform DER -in " + quoted(dir / "key.der") + " -out " + quoted(dir / "key.pem") +
                      " && openssl dgst -" + digest + " -verify " + quoted(dir / "key.pem") + " -signature " +
                      quoted(dir / "sig") + " " + quoted(dir / "msg"))
        .out;
  }
  // A tpm2-tools command line that must succeed (the provider's context is closed meanwhile).
  std::string tool(const std::string& command) {
    auto r = sh(tpm.tcti(), command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    return r.out;
  }
  std::optional<TpmKeyRecord> record_of(const std::string& uri) {
    auto text = await(store.store->get_string(tpm_key_record_key(*parse_tpm_key_uri(uri))));
    if (!text) return std::nullopt;
    return *parse_tpm_key_record(*text);
  }
};

TEST(TpmKeyProviderOnSwtpm, P256RequestReadsBackAndTheKeySigns) {
  OnSwtpm f;
  auto key = f.create(KeyType::EccP256, "CN=dev,O=x,OU=a,OU=b");
  ASSERT_TRUE(key) << text_of(key);
  EXPECT_EQ(f.transient->load(), 0u);
  EXPECT_TRUE(std::regex_match(key->info.key_id, std::regex("tpm://key\\?v=1&id=[0-9a-f]{64}")));

  // PEM lines of at most 64 characters, each ended by CR LF.
  const std::string& pem = key->creation.csr_pem;
  ASSERT_TRUE(pem.ends_with("-----END CERTIFICATE REQUEST-----\r\n"));
  for (std::size_t start = 0; start < pem.size();) {
    const std::size_t end = pem.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = pem.substr(start, end - start);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_LE(line.size(), 64u);
    start = end + 2;
  }
  qnl_tpm_testing::write_text(f.dir / "req.pem", pem);
  auto verified = sh("", "openssl req -in " + quoted(f.dir / "req.pem") + " -verify -noout");
  EXPECT_EQ(verified.status, 0) << verified.out;

  // Python reads the request: signature, subject in order, the one extension holding the SHA-384
  // of exactly the creation properties returned.
  qnl_tpm_testing::write_text(f.dir / "metadata.json", key->creation.properties_json);
  const std::string script =
      "import sys, hashlib\n"
      "from cryptography import x509\n"
      "req = x509.load_pem_x509_csr(open(sys.argv[1], 'rb').read())\n"
      "print(req.is_signature_valid)\n"
      "print(req.subject.rfc4514_string())\n"
      "exts = list(req.extensions)\n"
      "print(len(exts), exts[0].oid.dotted_string, exts[0].critical)\n"
      "v = exts[0].value.value\n"
      "digest = hashlib.sha384(open(sys.argv[2], 'rb').read()).hexdigest()\n"
      "print(v[0] == 0x0c, v[1] == 96, v[2:].decode() == digest)\n";
  qnl_tpm_testing::write_text(f.dir / "check.py", script);
  auto read = sh("", "python3 " + quoted(f.dir / "check.py") + " " + quoted(f.dir / "req.pem") + " " + quoted(f.dir / "metadata.json"));
  EXPECT_EQ(read.out, "True\nOU=b,O=x,CN=dev\n1 1.3.6.1.4.1." + std::to_string(private_enterprise_number()) +
                          ".10.2.2 False\nTrue True True\n");

  // The key signs "hello"; another algorithm is refused before the TPM.
  auto sig = f.sign(key->info.key_id, SigningAlgorithm::EcdsaWithSha256);
  ASSERT_TRUE(sig) << text_of(sig);
  EXPECT_NE(f.openssl_verify(key->info.public_key, *sig).find("Verified OK"), std::string::npos);
  EXPECT_EQ(f.transient->load(), 0u);
  EXPECT_EQ(text_of(f.sign(key->info.key_id, SigningAlgorithm::EcdsaWithSha384)),
            "unsupported algorithm: algorithm mismatch: key stored as ecdsa-sha256, requested ecdsa-sha384");

  // A record without evidence cannot sign.
  auto record = f.record_of(key->info.key_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(qnl_wire::to_json(*record->attestation_parsed).rfind(R"({"tpm":{"certify":{"nonce":")", 0), 0u);
  record->attestation_data_b64.reset();
  ASSERT_TRUE(await(write_tpm_key_record(*f.store.store, record->id_hex, *record)));
  EXPECT_EQ(text_of(f.sign(key->info.key_id, SigningAlgorithm::EcdsaWithSha256)),
            "internal error: Missing attestation evidence for key");
}

TEST(TpmKeyProviderOnSwtpm, RsaRequestAndPinKey) {
  OnSwtpm f;
  auto rsa = f.create(KeyType::Rsa2048);
  ASSERT_TRUE(rsa) << text_of(rsa);
  qnl_tpm_testing::write_text(f.dir / "rsa.pem", rsa->creation.csr_pem);
  EXPECT_EQ(sh("", "openssl req -in " + quoted(f.dir / "rsa.pem") + " -verify -noout").status, 0);
  auto parsed = sh("", "openssl asn1parse -in " + quoted(f.dir / "rsa.pem"));
  const auto at = parsed.out.rfind(":sha256WithRSAEncryption");
  ASSERT_NE(at, std::string::npos) << parsed.out;
  EXPECT_NE(parsed.out.find("NULL", at), std::string::npos);
  auto sig = f.sign(rsa->info.key_id, SigningAlgorithm::RsaWithSha256);
  ASSERT_TRUE(sig) << text_of(sig);
  EXPECT_NE(f.openssl_verify(rsa->info.public_key, *sig).find("Verified OK"), std::string::npos);

  // A PIN key: made, certified and its request signed with the PIN; it signs only with it.
  auto pinned = f.create(KeyType::EccP256, "CN=pin", pin("2468"));
  ASSERT_TRUE(pinned) << text_of(pinned);
  qnl_tpm_testing::write_text(f.dir / "pin.pem", pinned->creation.csr_pem);
  EXPECT_EQ(sh("", "openssl req -in " + quoted(f.dir / "pin.pem") + " -verify -noout").status, 0);
  auto good = f.sign(pinned->info.key_id, SigningAlgorithm::EcdsaWithSha256, pin("2468"));
  ASSERT_TRUE(good) << text_of(good);
  EXPECT_NE(f.openssl_verify(pinned->info.public_key, *good).find("Verified OK"), std::string::npos);
  EXPECT_EQ(text_of(f.sign(pinned->info.key_id, SigningAlgorithm::EcdsaWithSha256, pin("1357"))).rfind("underlying device error: ", 0), 0u);
  EXPECT_EQ(f.transient->load(), 0u);
}

TEST(TpmKeyProviderOnSwtpm, QuoteEvidence) {
  OnSwtpm f;
  std::vector<foundation::KeyExtensionRequest> extensions{
      {"com.quennel.tpm.quote", JsonValue::Object{{"pcrs", "sha256:0,7"}, {"read_pcr_values", true}}, 1, true}};
  auto key = f.create(KeyType::EccP256, "CN=dev", {}, extensions);
  ASSERT_TRUE(key) << text_of(key);
  EXPECT_EQ(f.transient->load(), 0u);
  auto properties = qnl_wire::parse_json(key->creation.properties_json);
  ASSERT_TRUE(properties);
  const JsonValue* entry = properties->find("attestation_properties");
  for (const char* step : {"attestation_parsed", "tpm", "quote", "0"}) entry = entry ? entry->find(step) : nullptr;
  ASSERT_TRUE(entry) << key->creation.properties_json;
  std::vector<std::string> members;
  for (const auto& [name, value] : entry->as_object()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"nonce", "attest", "signature", "pcr_bank", "pcr_selection", "ak_name",
                                               "ak_attributes", "name_alg", "pcr_values"}));
  EXPECT_EQ(qnl_wire::to_json(*entry->find("pcr_selection")), "[0,7]");
  // The record keeps the certification alone.
  auto record = f.record_of(key->info.key_id);
  std::vector<std::string> kept;
  for (const auto& [name, value] : record->attestation_parsed->find("tpm")->as_object()) kept.push_back(name);
  EXPECT_EQ(kept, std::vector<std::string>{"certify"});
  f.close();

  const std::string pcrs = f.tool("tpm2_pcrread sha256:0,7");
  std::string expected;
  std::regex value(R"(\b(0|7) *: *0x([0-9A-Fa-f]{64}))");
  for (auto it = std::sregex_iterator(pcrs.begin(), pcrs.end(), value); it != std::sregex_iterator(); ++it) {
    std::string hex_value = (*it)[2].str();
    for (auto& ch : hex_value) ch = static_cast<char>(std::tolower(ch));
    expected += std::string(expected.empty() ? "{" : ",") + "\"" + (*it)[1].str() + "\":\"" + hex_value + "\"";
  }
  EXPECT_EQ(qnl_wire::to_json(*entry->find("pcr_values")), expected + "}") << pcrs;
  qnl_tpm_testing::write_bytes(f.dir / "quote", *qnl_wire::base64url_decode(entry->find("attest")->as_string()));
  const std::string printed = f.tool("tpm2_print -t TPMS_ATTEST " + quoted(f.dir / "quote"));
  const auto nonce = *qnl_wire::base64url_decode(entry->find("nonce")->as_string());
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_NE(printed.find("extraData: " + hex(nonce)), std::string::npos) << printed;
}

TEST(TpmKeyProviderOnSwtpm, InfoDeletionAndCertificates) {
  OnSwtpm f;
  auto info = await(f.provider->info());
  ASSERT_TRUE(info);
  auto tpm_info = await(qnl_tpm::get_tpm_info(f.provider->tpm()->tpm));
  ASSERT_TRUE(tpm_info && tpm_info->vendor_string);
  ASSERT_TRUE(info->hardware);
  EXPECT_EQ(info->hardware->name, *tpm_info->vendor_string);
  EXPECT_EQ(info->supported_specs.size(), 8u);
  EXPECT_EQ(info->extensions, (std::vector<foundation::ExtensionDescriptor>{{"com.quennel.tpm.quote", {1}, "TPM PCR quote evidence"}}));

  auto key = f.create(KeyType::EccP256);
  ASSERT_TRUE(key) << text_of(key);
  const std::string& uri = key->info.key_id;
  // A certificate given as DER in hexadecimal is kept as PEM that openssl reads.
  ASSERT_EQ(sh("", "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=c -days 1 -keyout " +
                       quoted(f.dir / "k.pem") + " -outform DER -out " + quoted(f.dir / "c.der"))
                .status,
            0);
  const std::string der_hex = qnl_tpm_testing::to_hex(qnl_tpm_testing::read_bytes(f.dir / "c.der"));
  foundation::KeyCertificate certificate{der_hex, foundation::CertificateFormat::Der};
  ASSERT_EQ(text_of(await(f.provider->put_certificates(uri, std::nullopt, std::nullopt, certificate))), "(success)");
  auto got = await(f.provider->get_key(uri));
  ASSERT_TRUE(got && got->certificate);
  EXPECT_EQ(got->certificate->format, foundation::CertificateFormat::Pem);
  qnl_tpm_testing::write_text(f.dir / "stored.pem", got->certificate->data);
  EXPECT_EQ(sh("", "openssl x509 -noout -in " + quoted(f.dir / "stored.pem")).status, 0);

  // Deletion: the record stays, deleted and without its private blob; a tombstone; no certificate.
  auto deleted = await(f.provider->delete_key(uri, std::nullopt));
  ASSERT_TRUE(deleted) << text_of(deleted);
  EXPECT_EQ(deleted->public_key, key->info.public_key);
  auto record = f.record_of(uri);
  EXPECT_EQ(record->state, TpmKeyState::Deleted);
  EXPECT_EQ(record->out_priv_b64, "");
  const std::string id = record->id_hex;
  EXPECT_TRUE(await(f.store.store->get_string("kp.tpm.tomb." + id)));
  EXPECT_FALSE(await(f.store.store->get_string("kp.tpm.certs." + id)));
  EXPECT_EQ(text_of(f.sign(uri, SigningAlgorithm::EcdsaWithSha256)), "key not found: " + uri);
  auto listed = await(f.provider->list_keys());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

// tarnu-probe kp1-create and kp1-sign from a shell, checked by openssl.
TEST(TpmKeyProviderOnSwtpm, ProbeCommands) {
  auto tpm = Swtpm::start(StateKind::Plain);
  StoreFile store;
  const auto dir = store.dir.path();
  const std::string probe = std::string(TARNU_BINARY_DIR) + "/tests/tools/tarnu-probe";
  qnl_tpm_testing::write_text(dir / "msg", "hello");
  auto in = [&](const std::string& args) { return sh("", "TARNU_TPM_TCTI='" + tpm.tcti() + "' " + probe + " " + args); };
  const std::string store_opt = " --store " + quoted(store.path);
  auto created = in("kp1-create" + store_opt + " --type p384 --subject CN=probe --quote sha256:0 --pcr-values --out " +
                    quoted(dir / "k"));
  ASSERT_EQ(created.status, 0) << created.out;
  EXPECT_TRUE(std::regex_match(created.out, std::regex("tpm://key\\?v=1&id=[0-9a-f]{64}\n"))) << created.out;
  const std::string uri = created.out.substr(0, created.out.size() - 1);
  EXPECT_EQ(sh("", "openssl req -in " + quoted(dir / "k" / "csr.pem") + " -verify -noout").status, 0);
  const auto metadata = qnl_tpm_testing::read_bytes(dir / "k" / "metadata.json");
  EXPECT_NE(std::string(metadata.begin(), metadata.end()).find("\"pcr_values\":{\"0\":"), std::string::npos);
  auto signed_ = in("kp1-sign" + store_opt + " --key '" + uri + "' --alg ecdsa-sha384 --in " + quoted(dir / "msg") +
                    " --out " + quoted(dir / "sig"));
  ASSERT_EQ(signed_.status, 0) << signed_.out;
  auto verified = sh("", "openssl dgst -sha384 -verify " + quoted(dir / "k" / "key.pem") + " -signature " + quoted(dir / "sig") +
                             " " + quoted(dir / "msg"));
  EXPECT_NE(verified.out.find("Verified OK"), std::string::npos) << verified.out;
  auto refused = in("kp1-sign" + store_opt + " --key '" + uri + "' --alg ecdsa-sha256 --in " + quoted(dir / "msg") + " --out " +
                    quoted(dir / "sig2"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("algorithm mismatch: key stored as ecdsa-sha384, requested ecdsa-sha256"), std::string::npos)
      << refused.out;
}

}  // namespace
