// Stored key blobs: the current forms, the older forms the reader still accepts, and refusals.

#include <gtest/gtest.h>

#include <tss2/tss2_mu.h>

#include <cstring>

#include "qnl_tpm/key_blobs.hpp"

namespace {

using namespace qnl_tpm;

TPMT_PUBLIC ecc_public() {
  TPMT_PUBLIC p{};
  p.type = TPM2_ALG_ECC;
  p.nameAlg = TPM2_ALG_SHA256;
  p.objectAttributes = 0x00060072;
  p.authPolicy.size = 32;
  std::memset(p.authPolicy.buffer, 0xA5, 32);
  p.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
  p.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
  p.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  p.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  p.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  p.unique.ecc.x.size = 32;
  p.unique.ecc.y.size = 32;
  for (int i = 0; i < 32; ++i) {
    p.unique.ecc.x.buffer[i] = static_cast<BYTE>(i);
    p.unique.ecc.y.buffer[i] = static_cast<BYTE>(0x80 + i);
  }
  return p;
}

TPMT_PUBLIC rsa_public() {
  TPMT_PUBLIC p{};
  p.type = TPM2_ALG_RSA;
  p.nameAlg = TPM2_ALG_SHA384;
  p.objectAttributes = 0x00040072;
  p.parameters.rsaDetail.symmetric.algorithm = TPM2_ALG_NULL;
  p.parameters.rsaDetail.scheme.scheme = TPM2_ALG_RSASSA;
  p.parameters.rsaDetail.scheme.details.rsassa.hashAlg = TPM2_ALG_SHA256;
  p.parameters.rsaDetail.keyBits = 2048;
  p.parameters.rsaDetail.exponent = 3;
  p.unique.rsa.size = 256;
  for (int i = 0; i < 256; ++i) p.unique.rsa.buffer[i] = static_cast<BYTE>(255 - i);
  return p;
}

Bytes marshal_public(const TPMT_PUBLIC& p) {
  Bytes out(sizeof(TPMT_PUBLIC));
  std::size_t off = 0;
  EXPECT_EQ(Tss2_MU_TPMT_PUBLIC_Marshal(&p, out.data(), out.size(), &off), TSS2_RC_SUCCESS);
  out.resize(off);
  return out;
}

// The in-memory TPM2B_PUBLIC of this (little-endian, 64-bit) machine, as old records hold it.
Bytes legacy_public(const TPMT_PUBLIC& p) {
  static_assert(sizeof(TPM2B_PUBLIC) == kLegacyPublicSize);
  TPM2B_PUBLIC b;
  std::memset(&b, 0, sizeof b);
  b.size = 0x0118;
  b.publicArea = p;
  Bytes out(sizeof b);
  std::memcpy(out.data(), &b, sizeof b);
  return out;
}

TpmObjectBlob blob_of(const TPMT_PUBLIC& p, std::size_t private_size) {
  Bytes priv(private_size);
  for (std::size_t i = 0; i < private_size; ++i) priv[i] = static_cast<std::uint8_t>(i * 7);
  return TpmObjectBlob{SecretBytes(priv), TpmPublic(p)};
}

TEST(KeyBlobs, CurrentFormsRoundTrip) {
  for (const TPMT_PUBLIC& p : {ecc_public(), rsa_public()}) {
    auto written = marshal_tpm_key_blobs(blob_of(p, 126));
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(written->first.size(), 128u);
    EXPECT_EQ(written->first[0], 0);
    EXPECT_EQ(written->first[1], 126);
    EXPECT_EQ(written->second, marshal_public(p));
    auto read = parse_tpm_key_blobs(written->first, written->second);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->out_private, blob_of(p, 126).out_private);
    EXPECT_EQ(marshal_public(read->out_public.value), marshal_public(p));
  }
}

TEST(KeyBlobs, PrivateFormsAndLimits) {
  const Bytes pub = marshal_public(ecc_public());
  // A size prefix covering exactly the rest: the TPM2B form.
  Bytes priv = {0, 3, 9, 8, 7};
  auto a = parse_tpm_key_blobs(priv, pub);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->out_private, SecretBytes(Bytes{9, 8, 7}));
  // One byte more: the whole input is the private part, size bytes included.
  priv.push_back(6);
  auto b = parse_tpm_key_blobs(priv, pub);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->out_private, SecretBytes(priv));
  auto empty = parse_tpm_key_blobs(Bytes{}, pub);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->out_private.empty());

  ASSERT_EQ(kMaxPrivateSize, 1550u);
  Bytes big(1551, 0xFF);
  auto too_big = parse_tpm_key_blobs(big, pub);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message().rfind("Failed to parse outPrivate: ", 0), 0u);
  // The private part is refused before the public blob is looked at.
  auto first = parse_tpm_key_blobs(big, Bytes{1});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message().rfind("Failed to parse outPrivate: ", 0), 0u);
  EXPECT_FALSE(marshal_tpm_key_blobs(blob_of(ecc_public(), 1551)).has_value());
}

TEST(KeyBlobs, PublicForms) {
  const Bytes priv = {0, 1, 42};
  const TPMT_PUBLIC p = ecc_public();
  const Bytes current = marshal_public(p);

  Bytes trailing = current;
  trailing.insert(trailing.end(), {1, 2, 3});
  auto with_trailing = parse_tpm_key_blobs(priv, trailing);
  ASSERT_TRUE(with_trailing.has_value());
  EXPECT_EQ(marshal_public(with_trailing->out_public.value), current);

  Bytes sized = {static_cast<std::uint8_t>(current.size() >> 8), static_cast<std::uint8_t>(current.size())};
  sized.insert(sized.end(), current.begin(), current.end());
  auto tpm2b = parse_tpm_key_blobs(priv, sized);
  ASSERT_TRUE(tpm2b.has_value()) << tpm2b.error().message();
  EXPECT_EQ(marshal_public(tpm2b->out_public.value), current);

  for (const TPMT_PUBLIC& q : {ecc_public(), rsa_public()}) {
    Bytes legacy = legacy_public(q);
    auto read = parse_tpm_key_blobs(priv, legacy);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(marshal_public(read->out_public.value), marshal_public(q));
    legacy.resize(700, 0xEE);  // only the first 616 bytes count
    auto longer = parse_tpm_key_blobs(priv, legacy);
    ASSERT_TRUE(longer.has_value()) << longer.error().message();
    EXPECT_EQ(marshal_public(longer->out_public.value), marshal_public(q));
  }
}

TEST(KeyBlobs, PublicRefusals) {
  const Bytes priv = {0, 1, 42};
  Bytes junk(615, 0xFF);
  auto short_junk = parse_tpm_key_blobs(priv, junk);
  ASSERT_FALSE(short_junk.has_value());
  EXPECT_EQ(short_junk.error().message(),
            "Failed to parse outPublic: not TPMT_PUBLIC, TPM2B_PUBLIC marshalled, or raw C struct format (got 615 "
            "bytes, struct needs 616)");

  // A TPM2B_PUBLIC whose area has an unknown name algorithm: no later form is tried.
  TPMT_PUBLIC odd = ecc_public();
  odd.nameAlg = 0x1234;
  const Bytes inner = marshal_public(odd);
  Bytes sized = {static_cast<std::uint8_t>(inner.size() >> 8), static_cast<std::uint8_t>(inner.size())};
  sized.insert(sized.end(), inner.begin(), inner.end());
  sized.resize(700, 0);
  auto converted = parse_tpm_key_blobs(priv, sized);
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error().message(), "Failed to convert PublicBuffer to Public: unknown name algorithm 0x1234");

  // A legacy structure whose sizes overrun their fields.
  Bytes legacy = legacy_public(ecc_public());
  legacy[12] = 65;  // authPolicy.size
  auto overrun = parse_tpm_key_blobs(priv, legacy);
  ASSERT_FALSE(overrun.has_value());
  EXPECT_EQ(overrun.error().message().rfind("Failed to convert raw TPM2B_PUBLIC to Public: ", 0), 0u)
      << overrun.error().message();
  legacy = legacy_public(rsa_public());
  legacy[100] = 0x01;
  legacy[101] = 0x02;  // unique.rsa.size 513
  EXPECT_FALSE(parse_tpm_key_blobs(priv, legacy).has_value());
  legacy = legacy_public(rsa_public());
  legacy[4] = 0x99;  // type
  EXPECT_FALSE(parse_tpm_key_blobs(priv, legacy).has_value());
}

TEST(KeyBlobs, AreasTheStackCannotWriteBackAreRefusedQuietly) {
  const Bytes priv = {0, 1, 42};
  ::testing::internal::CaptureStderr();
  // An RSA area with scheme 0xff and no key bits, in the legacy form (the one form read field by field).
  TPMT_PUBLIC odd = rsa_public();
  odd.parameters.rsaDetail.scheme.scheme = 0xff;
  odd.parameters.rsaDetail.keyBits = 0;
  auto hostile = parse_tpm_key_blobs(priv, legacy_public(odd));
  // Empty and junk blobs.
  auto empty = parse_tpm_key_blobs(Bytes{}, Bytes{});
  auto junk = parse_tpm_key_blobs(priv, Bytes(700, 0xFF));
  auto said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(hostile.error().message().rfind("Failed to convert raw TPM2B_PUBLIC to Public: public area cannot be marshalled: ", 0), 0u)
      << hostile.error().message();
  EXPECT_FALSE(empty.has_value());
  EXPECT_FALSE(junk.has_value());
  EXPECT_EQ(said, "");
  EXPECT_FALSE(check_public_area(odd));
  EXPECT_TRUE(check_public_area(rsa_public()));
}

TEST(KeyBlobs, ImportRequestPairs) {
  auto written = marshal_tpm_key_blobs(blob_of(ecc_public(), 40));
  ASSERT_TRUE(written.has_value());
  const Bytes& priv = written->first;
  const Bytes& pub = written->second;

  auto none = check_root_key_blobs(std::nullopt, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto half = check_root_key_blobs(pub, std::nullopt);
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().message(), "Root key requires both public and private blobs");
  auto both = check_root_key_blobs(pub, priv);
  ASSERT_TRUE(both.has_value());
  ASSERT_TRUE(both->has_value());
  auto bad = check_root_key_blobs(Bytes(10, 0xFF), priv);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("Invalid root key blobs: Failed to parse outPublic: ", 0), 0u);
  EXPECT_EQ(bad.error().cause_count(), 0u);

  auto sealed_half = check_sealed_aes_key_blobs(std::nullopt, priv);
  ASSERT_FALSE(sealed_half.has_value());
  EXPECT_EQ(sealed_half.error().message(), "Sealed AES key requires both public and private blobs");
  auto sealed_bad = check_sealed_aes_key_blobs(Bytes(10, 0xFF), priv);
  ASSERT_FALSE(sealed_bad.has_value());
  EXPECT_EQ(sealed_bad.error().message().rfind("Invalid sealed AES key blobs: ", 0), 0u);

  EXPECT_TRUE(parse_signing_key_blobs(pub, priv).has_value());
  auto signing_bad = parse_signing_key_blobs(Bytes(10, 0xFF), priv);
  ASSERT_FALSE(signing_bad.has_value());
  EXPECT_EQ(signing_bad.error().message().rfind("Invalid signing key blobs: ", 0), 0u);
}

}  // namespace
