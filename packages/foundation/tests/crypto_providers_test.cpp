#include <gtest/gtest.h>

#include "foundation/crypto_providers.hpp"
#include "qnl_runtime/runtime.hpp"

namespace {

using namespace foundation;

// Yields a fixed byte sequence, or fails.
class ScriptedRandom final : public RandomProvider {
 public:
  explicit ScriptedRandom(Bytes bytes, bool fail = false) : bytes_(std::move(bytes)), fail_(fail) {}
  Task<CryptoResult<void>> fill_random(std::span<std::uint8_t> out) const override {
    if (fail_) co_return std::unexpected(CryptoError::internal(ProviderKind::Random, "Unspecified"));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes_[i % bytes_.size()];
    co_return CryptoResult<void>{};
  }

 private:
  Bytes bytes_;
  bool fail_;
};

// Records what `verify` received.
class RecordingVerifier final : public VerifierProvider {
 public:
  mutable std::optional<Signature> seen;
  Task<std::set<SigningAlgorithm>> supported_algorithms() const override { co_return std::set<SigningAlgorithm>{}; }
  Task<CryptoResult<void>> verify(const PublicKey&, ByteView, DigestAlgorithm, const Signature& s) const override {
    seen = s;
    co_return std::unexpected(CryptoError::verification_failed(ProviderKind::Verifier, "Unspecified"));
  }
};

class ProviderBodies : public ::testing::Test {
 protected:
  qnl_runtime::Runtime rt{2};
};

TEST_F(ProviderBodies, RandomConveniencesReadLittleEndian) {
  ScriptedRandom r(Bytes{0x34, 0x12});
  EXPECT_EQ(rt.block_on(r.random_u16()).value(), 0x1234);
  ScriptedRandom r4(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  EXPECT_EQ(rt.block_on(r4.random_u32()).value(), 0x04030201u);
  EXPECT_EQ(rt.block_on(r4.random_u64()).value(), 0x0807060504030201ull);
  unsigned __int128 v = rt.block_on(r4.random_u128()).value();
  EXPECT_EQ(static_cast<std::uint64_t>(v >> 64), 0x100f0e0d0c0b0a09ull);
}

TEST_F(ProviderBodies, RandomFailureIsPassedOnUnchanged) {
  ScriptedRandom r(Bytes{1}, true);
  auto got = rt.block_on(r.random_u64());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CryptoError::internal(ProviderKind::Random, "Unspecified"));
}

TEST_F(ProviderBodies, VerifyRawBuildsTheSignatureFromTheKeyKind) {
  RecordingVerifier v;
  PublicKey ec = EccPublicKey{EccCurve::P256, Bytes(32, 1), Bytes(32, 2)};
  PublicKey rsa = RsaPublicKey{Bytes{1, 0, 1}, Bytes(256, 0xff), RsaKeySize::Rsa2048};
  PublicKey pqc = PqcPublicKey{SigningAlgorithm::MlDsa44, Bytes(1312, 3)};
  const Bytes msg{1, 2, 3};

  auto empty = rt.block_on(v.verify_raw(ec, msg, DigestAlgorithm::Sha256, {}));
  EXPECT_EQ(to_string(empty.error()), "verifier provider error: unsupported signature: unknown format: malformed signature");

  auto not_der = rt.block_on(v.verify_raw(ec, msg, DigestAlgorithm::Sha256, Bytes(70, 0x41)));
  EXPECT_EQ(not_der.error().variant(), CryptoError::Variant::UnsupportedSignature);
  EXPECT_TRUE(not_der.error().message().starts_with("unknown format: asn1 error: ")) << not_der.error().message();
  EXPECT_FALSE(v.seen);

  Bytes fixed(64, 0x11);
  rt.block_on(v.verify_raw(ec, msg, DigestAlgorithm::Sha256, fixed));
  ASSERT_TRUE(v.seen);
  EXPECT_EQ(v.seen->form(), Signature::Form::Ecdsa);

  // RSA bytes are never parsed: even 70 bytes of junk reach `verify`.
  auto r = rt.block_on(v.verify_raw(rsa, msg, DigestAlgorithm::Sha256, Bytes(70, 0x41)));
  EXPECT_EQ(r.error().variant(), CryptoError::Variant::SignatureVerificationFailed);
  EXPECT_EQ(v.seen->form(), Signature::Form::Rsa);

  rt.block_on(v.verify_raw(pqc, msg, DigestAlgorithm::None, Bytes(5, 1)));
  EXPECT_EQ(v.seen->form(), Signature::Form::Pqc);
}

}  // namespace
