#include <gtest/gtest.h>

#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/key_agreement.hpp"

namespace {

using namespace foundation;
using namespace crypto_test;
using qnl_aws_lc_prov::agree_with_scalar;
using qnl_aws_lc_prov::raw_scalar_from_pkcs8;

CryptoError internal(const std::string& m) { return CryptoError::internal(ProviderKind::KeyAgreement, m); }
CryptoError unsupported(const std::string& m) { return CryptoError::unsupported_key(ProviderKind::KeyAgreement, m); }

// An openssl-made key pair: PKCS#8 DER, PEM, and the public key.
struct CliKey {
  std::string pem;
  Bytes pkcs8;
  EccPublicKey pub;
};

CliKey make_key(const ScratchDir& dir, const std::string& name, const char* curve) {
  const std::string base = dir / name;
  EXPECT_TRUE(run(std::string("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:") + curve + " -out " + base + ".pem"));
  EXPECT_TRUE(run("openssl pkcs8 -topk8 -nocrypt -in " + base + ".pem -outform DER -out " + base + ".der"));
  EXPECT_TRUE(run("openssl pkey -in " + base + ".pem -pubout -out " + base + ".pub.pem"));
  EXPECT_TRUE(run("openssl pkey -in " + base + ".pem -pubout -outform DER -out " + base + ".pub.der"));
  auto pub = public_key_from_spki_der(read_file(base + ".pub.der")).value();
  return {base + ".pem", read_file(base + ".der"), std::get<EccPublicKey>(pub)};
}

TEST(KeyAgreement, StoredScalarAgreesWithOpensslDerive) {
  ScratchDir dir;
  for (auto [curve, name] : {std::pair{EccCurve::P256, "P-256"}, std::pair{EccCurve::P384, "P-384"}}) {
    CliKey ours = make_key(dir, "ours", name), peer = make_key(dir, "peer", name);
    ASSERT_TRUE(run("openssl pkeyutl -derive -inkey " + ours.pem + " -peerkey " + (dir / "peer.pub.pem") + " -out " +
                    (dir / "secret")));
    auto scalar = raw_scalar_from_pkcs8(ours.pkcs8, curve);
    ASSERT_TRUE(scalar) << scalar.error();
    auto secret = agree_with_scalar(scalar->view(), peer.pub, curve);
    ASSERT_TRUE(secret) << secret.error();
    EXPECT_EQ(secret->size(), coordinate_size(curve));
    EXPECT_EQ(Bytes(secret->view().begin(), secret->view().end()), read_file(dir / "secret"));
  }
}

TEST(KeyAgreement, EphemeralKeysAgreeBothWays) {
  ScratchDir dir;
  auto p = qnl_aws_lc_prov::new_in_memory();
  EXPECT_EQ(await(p->supported_curves()), (std::vector<EccCurve>{EccCurve::P256, EccCurve::P384}));
  for (auto [curve, name] : {std::pair{EccCurve::P256, "P-256"}, std::pair{EccCurve::P384, "P-384"}}) {
    auto eph = await(p->generate_ephemeral_key(curve));
    ASSERT_TRUE(eph) << eph.error();
    EXPECT_EQ((*eph)->curve(), curve);
    EXPECT_EQ((*eph)->public_key().x.size(), coordinate_size(curve));

    CliKey a = make_key(dir, "a", name), b = make_key(dir, "b", name);
    auto with_a = await(p->agree_ephemeral(**eph, a.pub));
    auto with_b = await(p->agree_ephemeral(**eph, b.pub));
    ASSERT_TRUE(with_a && with_b);
    EXPECT_NE(*with_a, *with_b);
    EXPECT_EQ(await(p->agree_ephemeral(**eph, a.pub)), *with_a);
    // The other party, holding the stored key, reaches the same secret.
    auto from_a = agree_with_scalar(raw_scalar_from_pkcs8(a.pkcs8, curve)->view(), (*eph)->public_key(), curve);
    EXPECT_EQ(from_a, *with_a);
    // So does openssl, given the ephemeral public key.
    write_file(dir / "eph.pub.der", public_key_to_spki_der((*eph)->public_key()));
    ASSERT_TRUE(run("openssl pkeyutl -derive -inkey " + a.pem + " -peerform DER -peerkey " + (dir / "eph.pub.der") +
                    " -out " + (dir / "secret")));
    EXPECT_EQ(Bytes(with_a->view().begin(), with_a->view().end()), read_file(dir / "secret"));
  }
}

TEST(KeyAgreement, CurveAndLengthChecks) {
  auto p = qnl_aws_lc_prov::new_in_memory();
  auto eph = std::move(await(p->generate_ephemeral_key(EccCurve::P256)).value());
  EccPublicKey p384{EccCurve::P384, Bytes(48, 1), Bytes(48, 2)};
  EXPECT_EQ(await(p->agree_ephemeral(*eph, p384)).error(), unsupported("Curve mismatch: ephemeral is P256, peer key is P384"));
  EXPECT_EQ(eph->agree(p384).error(), unsupported("Curve mismatch: ephemeral is P256, peer key is P384"));

  // Peer keys carry bare coordinates: an x that already starts with 04 makes a 66-byte point.
  EccPublicKey prefixed{EccCurve::P256, Bytes(33, 4), Bytes(32, 1)};
  EXPECT_EQ(eph->agree(prefixed).error(), unsupported("Invalid peer public key length: expected 65 bytes, got 66"));
  // Only the total is checked: 31 + 33 coordinate bytes pass; the point itself is then refused.
  EccPublicKey lopsided{EccCurve::P256, Bytes(31, 1), Bytes(33, 2)};
  EXPECT_EQ(eph->agree(lopsided).error(), internal("Ephemeral ECDH agreement failed"));

  const Bytes scalar(32, 7);
  EXPECT_EQ(agree_with_scalar(scalar, prefixed, EccCurve::P256).error(),
            unsupported("Invalid peer public key length: expected 65 bytes (uncompressed SEC1), got 66"));
  EXPECT_EQ(agree_with_scalar(scalar, lopsided, EccCurve::P256).error(), internal("ECDH agreement failed"));
  EXPECT_EQ(agree_with_scalar(scalar, p384, EccCurve::P384).error(),
            unsupported("Invalid private key length: expected 48 bytes for P384, got 32"));
  EXPECT_EQ(agree_with_scalar(Bytes(32, 0), eph->public_key(), EccCurve::P256).error().message(),
            "Failed to reconstruct private key: KeyRejected(\"Unspecified\")");
  EXPECT_EQ(agree_with_scalar(Bytes(32, 0xff), eph->public_key(), EccCurve::P256).error().message(),
            "Failed to reconstruct private key: KeyRejected(\"Unspecified\")");
}

TEST(KeyAgreement, InMemoryProviderHasNoStoredKeys) {
  auto p = qnl_aws_lc_prov::new_in_memory();
  EccPublicKey p256{EccCurve::P256, Bytes(32, 1), Bytes(32, 2)};
  EXPECT_EQ(await(p->agree("aws-lc://key?v=1&id=abc", p256, EccCurve::P256)).error(),
            CryptoError::key_not_found(ProviderKind::KeyAgreement, "aws-lc://key?v=1&id=abc"));
  // The curve check comes first.
  EXPECT_EQ(await(p->agree("x", p256, EccCurve::P384)).error(),
            unsupported("Curve mismatch: requested P384, peer key is P256"));
}

TEST(KeyAgreement, ScalarFromPkcs8) {
  ScratchDir dir;
  CliKey k = make_key(dir, "k", "P-256");
  EXPECT_EQ(raw_scalar_from_pkcs8(k.pkcs8, EccCurve::P384).error(),
            internal("Invalid raw private key length: expected 48, got 32"));
  auto pkcs8_err = raw_scalar_from_pkcs8(Bytes{1, 2, 3}, EccCurve::P256);
  EXPECT_TRUE(pkcs8_err.error().message().starts_with("Failed to parse PKCS#8 DER: ")) << pkcs8_err.error();
  // A PKCS#8 whose key octets are not an ECPrivateKey.
  Bytes not_sec1 = der_sequence({der_unsigned_integer(Bytes{0}), der_sequence({der_null()}),
                                 der_element(der_tag::kOctetString, Bytes{4, 1, 0})});
  auto sec1_err = raw_scalar_from_pkcs8(not_sec1, EccCurve::P256);
  EXPECT_TRUE(sec1_err.error().message().starts_with("Failed to parse SEC1 ECPrivateKey: ")) << sec1_err.error();
}

}  // namespace

namespace {

using namespace foundation;
using namespace crypto_test;

TEST(KeyAgreement, StoredKeysComeThroughTheLoader) {
  ScratchDir dir;
  CliKey ours = make_key(dir, "ours", "P-256"), peer = make_key(dir, "peer", "P-256");
  ASSERT_TRUE(run("openssl pkeyutl -derive -inkey " + ours.pem + " -peerkey " + (dir / "peer.pub.pem") + " -out " +
                  (dir / "secret")));
  const std::string known = "aws-lc://key?v=1&id=" + std::string(64, 'a');
  int loads = 0;
  auto p = qnl_aws_lc_prov::new_with_key_loader(
      [&](std::string_view id) -> Task<CryptoResult<SecretBytes>> {
        ++loads;
        if (id == known) co_return SecretBytes(ours.pkcs8);
        if (id == "empty") co_return std::unexpected(internal("Private key missing (deleted?)"));
        co_return std::unexpected(CryptoError::key_not_found(ProviderKind::KeyAgreement, std::string(id)));
      });
  auto secret = await(p->agree(known, peer.pub, EccCurve::P256));
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_EQ(Bytes(secret->view().begin(), secret->view().end()), read_file(dir / "secret"));
  // Loaded keys are not kept: a second agreement loads again.
  EXPECT_TRUE(await(p->agree(known, peer.pub, EccCurve::P256)));
  EXPECT_EQ(loads, 2);

  EXPECT_EQ(await(p->agree("aws-lc://other", peer.pub, EccCurve::P256)).error(),
            CryptoError::key_not_found(ProviderKind::KeyAgreement, "aws-lc://other"));
  EXPECT_EQ(await(p->agree("empty", peer.pub, EccCurve::P256)).error(), internal("Private key missing (deleted?)"));
  // A P-256 key asked for on P-384 fails in the scalar extraction.
  EccPublicKey p384{EccCurve::P384, Bytes(48, 1), Bytes(48, 2)};
  EXPECT_EQ(await(p->agree(known, p384, EccCurve::P384)).error(),
            internal("Invalid raw private key length: expected 48, got 32"));
  // The curve check comes before any load.
  EXPECT_EQ(await(p->agree(known, p384, EccCurve::P256)).error(),
            unsupported("Curve mismatch: requested P256, peer key is P384"));
  EXPECT_EQ(loads, 5);
  EccPublicKey prefixed{EccCurve::P256, Bytes(33, 4), Bytes(32, 1)};
  EXPECT_EQ(await(p->agree(known, prefixed, EccCurve::P256)).error(),
            unsupported("Invalid peer public key length: expected 65 bytes (uncompressed SEC1), got 66"));
}

}  // namespace
