// The TPM services against scripted workers: the mapping of every answer and failure, what is
// sent (and what is not), the mutex on abandoned calls, and the certificate-request sequence.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm_prov/csr_signer.hpp"
#include "qnl_tpm_prov/errors.hpp"
#include "qnl_tpm_prov/service.hpp"
#include "qnl_tpm_testing/scripted.hpp"
#include "support.hpp"
#include "qnl_runtime/timeout.hpp"

namespace {

using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::CryptoError;
using foundation::DigestAlgorithm;
using qnl_tpm::TpmReply;
using qnl_tpm::TpmWorkerCommand;
namespace resp = qnl_tpm::resp;

std::string text(const CryptoError& e) { return to_string(e); }

TEST(TpmRandom, WritesTheBufferOnlyWhenTheCountMatches) {
  Scripted w([](TpmWorkerCommand& c) -> TpmReply {
    const auto n = std::get<qnl_tpm::cmd::RandomBytes>(c).count;
    return resp::RandomBytes{foundation::Bytes(n == 32 ? 16 : n + 3, 0xab)};
  });
  auto random = new_tpm_random_provider(w.record);
  std::vector<std::uint8_t> buf(32, 7);
  auto short_answer = await(random->fill_random(buf));
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(text(short_answer.error()), "random provider error: internal error: TPM RNG returned 16 bytes, expected 32");
  EXPECT_EQ(buf, std::vector<std::uint8_t>(32, 7));
  // A longer answer gives its first bytes; an empty buffer sends nothing.
  std::vector<std::uint8_t> five(5, 0);
  ASSERT_TRUE(await(random->fill_random(five)));
  EXPECT_EQ(five, std::vector<std::uint8_t>(5, 0xab));
  ASSERT_TRUE(await(random->fill_random(std::span<std::uint8_t>())));
  EXPECT_EQ(w.names().size(), 2u);
  w.answer = [](TpmWorkerCommand&) -> TpmReply { return resp::Flushed{}; };
  auto other = await(random->fill_random(five));
  EXPECT_EQ(text(other.error()), "random provider error: internal error: Unexpected worker response variant for RandomBytes");
}

TEST(TpmDigest, MapsEachFailureAndAnswer) {
  Scripted w([](TpmWorkerCommand&) -> TpmReply { return resp::Flushed{}; });
  auto digests = new_tpm_digest_provider(w.record);
  auto other = await(digests->digest(DigestAlgorithm::Sha256, bytes_of("abc")));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().variant(), CryptoError::Variant::Internal);
  EXPECT_EQ(other.error().cause()->message().rfind("Unexpected worker response for ComputeHash: ", 0), 0u);
  auto set = await(digests->supported_digests());
  EXPECT_EQ(text(set.error()).rfind("digest provider error: internal error: Failed to query TPM digest capabilities: "
                                    "unexpected worker response for GetSupportedDigestAlgorithms: ",
                                    0),
            0u)
      << text(set.error());

  struct Case {
    std::string failure;
    CryptoError::Variant variant;
  };
  const Case cases[] = {
      {"tpm: TPM_RC_RETRY (0x00000922): The TPM was not able to start the command", CryptoError::Variant::ResourceBusy},
      {"tpm: TPM_RC_SIZE (0x000001d5), parameter 1: Parameter provided is of the wrong size",
       CryptoError::Variant::UnsupportedDigest},
      {"Unsupported digest algorithm: Sha224", CryptoError::Variant::Internal},
  };
  for (const auto& c : cases) {
    w.answer = [&](TpmWorkerCommand&) { return fail(c.failure); };
    auto r = await(digests->digest(DigestAlgorithm::Sha384, bytes_of("abc")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().variant(), c.variant) << c.failure;
  }
  auto busy = await(digests->supported_digests());
  EXPECT_EQ(busy.error().variant(), CryptoError::Variant::Internal);  // not classified
  EXPECT_EQ(text(busy.error()), "digest provider error: internal error: Failed to query TPM digest capabilities: "
                                "Unsupported digest algorithm: Sha224");
  // A TpmDigestError names its kind.
  EXPECT_EQ(to_string(qnl_tpm::TpmDigestError{qnl_tpm::TpmDigestErrorKind::ResourceBusy, qnl_error::Error("x")}),
            "TPM digest error (ResourceBusy): x");
}

TEST(TpmHmac, RefusesOtherDigestsUnsentAndMapsFailures) {
  Scripted w([](TpmWorkerCommand&) -> TpmReply {
    return resp::SupportedDigestAlgorithms{{DigestAlgorithm::Sha1, DigestAlgorithm::Sha256, DigestAlgorithm::Sha384}};
  });
  auto hmac = new_tpm_hmac_provider(w.record);
  const foundation::ByteView parts[] = {bytes_of("m")};
  for (auto d : {DigestAlgorithm::Sha1, DigestAlgorithm::Sha224, DigestAlgorithm::None}) {
    auto r = await(hmac->hmac(d, bytes_of("k"), parts));
    EXPECT_EQ(text(r.error()), "hmac provider error: unsupported digest: " + std::string(to_string(d)));
  }
  EXPECT_TRUE(w.names().empty());
  EXPECT_EQ(await(hmac->supported_digests()).value(),
            (std::set<DigestAlgorithm>{DigestAlgorithm::Sha256, DigestAlgorithm::Sha384}));

  w.answer = [](TpmWorkerCommand&) -> TpmReply { return resp::Flushed{}; };
  auto other = await(hmac->hmac(DigestAlgorithm::Sha256, bytes_of("k"), parts));
  ASSERT_EQ(other.error().variant(), CryptoError::Variant::Internal);
  ASSERT_NE(other.error().cause()->find<TpmHmacError>(), nullptr);
  EXPECT_EQ(other.error().cause()->message().rfind("TPM HMAC error (Other): Unexpected worker response for ComputeHmac: ", 0), 0u)
      << other.error().cause()->message();
  w.answer = [](TpmWorkerCommand&) { return fail("tpm: TPM_RC_KEY_SIZE (0x000001c7), parameter 1: Key size is not supported"); };
  EXPECT_EQ(await(hmac->hmac(DigestAlgorithm::Sha512, bytes_of("k"), parts)).error().variant(),
            CryptoError::Variant::UnsupportedDigest);
  w.answer = [](TpmWorkerCommand&) { return fail("tpm: TPM_RC_RETRY (0x00000922): retry"); };
  EXPECT_EQ(await(hmac->hmac(DigestAlgorithm::Sha512, bytes_of("k"), parts)).error().variant(),
            CryptoError::Variant::ResourceBusy);
}

TEST(TpmSymmetric, RefusesEveryOtherConfigurationUnsent) {
  Scripted w([](TpmWorkerCommand&) -> TpmReply { return resp::Flushed{}; });
  auto cipher = new_tpm_symmetric_provider(w.record);
  using foundation::CipherAlgorithm;
  using foundation::CipherMode;
  const foundation::Bytes k16(16, 1), k15(15, 1), iv16(16, 2), iv12(12, 2), data(5, 3);
  struct Case {
    CipherAlgorithm a;
    CipherMode m;
    const foundation::Bytes& key;
    const foundation::Bytes& iv;
  };
  const Case cases[] = {{CipherAlgorithm::Aes256, CipherMode::Cfb, k16, iv16},
                        {CipherAlgorithm::Aes128, CipherMode::Cbc, k16, iv16},
                        {CipherAlgorithm::Aes128, CipherMode::Cfb, k15, iv16},
                        {CipherAlgorithm::Aes128, CipherMode::Cfb, k16, iv12}};
  for (const auto& c : cases) {
    auto r = await(cipher->encrypt(c.a, c.m, c.key, c.iv, data));
    EXPECT_EQ(text(r.error()), "symmetric cipher provider error: unsupported configuration");
  }
  EXPECT_TRUE(w.names().empty());
  auto other = await(cipher->decrypt(CipherAlgorithm::Aes128, CipherMode::Cfb, k16, iv16, data));
  EXPECT_EQ(other.error().cause()->message().rfind("Unexpected worker response for SymmetricCipher decrypt: ", 0), 0u);
  EXPECT_EQ(await(cipher->supported_ciphers()),
            (std::set<foundation::CipherSuite>{{CipherAlgorithm::Aes128, CipherMode::Cfb}}));
}

TEST(TpmVerifier, OffersWhatTheCurvesAndTheAlgorithmListSay) {
  struct Case {
    std::optional<std::set<qnl_tpm::EccCurve>> curves;  // nullopt: the request fails
    std::vector<std::string> algorithms;
    std::set<foundation::SigningAlgorithm> expected;
    std::size_t requests;
  };
  using S = foundation::SigningAlgorithm;
  const Case cases[] = {
      {std::set<qnl_tpm::EccCurve>{{3}, {4}}, {"Rsa", "Ecc"},
       {S::RsaWithSha256, S::RsaWithSha384, S::RsaWithSha512, S::EcdsaWithSha256, S::EcdsaWithSha384}, 2},
      {std::set<qnl_tpm::EccCurve>{{3}, {5}}, {"RsaSsa"}, {S::RsaWithSha256, S::RsaWithSha384, S::RsaWithSha512, S::EcdsaWithSha256}, 2},
      {std::set<qnl_tpm::EccCurve>{}, {"Ecc"}, {}, 2},
      {std::nullopt, {"ECC", "EcDsa"}, {S::EcdsaWithSha256, S::EcdsaWithSha384}, 3},
  };
  for (const auto& c : cases) {
    Scripted w([&](TpmWorkerCommand& cmd) -> TpmReply {
      if (std::holds_alternative<qnl_tpm::cmd::GetSupportedEccCurves>(cmd)) {
        if (!c.curves) return fail("tpm: TPM_RC_FAILURE");
        return resp::SupportedEccCurves{*c.curves};
      }
      qnl_tpm::TpmInfo info;
      info.algorithms = c.algorithms;
      return resp::TpmInfo{info};
    });
    auto verifier = new_tpm_verifier_provider(w.record);
    EXPECT_EQ(await(verifier->supported_algorithms()), c.expected);
    EXPECT_EQ(w.names().size(), c.requests);
  }
  Scripted none([](TpmWorkerCommand&) { return fail("gone"); });
  EXPECT_TRUE(await(new_tpm_verifier_provider(none.record)->supported_algorithms()).empty());
}

TEST(TpmVerifier, FlushesTheKeyOnEveryWayOutAfterItsLoad) {
  // An RSA key with an ECDSA signature: loaded, hashed, refused, flushed; a failed flush changes nothing.
  Scripted w([](TpmWorkerCommand& c) -> TpmReply {
    if (std::holds_alternative<qnl_tpm::cmd::LoadExternalPublicFromSpki>(c)) return resp::ExternalLoaded{{0x80000001}};
    if (std::holds_alternative<qnl_tpm::cmd::ComputeHash>(c)) return resp::DigestBytes{foundation::Bytes(32, 1)};
    return fail("flush refused");
  });
  auto verifier = new_tpm_verifier_provider(w.record);
  foundation::RsaPublicKey rsa;
  rsa.e = {1, 0, 1};
  rsa.n = foundation::Bytes(256, 0xc1);
  auto r = await(verifier->verify(rsa, bytes_of("abc"), DigestAlgorithm::Sha256,
                                  foundation::Signature::ecdsa(foundation::Bytes(32, 1), foundation::Bytes(32, 2))));
  EXPECT_EQ(text(r.error()), "verifier provider error: unsupported signature: signature type does not match public key type");
  EXPECT_EQ(w.names(), (std::vector<std::string>{"LoadExternalPublicFromSpki", "ComputeHash", "FlushObject"}));
  // A refused load sends nothing more.
  w.answer = [](TpmWorkerCommand&) { return fail("cannot read the key"); };
  auto load = await(verifier->verify(rsa, bytes_of("abc"), DigestAlgorithm::Sha256, foundation::Signature::rsa({1})));
  EXPECT_EQ(text(load.error()), "verifier provider error: unsupported key: cannot read the key");
  EXPECT_EQ(w.names().size(), 4u);
}

TEST(TpmServices, AnAbandonedCallFreesTheMutexForTheNextCaller) {
  // The first request is held until released; a caller that gives up waiting for the reply, and
  // one that gives up waiting for the mutex, leave the service serving the next caller.
  std::atomic<bool> hold{true};
  Scripted w([&](TpmWorkerCommand& c) -> TpmReply {
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return resp::RandomBytes{foundation::Bytes(std::get<qnl_tpm::cmd::RandomBytes>(c).count, 1)};
  });
  auto random = new_tpm_random_provider(w.record);
  auto give_up = [](std::shared_ptr<const foundation::RandomProvider> p, int ms) -> qnl_runtime::Task<bool> {
    std::vector<std::uint8_t> buf(8);
    auto r = co_await qnl_runtime::with_timeout(std::chrono::milliseconds(ms), p->fill_random(buf));
    co_return r.has_value();
  };
  bool first = true, second = true;
  std::thread a([&] { first = await(give_up(random, 300)); });
  while (w.names().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The first call holds the mutex and waits for its reply; the second waits for the mutex.
  std::thread b([&] { second = await(give_up(random, 50)); });
  a.join();
  b.join();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  hold = false;
  std::vector<std::uint8_t> buf(4, 0);
  ASSERT_TRUE(await(random->fill_random(buf)));
  EXPECT_EQ(buf, std::vector<std::uint8_t>(4, 1));
}

TEST(TpmCsrSigner, FlushesAfterAFailedSignatureAndWipesItsWorkingBlob) {
  Scripted w([](TpmWorkerCommand& c) -> TpmReply {
    if (std::holds_alternative<qnl_tpm::cmd::ComputeHash>(c)) return resp::DigestBytes{foundation::Bytes(32, 9)};
    if (std::holds_alternative<qnl_tpm::cmd::LoadObject>(c)) return resp::ObjectLoaded{{0x80000002}};
    if (std::holds_alternative<qnl_tpm::cmd::SignDigest>(c)) return fail("tpm: TPM_RC_BAD_AUTH");
    return resp::Flushed{};
  });
  qnl_tpm::TpmObjectBlob working{foundation::SecretBytes(foundation::Bytes(40, 0x77)), {}};
  auto sig = await(csr_signing_sequence(w.record, working, {0x80000000}, foundation::SigningAlgorithm::EcdsaWithSha256,
                                        bytes_of("info")));
  EXPECT_FALSE(sig.has_value());
  EXPECT_EQ(w.names(), (std::vector<std::string>{"ComputeHash", "LoadObject", "SignDigest", "FlushObject"}));
  EXPECT_EQ(working.out_private.size(), 40u);
  EXPECT_EQ(foundation::Bytes(working.out_private.view().begin(), working.out_private.view().end()), foundation::Bytes(40, 0));

  // A failed flush after a signature still returns the signature; an algorithm without a digest
  // sends nothing.
  w.answer = [](TpmWorkerCommand& c) -> TpmReply {
    if (std::holds_alternative<qnl_tpm::cmd::ComputeHash>(c)) return resp::DigestBytes{foundation::Bytes(32, 9)};
    if (std::holds_alternative<qnl_tpm::cmd::LoadObject>(c)) return resp::ObjectLoaded{{0x80000002}};
    if (std::holds_alternative<qnl_tpm::cmd::SignDigest>(c)) return resp::Signature{{0x30, 0x00}};
    return fail("flush refused");
  };
  TpmCsrSigner signer{{foundation::SecretBytes(foundation::Bytes(40, 0x77)), {}}, {0x80000000}, w.record,
                      foundation::SigningAlgorithm::EcdsaWithSha256, foundation::EccPublicKey{}};
  EXPECT_EQ(signer.sign(bytes_of("info")), (std::optional<foundation::Bytes>{{0x30, 0x00}}));
  EXPECT_EQ(signer.blob.out_private.size(), 40u);  // the signer's own blob is untouched
  EXPECT_EQ(signer.blob.out_private.data()[0], 0x77);
  const std::size_t before = w.names().size();
  signer.algorithm = foundation::SigningAlgorithm::Sm2WithSm3;
  EXPECT_FALSE(signer.sign(bytes_of("info")).has_value());
  EXPECT_EQ(w.names().size(), before);
}

TEST(TpmClient, DigestForSignatureAndSignDigestRequests) {
  Scripted w([](TpmWorkerCommand& c) -> TpmReply {
    if (auto* s = std::get_if<qnl_tpm::cmd::SignDigest>(&c)) {
      EXPECT_TRUE(s->auth.has_value());
      return resp::DigestBytes{{1}};
    }
    return resp::Signature{{7}};
  });
  auto mapping = await(qnl_tpm::digest_for_signature(w.record->tpm, foundation::SigningAlgorithm::Sm2WithSm3, bytes_of("m")));
  EXPECT_EQ(to_string(mapping.error()),
            "TPM digest error (UnsupportedDigest): Unsupported signing algorithm: unsupported signing algorithm mapping: sm2-sm3");
  EXPECT_TRUE(w.names().empty());
  auto wrong = await(qnl_tpm::sign_digest(w.record->tpm, qnl_tpm::SignAuth{qnl_tpm::SignAuth::None{}}, foundation::Bytes(32, 1),
                                          {0x80000001}, foundation::SigningAlgorithm::EcdsaWithSha256));
  EXPECT_EQ(wrong.error().message(), "Unexpected worker response variant for SignDigest");
  qnl_tpm::SignAuth::PolicySignedWithWorkerSession ps;
  ps.session_id = 5;
  ps.nonce_tpm = foundation::SecretBytes(foundation::Bytes(16, 3));
  auto policy = await(qnl_tpm::sign_digest(w.record->tpm, qnl_tpm::SignAuth{ps}, foundation::Bytes(32, 1), {0x80000001},
                                           foundation::SigningAlgorithm::EcdsaWithSha256));
  EXPECT_EQ(policy.value(), foundation::Bytes{7});
  EXPECT_EQ(w.names(), (std::vector<std::string>{"SignDigest", "PolicySignedSignDigest"}));
}

}  // namespace
