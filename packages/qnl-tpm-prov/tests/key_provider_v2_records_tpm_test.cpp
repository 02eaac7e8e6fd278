// The second-generation TPM key provider on swtpm: a PCR quote checked with tpm2_print and
// tpm2_pcrread, an AES key sealed beside a key, and keys made by tpm2-tools imported (under the SRK
// and under an intermediate storage key, with a sealed object), their signatures checked by OpenSSL.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <regex>

#include "qnl_tpm/quote_artifact.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "support.hpp"

namespace {

using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::KeyType;
using foundation::SecretBytes;
using foundation::SigningAlgorithm;
using foundation::SymmetricKeyType;
using qnl_tpm_testing::sh;
using qnl_tpm_testing::StateKind;
using qnl_tpm_testing::Swtpm;

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

struct OnSwtpm {
  Swtpm tpm = Swtpm::start(StateKind::WithSpk);
  StoreFile store;
  std::shared_ptr<TpmKeyProvider2> provider;
  std::filesystem::path dir = store.dir.path();

  void open() {
    auto handle = qnl_tpm::start_tpm_worker(tpm.tcti());
    if (!handle) throw std::runtime_error(handle.error().report());
    provider = std::make_shared<TpmKeyProvider2>(tpm_service_record(*handle), store.store);
  }
  void close() { provider.reset(); }
  // A tpm2-tools command line that must succeed (the provider's context is closed meanwhile).
  std::string tool(const std::string& command) {
    auto r = sh(tpm.tcti(), command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    return r.out;
  }
  std::string verify(const std::filesystem::path& pem, const foundation::Signature& sig) {
    qnl_tpm_testing::write_bytes(dir / "sig", foundation::signature_to_der_bytes(sig));
    qnl_tpm_testing::write_text(dir / "msg", "hello");
    return sh("", "openssl dgst -sha256 -verify " + quoted(pem) + " -signature " + quoted(dir / "sig") + " " +
                      quoted(dir / "msg"))
        .out;
  }
};

TEST(TpmKeyProvider2OnSwtpm, AttestationWithAQuote) {
  OnSwtpm f;
  f.open();
  foundation::CreateKeyRequest request;
  auto key = await(f.provider->create_key(request, {}, std::nullopt, std::nullopt));
  ASSERT_TRUE(key) << error_text(key);
  foundation::AttestationRequest attest;
  attest.items.push_back(foundation::TpmQuoteRequest{{0, 7}, true, false, foundation::DigestAlgorithm::Sha256});
  attest.nonce = foundation::Bytes(20, 0x42);
  auto r = await(f.provider->attest(key->info.key_id, attest));
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(r->artifacts.size(), 2u);
  EXPECT_EQ(r->artifacts[0].kind, "certify");
  EXPECT_EQ(qnl_wire::to_json(*key->attestation),
            std::string(r->artifacts[0].attestation.data.begin(), r->artifacts[0].attestation.data.end()));
  const auto& quote = r->artifacts[1];
  ASSERT_EQ(quote.kind, "tpm_quote");
  auto decoded = qnl_tpm::decode_quote_artifact(quote);
  ASSERT_TRUE(decoded) << decoded.error().message();
  const std::string data(quote.attestation.data.begin(), quote.attestation.data.end());
  EXPECT_EQ(data.find("quote_pcr_values"), std::string::npos);
  ASSERT_TRUE(quote.parsed && quote.parsed->find("quote_pcr_values"));

  auto sha1 = attest;
  std::get<foundation::TpmQuoteRequest>(sha1.items[0]).bank = foundation::DigestAlgorithm::Sha1;
  EXPECT_EQ(error_text(await(f.provider->attest(key->info.key_id, sha1))), "policy violation: sha1 quote bank disabled");
  f.close();

  // The quote's attestation: the nonce as extraData, the digest of PCRs 0 and 7 as tpm2_pcrread reads them.
  qnl_tpm_testing::write_bytes(f.dir / "quote", *qnl_wire::base64url_decode(quote.parsed->find("quote_attest")->as_string()));
  const std::string printed = f.tool("tpm2_print -t TPMS_ATTEST " + quoted(f.dir / "quote"));
  EXPECT_NE(printed.find("extraData: " + hex(foundation::Bytes(20, 0x42))), std::string::npos) << printed;
  const std::string pcrs = f.tool("tpm2_pcrread sha256:0,7");
  foundation::Bytes concatenated;
  std::regex value(R"(\b(0|7) *: *0x([0-9A-Fa-f]{64}))");
  for (auto it = std::sregex_iterator(pcrs.begin(), pcrs.end(), value); it != std::sregex_iterator(); ++it) {
    auto bytes = unhex((*it)[2].str());
    concatenated.insert(concatenated.end(), bytes.begin(), bytes.end());
  }
  ASSERT_EQ(concatenated.size(), 64u) << pcrs;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(concatenated.data(), concatenated.size(), digest);
  std::string lower = hex(foundation::ByteView(digest, sizeof digest));
  EXPECT_NE(printed.find("pcrDigest: " + lower), std::string::npos) << printed;
}

TEST(TpmKeyProvider2OnSwtpm, AnAesKeySealedBesideAKey) {
  OnSwtpm f;
  f.open();
  foundation::CreateKeyRequest request;
  auto key = await(f.provider->create_key(request, {}, std::nullopt, std::nullopt));
  ASSERT_TRUE(key) << error_text(key);
  const std::string& uri = key->info.key_id;
  const std::string record_key = tpm_key_record_key(*parse_tpm_key_uri(uri));
  const auto before = parse_tpm_key_record(*await(f.store.store->get_string(record_key)))->version;
  SecretBytes aes(32);
  for (std::size_t i = 0; i < aes.size(); ++i) aes.data()[i] = static_cast<std::uint8_t>(0xa0 + i);
  ASSERT_TRUE(await(f.provider->put_symmetric_key(uri, SymmetricKeyType::Aes256, aes.clone())));
  EXPECT_TRUE(*await(f.provider->has_symmetric_key(uri, SymmetricKeyType::Aes256)));
  auto back = await(f.provider->get_symmetric_key(uri, SymmetricKeyType::Aes128));
  ASSERT_TRUE(back && *back) << error_text(back);
  EXPECT_EQ(**back, aes);
  EXPECT_EQ(parse_tpm_key_record(*await(f.store.store->get_string(record_key)))->version, before + 1);
  EXPECT_EQ(error_text(await(f.provider->put_symmetric_key(uri, SymmetricKeyType::Aes256, aes.clone()))),
            "invalid argument: Key already has a sealed AES key");
  ASSERT_TRUE(await(f.provider->delete_key(uri)));
  for (auto r : {error_text(await(f.provider->put_symmetric_key(uri, SymmetricKeyType::Aes256, aes.clone()))),
                 error_text(await(f.provider->get_symmetric_key(uri, SymmetricKeyType::Aes256))),
                 error_text(await(f.provider->has_symmetric_key(uri, SymmetricKeyType::Aes256)))}) {
    EXPECT_EQ(r, "key not found: " + uri);
  }
}

foundation::ImportKeyRequest import_of(const std::filesystem::path& pub, const std::filesystem::path& priv) {
  foundation::ImportKeyRequest r;
  r.key_material_public = qnl_tpm_testing::read_bytes(pub);
  r.key_material_private = SecretBytes::take(qnl_tpm_testing::read_bytes(priv));
  r.key_type = KeyType::EccP256;
  r.attributes.insert("tpm.persistent_handle", "srk");
  return r;
}

TEST(TpmKeyProvider2OnSwtpm, KeysMadeByTpm2ToolsAreImported) {
  OnSwtpm f;
  auto p = [&](const char* name) { return quoted(f.dir / name); };
  // A key under the SRK; a storage key under the SRK with a key under it; a sealed object.
  f.tool("tpm2_create -Q -C 0x81000001 -G ecc256 -u " + p("key.pub") + " -r " + p("key.priv"));
  f.tool("tpm2_load -Q -C 0x81000001 -u " + p("key.pub") + " -r " + p("key.priv") + " -c " + p("key.ctx"));
  f.tool("tpm2_readpublic -Q -c " + p("key.ctx") + " -f pem -o " + p("key.pem"));
  f.tool("tpm2_flushcontext -t");
  f.tool("tpm2_create -Q -C 0x81000001 -G ecc256:null:aes128cfb -a "
         "'fixedtpm|fixedparent|sensitivedataorigin|userwithauth|restricted|decrypt' -u " + p("root.pub") + " -r " +
         p("root.priv"));
  f.tool("tpm2_load -Q -C 0x81000001 -u " + p("root.pub") + " -r " + p("root.priv") + " -c " + p("root.ctx"));
  f.tool("tpm2_flushcontext -t");  // swtpm without a resource manager keeps what the tools load
  f.tool("tpm2_create -Q -C " + p("root.ctx") + " -G ecc256 -u " + p("child.pub") + " -r " + p("child.priv"));
  f.tool("tpm2_flushcontext -t");
  f.tool("tpm2_load -Q -C " + p("root.ctx") + " -u " + p("child.pub") + " -r " + p("child.priv") + " -c " + p("child.ctx"));
  f.tool("tpm2_readpublic -Q -c " + p("child.ctx") + " -f pem -o " + p("child.pem"));
  f.tool("tpm2_flushcontext -t");
  qnl_tpm_testing::write_text(f.dir / "secret", "0123456789abcdef");
  f.tool("tpm2_create -Q -C 0x81000001 -i " + p("secret") + " -u " + p("sealed.pub") + " -r " + p("sealed.priv"));
  f.tool("tpm2_flushcontext -t");
  f.open();

  auto imported = await(f.provider->import_key(import_of(f.dir / "key.pub", f.dir / "key.priv")));
  ASSERT_TRUE(imported) << error_text(imported);
  EXPECT_TRUE(std::regex_match(imported->key_id, std::regex("tpm://key\\?v=1&id=[0-9a-f]{64}&ph=srk"))) << imported->key_id;
  auto sig = await(f.provider->sign(imported->key_id, {}, SigningAlgorithm::EcdsaWithSha256, bytes_of("hello")));
  ASSERT_TRUE(sig) << error_text(sig);
  EXPECT_NE(f.verify(f.dir / "key.pem", *sig).find("Verified OK"), std::string::npos);
  auto again = await(f.provider->import_key(import_of(f.dir / "key.pub", f.dir / "key.priv")));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key_id, imported->key_id);
  EXPECT_EQ(await(f.provider->list_keys())->size(), 1u);

  auto b64 = [&](const char* name) { return qnl_wire::base64_encode(qnl_tpm_testing::read_bytes(f.dir / name)); };
  auto child = import_of(f.dir / "child.pub", f.dir / "child.priv");
  child.attributes.insert("tpm.root_key_pub", b64("root.pub"));
  child.attributes.insert("tpm.root_key_priv", b64("root.priv"));
  child.attributes.insert("tpm.sealed_aes_pub", b64("sealed.pub"));
  child.attributes.insert("tpm.sealed_aes_priv", b64("sealed.priv"));
  auto three = await(f.provider->import_key(std::move(child)));
  ASSERT_TRUE(three) << error_text(three);
  auto child_sig = await(f.provider->sign(three->key_id, {}, SigningAlgorithm::EcdsaWithSha256, bytes_of("hello")));
  ASSERT_TRUE(child_sig) << error_text(child_sig);
  EXPECT_NE(f.verify(f.dir / "child.pem", *child_sig).find("Verified OK"), std::string::npos);
  auto aes = await(f.provider->get_symmetric_key(three->key_id, SymmetricKeyType::Aes128));
  ASSERT_TRUE(aes && *aes) << error_text(aes);
  EXPECT_EQ(**aes, SecretBytes(std::string_view("0123456789abcdef")));
}

}  // namespace

namespace {

// tarnu-probe kp2-import, kp2-aes-put, kp2-aes-get and kp2-attest from a shell.
TEST(TpmKeyProvider2OnSwtpm, ProbeCommandsForStoredKeys) {
  OnSwtpm f;
  auto p = [&](const char* name) { return quoted(f.dir / name); };
  f.tool("tpm2_create -Q -C 0x81000001 -G ecc256 -u " + p("key.pub") + " -r " + p("key.priv"));
  const std::string probe = std::string(TARNU_BINARY_DIR) + "/tests/tools/tarnu-probe";
  auto run = [&](const std::string& args) {
    return sh("", "TARNU_TPM_TCTI='" + f.tpm.tcti() + "' " + probe + " " + args + " --store " + quoted(f.store.path));
  };
  auto imported = run("kp2-import --pub " + p("key.pub") + " --priv " + p("key.priv") +
                      " --type p256 --persistent-handle srk --label probe --attr other=1");
  ASSERT_EQ(imported.status, 0) << imported.out;
  EXPECT_TRUE(std::regex_match(imported.out, std::regex("tpm://key\\?v=1&id=[0-9a-f]{64}&ph=srk\n"))) << imported.out;
  const std::string uri = "'" + imported.out.substr(0, imported.out.size() - 1) + "'";

  auto none = run("kp2-aes-get --key " + uri + " --out " + p("aes.out"));
  EXPECT_EQ(none.status, 3) << none.out;
  qnl_tpm_testing::write_text(f.dir / "aes.in", "0123456789abcdef");
  auto put = run("kp2-aes-put --key " + uri + " --alg aes128 --in " + p("aes.in"));
  ASSERT_EQ(put.status, 0) << put.out;
  auto got = run("kp2-aes-get --key " + uri + " --out " + p("aes.out"));
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(qnl_tpm_testing::read_bytes(f.dir / "aes.out"), bytes_of("0123456789abcdef"));

  // An imported key has no certification evidence of its own.
  auto refused = run("kp2-attest --key " + uri + " --pcrs sha256:0,7 --out " + p("ev"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("attestation failure: no attestation data"), std::string::npos) << refused.out;
  auto created = run("kp2-create --type p256 --out " + p("k"));
  ASSERT_EQ(created.status, 0) << created.out;
  const std::string key = "'" + created.out.substr(0, created.out.size() - 1) + "'";
  auto attested = run("kp2-attest --key " + key + " --pcrs sha256:0,7 --nonce 0102 --values --out " + p("ev"));
  ASSERT_EQ(attested.status, 0) << attested.out;
  auto text = [&](const char* name) {
    auto b = qnl_tpm_testing::read_bytes(f.dir / "ev" / name);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(text("certify.json").rfind("{\"attest\":", 0), 0u);
  EXPECT_NE(text("tpm_quote.json").find("\"quote_nonce\":\"AQI\""), std::string::npos);
  EXPECT_NE(text("tpm_quote.attributes.json").find("\"quote_pcr_values\":[{\"index\":0,"), std::string::npos);
}

}  // namespace
