// The TPM services on swtpm, with OpenSSL as the oracle of every digest, MAC, cipher text and
// signature.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>

#include "foundation/public_key.hpp"
#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_tpm_prov/csr_signer.hpp"
#include "qnl_tpm_prov/service.hpp"
#include "qnl_tpm_testing/scripted.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "support.hpp"

namespace {

using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::Bytes;
using foundation::ByteView;
using foundation::CryptoError;
using foundation::DigestAlgorithm;
using qnl_tpm_testing::Swtpm;

const EVP_MD* md_of(DigestAlgorithm d) {
  switch (d) {
    case DigestAlgorithm::Sha256: return EVP_sha256();
    case DigestAlgorithm::Sha384: return EVP_sha384();
    default: return EVP_sha512();
  }
}

Bytes openssl_digest(DigestAlgorithm d, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md_of(d), nullptr);
  out.resize(n);
  return out;
}

Bytes openssl_hmac(DigestAlgorithm d, ByteView key, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  HMAC(md_of(d), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
  out.resize(n);
  return out;
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

// A service record on its own context over `tpm`.
TpmServiceRecord record_on(const std::string& tcti) {
  auto h = qnl_tpm::start_tpm_worker(tcti);
  if (!h) throw std::runtime_error(h.error().message());
  return tpm_service_record(std::move(*h));
}

struct TpmServices : ::testing::Test {
  static void SetUpTestSuite() { qnl_tpm::silence_tss_logging(); }
  Swtpm tpm = Swtpm::start();
};

TEST_F(TpmServices, HmacEqualsOpensslForTheRfc4231CasesAndAcrossTheSequenceBoundaries) {
  auto hmac = new_tpm_hmac_provider(record_on(tpm.tcti()));
  Bytes key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<std::uint8_t>(i));
  const std::pair<Bytes, Bytes> rfc4231[] = {
      {Bytes(20, 0x0b), bytes_of("Hi There")},
      {bytes_of("Jefe"), bytes_of("what do ya want for nothing?")},
      {Bytes(20, 0xaa), Bytes(50, 0xdd)},
      {key4, Bytes(50, 0xcd)},
      {Bytes(20, 0x0c), bytes_of("Test With Truncation")},
      {Bytes(131, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First")},
      {Bytes(131, 0xaa), bytes_of("This is a test using a larger than block-size key and a larger than block-size data. "
                                  "The key needs to be hashed before being used by the HMAC algorithm.")},
  };
  for (auto d : {DigestAlgorithm::Sha256, DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}) {
    for (std::size_t i = 0; i < std::size(rfc4231); ++i) {
      const auto& [key, data] = rfc4231[i];
      const ByteView one[] = {data};
      auto mac = await(hmac->hmac(d, key, one));
      ASSERT_TRUE(mac) << to_string(mac.error());
      EXPECT_EQ(hex(*mac), hex(openssl_hmac(d, key, data))) << "case " << i + 1 << " " << to_string(d);
    }
    for (std::size_t n : {std::size_t{0}, std::size_t{1024}, std::size_t{1025}, std::size_t{2048}}) {
      const Bytes data = pattern(n);
      const Bytes key(32, 0x42);
      const ByteView one[] = {data};
      const ByteView view(data);
      const ByteView three[] = {view.subspan(0, n / 3), view.subspan(n / 3, n / 3), view.subspan(2 * (n / 3))};
      auto whole = await(hmac->hmac(d, key, one));
      auto pieces = await(hmac->hmac(d, key, three));
      ASSERT_TRUE(whole && pieces) << n;
      EXPECT_EQ(hex(*whole), hex(openssl_hmac(d, key, data))) << n << " " << to_string(d);
      EXPECT_EQ(*pieces, *whole) << n;
    }
  }
  EXPECT_EQ(await(hmac->hmac(DigestAlgorithm::Sha256, bytes_of("k"), {})).value(), openssl_hmac(DigestAlgorithm::Sha256, bytes_of("k"), {}));
  EXPECT_EQ(await(hmac->supported_digests()).value(),
            (std::set<DigestAlgorithm>{DigestAlgorithm::Sha256, DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}));
}

TEST_F(TpmServices, AesCfbEqualsTheSp80038aVectorAndOpenssl) {
  auto cipher = new_tpm_symmetric_provider(record_on(tpm.tcti()));
  using foundation::CipherAlgorithm;
  using foundation::CipherMode;
  const Bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = unhex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  auto sealed = await(cipher->encrypt(CipherAlgorithm::Aes128, CipherMode::Cfb, key, iv, plain));
  ASSERT_TRUE(sealed) << to_string(sealed.error());
  EXPECT_EQ(hex(*sealed),
            "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");
  EXPECT_EQ(await(cipher->decrypt(CipherAlgorithm::Aes128, CipherMode::Cfb, key, iv, *sealed)).value(), plain);

  // 1024 bytes (not a multiple of 16 below it too) against OpenSSL; 1025 is the stack's wrong size.
  for (std::size_t n : {std::size_t{21}, std::size_t{1024}}) {
    const Bytes data = pattern(n);
    auto out = await(cipher->encrypt(CipherAlgorithm::Aes128, CipherMode::Cfb, key, iv, data));
    ASSERT_TRUE(out) << n;
    Bytes expected(n);
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, expected.data(), &len, data.data(), static_cast<int>(n));
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(hex(*out), hex(expected)) << n;
  }
  auto big = await(cipher->encrypt(CipherAlgorithm::Aes128, CipherMode::Cfb, key, iv, pattern(1025)));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().variant(), CryptoError::Variant::Internal);
  EXPECT_NE(big.error().cause()->message().find("wrong size"), std::string::npos) << to_string(big.error());
}

TEST_F(TpmServices, DigestsEqualOpensslAcrossTheSequenceBoundaries) {
  auto digests = new_tpm_digest_provider(record_on(tpm.tcti()));
  auto abc = await(digests->digest(DigestAlgorithm::Sha256, bytes_of("abc")));
  ASSERT_TRUE(abc) << to_string(abc.error());
  EXPECT_EQ(hex(abc->bytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(abc->algorithm, DigestAlgorithm::Sha256);
  for (auto d : {DigestAlgorithm::Sha256, DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1024}, std::size_t{1025}, std::size_t{2048}}) {
      const Bytes data = pattern(n);
      auto r = await(digests->digest(d, data));
      ASSERT_TRUE(r) << n << " " << to_string(r.error());
      EXPECT_EQ(hex(r->bytes), hex(openssl_digest(d, data))) << n << " " << to_string(d);
    }
  }
  auto sha224 = await(digests->digest(DigestAlgorithm::Sha224, bytes_of("abc")));
  ASSERT_FALSE(sha224);
  EXPECT_EQ(sha224.error().variant(), CryptoError::Variant::Internal);
  EXPECT_EQ(sha224.error().cause()->message(), "Unsupported digest algorithm: Sha224");
  auto set = await(digests->supported_digests());
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->contains(DigestAlgorithm::Sha256));
}

// An OpenSSL key, its public key in foundation's form and its signature over `message`.
struct OpensslSigner {
  EVP_PKEY* key = nullptr;
  explicit OpensslSigner(bool ec) {
    key = ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
  }
  ~OpensslSigner() { EVP_PKEY_free(key); }
  foundation::PublicKey public_key() const {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    Bytes spki(der, der + n);
    OPENSSL_free(der);
    return foundation::public_key_from_spki_der(spki).value();
  }
  Bytes sign(ByteView message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    std::size_t n = 0;
    EVP_DigestSign(ctx, nullptr, &n, message.data(), message.size());
    Bytes sig(n);
    EVP_DigestSign(ctx, sig.data(), &n, message.data(), message.size());
    sig.resize(n);
    EVP_MD_CTX_free(ctx);
    return sig;
  }
};

TEST_F(TpmServices, VerifierAcceptsOpensslSignaturesAndLeavesNoKeyLoaded) {
  // No resource manager: the TPM's transient handles are those of this context.
  std::atomic<std::size_t> after_flush{99};
  std::atomic<int> flushes{0};
  auto record = tpm_service_record(qnl_tpm_testing::observed_context(tpm.tcti(), [&](std::string_view c, ESYS_CONTEXT* ctx) {
    if (c == "FlushObject") {
      after_flush = qnl_tpm_testing::transient_objects(ctx);
      ++flushes;
    }
  }));
  auto verifier = new_tpm_verifier_provider(record);
  const Bytes message = bytes_of("abc");
  for (bool ec : {true, false}) {
    SCOPED_TRACE(ec ? "ecdsa" : "rsa");
    OpensslSigner signer(ec);
    const Bytes sig = signer.sign(message);
    auto ok = await(verifier->verify_raw(signer.public_key(), message, DigestAlgorithm::Sha256, sig));
    EXPECT_TRUE(ok) << to_string(ok.error());
    EXPECT_EQ(after_flush.load(), 0u);
    auto changed = await(verifier->verify_raw(signer.public_key(), bytes_of("abd"), DigestAlgorithm::Sha256, sig));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().variant(), CryptoError::Variant::SignatureVerificationFailed);
    EXPECT_EQ(after_flush.load(), 0u);
    auto sha224 = await(verifier->verify_raw(signer.public_key(), message, DigestAlgorithm::Sha224, sig));
    EXPECT_EQ(to_string(sha224.error()), "verifier provider error: unsupported digest: sha224");
    EXPECT_EQ(after_flush.load(), 0u);
  }
  EXPECT_EQ(flushes.load(), 6);
  using S = foundation::SigningAlgorithm;
  EXPECT_EQ(await(verifier->supported_algorithms()),
            (std::set<S>{S::RsaWithSha256, S::RsaWithSha384, S::RsaWithSha512, S::EcdsaWithSha256, S::EcdsaWithSha384}));
}

TEST_F(TpmServices, RandomFillsSixtyFiveBytesInOneRequest) {
  std::atomic<int> requests{0};
  auto record = tpm_service_record(qnl_tpm_testing::observed_context(tpm.tcti(), [&](std::string_view, ESYS_CONTEXT*) { ++requests; }));
  auto random = new_tpm_random_provider(record);
  std::vector<std::uint8_t> buf(65, 0);
  ASSERT_TRUE(await(random->fill_random(buf)));
  EXPECT_EQ(requests.load(), 1);
  EXPECT_NE(buf, std::vector<std::uint8_t>(65, 0));
}

TEST_F(TpmServices, CsrSignerSignsWithASigningChildThatOpensslAccepts) {
  auto record = record_on(tpm.tcti());
  for (auto alg : {foundation::SigningAlgorithm::EcdsaWithSha256, foundation::SigningAlgorithm::RsaWithSha256}) {
    SCOPED_TRACE(std::string(to_string(alg)));
    qnl_tpm::TpmPrimaryParams params;
    params.storage_kind = qnl_tpm::TpmStorageKind::Rsa;
    auto primary = await(qnl_tpm::call(record->tpm, qnl_tpm::cmd::CreatePrimary{params}));
    ASSERT_TRUE(primary);
    const auto parent = std::get<qnl_tpm::resp::PrimaryCreated>(*primary).value.handle;
    qnl_tpm::SigningChildRequest request;
    request.signing_alg = alg;
    auto child = await(qnl_tpm::call(record->tpm, qnl_tpm::cmd::CreateSigningChild{request, parent}));
    ASSERT_TRUE(child) << child.error().message();
    auto blob = std::get<qnl_tpm::resp::SigningChildCreated>(*child).value;
    const Bytes spki = qnl_tpm::tpm_public_to_spki(blob.out_public.value).value().der;

    TpmCsrSigner signer{blob, parent, record, alg, foundation::public_key_from_spki_der(spki).value()};
    const Bytes info = pattern(300);  // stands for the encoded request information
    auto sig = signer.sign(info);
    ASSERT_TRUE(sig.has_value());
    if (alg == foundation::SigningAlgorithm::EcdsaWithSha256) {
      EXPECT_EQ((*sig)[0], 0x30);
    }
    const unsigned char* p = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    ASSERT_NE(key, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EXPECT_EQ(EVP_DigestVerify(ctx, sig->data(), sig->size(), info.data(), info.size()), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
}

TEST_F(TpmServices, FiveServicesBehindTheResourceManagerEachServeTwoCallers) {
  auto broker = qnl_tpm_testing::Abrmd::start(tpm);
  auto digests = new_tpm_digest_provider(record_on(broker.tcti()));
  auto verifier = new_tpm_verifier_provider(record_on(broker.tcti()));
  auto random = new_tpm_random_provider(record_on(broker.tcti()));
  auto hmac = new_tpm_hmac_provider(record_on(broker.tcti()));
  auto cipher = new_tpm_symmetric_provider(record_on(broker.tcti()));
  OpensslSigner signer(true);
  const Bytes message = bytes_of("abc");
  const Bytes sig = signer.sign(message);
  const auto public_key = signer.public_key();
  const Bytes key(16, 1), iv(16, 2);
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] { good += await(digests->digest(DigestAlgorithm::Sha256, message)).has_value(); });
    callers.emplace_back([&] { good += await(verifier->verify_raw(public_key, message, DigestAlgorithm::Sha256, sig)).has_value(); });
    callers.emplace_back([&] {
      std::vector<std::uint8_t> buf(100);
      good += await(random->fill_random(buf)).has_value();
    });
    callers.emplace_back([&] {
      const ByteView one[] = {message};
      good += await(hmac->hmac(DigestAlgorithm::Sha384, key, one)).has_value();
    });
    callers.emplace_back([&] {
      good += await(cipher->encrypt(foundation::CipherAlgorithm::Aes128, foundation::CipherMode::Cfb, key, iv, message)).has_value();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(good.load(), 10);
}

}  // namespace
