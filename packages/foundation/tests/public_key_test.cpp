#include <gtest/gtest.h>

#include "foundation/public_key.hpp"
#include "foundation/signature.hpp"
#include "test_support.hpp"

namespace {

using namespace foundation;

Bytes spki_with(std::span<const std::uint64_t> oid, std::optional<std::span<const std::uint64_t>> param,
                ByteView key) {
  Bytes alg = param ? der_sequence({der_oid(oid).value(), der_oid(*param).value()}) : der_sequence({der_oid(oid).value()});
  return der_sequence({alg, der_bit_string(key)});
}

constexpr std::uint64_t kEcOid[] = {1, 2, 840, 10045, 2, 1};
constexpr std::uint64_t kRsaOid[] = {1, 2, 840, 113549, 1, 1, 1};
constexpr std::uint64_t kMlDsa65Oid[] = {2, 16, 840, 1, 101, 3, 4, 3, 18};
constexpr std::uint64_t kUnknownOid[] = {1, 2, 3, 4};

TEST(PublicKey, EcSpkiFromOpensslRoundTrips) {
  for (const char* name : {"p256.spki.der", "p384.spki.der"}) {
    Bytes der = read_test_file(name);
    ASSERT_FALSE(der.empty()) << name;
    auto key = public_key_from_spki_der(der);
    ASSERT_TRUE(key) << name << ": " << to_string(key.error());
    ASSERT_TRUE(std::holds_alternative<EccPublicKey>(*key));
    EXPECT_EQ(public_key_to_spki_der(*key), der) << name;
    EXPECT_EQ(public_key_kind_name(*key), "Ecc");
  }
  auto p384 = public_key_from_spki_der(read_test_file("p384.spki.der"));
  EXPECT_EQ(std::get<EccPublicKey>(*p384).curve, EccCurve::P384);
  EXPECT_EQ(public_key_spec(*p384), KeyType::EccP384);
}

TEST(PublicKey, RsaSpkiWithNullParameterIsReadAndWrittenWithout) {
  Bytes der = read_test_file("rsa2048.spki.der");
  auto key = public_key_from_spki_der(der);
  ASSERT_TRUE(key) << to_string(key.error());
  const auto& rsa = std::get<RsaPublicKey>(*key);
  EXPECT_EQ(rsa.size, RsaKeySize::Rsa2048);
  EXPECT_EQ(rsa.n.size(), 256u);
  EXPECT_EQ(rsa.e, (Bytes{0x01, 0x00, 0x01}));
  Bytes written = public_key_to_spki_der(*key);
  // The algorithm identifier loses its NULL (2 bytes); the rest is the same.
  EXPECT_EQ(written.size(), der.size() - 2);
  EXPECT_EQ(public_key_from_spki_der(written), key);
  EXPECT_EQ(public_key_spec(*key), KeyType::Rsa2048);
}

TEST(PublicKey, SpkiRefusals) {
  Bytes der = read_test_file("p256.spki.der");
  der.push_back(0);
  EXPECT_EQ(public_key_from_spki_der(der).error().variant(), PublicKeyError::Variant::Asn1);

  EXPECT_EQ(public_key_from_spki_der(read_test_file("p521.spki.der")).error().variant(),
            PublicKeyError::Variant::UnsupportedCurve);

  Bytes point(65, 0x11);
  point[0] = 0x04;
  EXPECT_EQ(public_key_from_spki_der(spki_with(kEcOid, std::nullopt, point)).error().variant(),
            PublicKeyError::Variant::MalformedEncoding);

  auto wrong_size = public_key_from_spki_der(spki_with(kMlDsa65Oid, std::nullopt, Bytes(1312, 7)));
  ASSERT_FALSE(wrong_size);
  EXPECT_EQ(wrong_size.error().variant(), PublicKeyError::Variant::BadKeySize);
  EXPECT_EQ(wrong_size.error().size(), 1312u);

  // An ML-DSA identifier takes no parameters at all: a NULL one is refused, as the provider's
  // reader refuses it.
  const Bytes mldsa_with_null = der_sequence(
      {der_sequence({der_oid(kMlDsa65Oid).value(), der_null()}), der_bit_string(Bytes(1952, 7))});
  EXPECT_EQ(public_key_from_spki_der(mldsa_with_null).error().variant(), PublicKeyError::Variant::MalformedEncoding);

  auto by_length = public_key_from_spki_der(spki_with(kUnknownOid, std::nullopt, Bytes(1952, 7)));
  ASSERT_TRUE(by_length);
  EXPECT_EQ(std::get<PqcPublicKey>(*by_length).algorithm, SigningAlgorithm::MlDsa65);
  EXPECT_EQ(public_key_from_spki_der(spki_with(kUnknownOid, std::nullopt, Bytes(100, 7))).error().variant(),
            PublicKeyError::Variant::UnsupportedKeyType);

  // An RSA key whose modulus has 2047 significant bits.
  Bytes n(256, 0xff);
  n[0] = 0x7f;
  Bytes rsa_pub = der_sequence({der_unsigned_integer(n), der_unsigned_integer(Bytes{1, 0, 1})});
  EXPECT_EQ(public_key_from_spki_der(spki_with(kRsaOid, std::nullopt, rsa_pub)).error().variant(),
            PublicKeyError::Variant::BadKeySize);
  EXPECT_EQ(public_key_from_spki_der(spki_with(kRsaOid, std::span<const std::uint64_t>(kEcOid), rsa_pub))
                .error()
                .variant(),
            PublicKeyError::Variant::MalformedEncoding);
}

TEST(PublicKey, EcPointChecks) {
  Bytes point(65, 0);
  point[0] = 0x04;
  for (std::size_t i = 1; i < 65; ++i) point[i] = static_cast<std::uint8_t>(i);
  auto k = ec_key_from_point(EccCurve::P256, point);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->x, Bytes(point.begin() + 1, point.begin() + 33));
  EXPECT_EQ(k->y, Bytes(point.begin() + 33, point.end()));
  EXPECT_EQ(ec_key_from_point(EccCurve::P384, point).error().variant(), PublicKeyError::Variant::BadKeySize);
  point[0] = 0x02;
  EXPECT_EQ(ec_key_from_point(EccCurve::P256, point).error().variant(),
            PublicKeyError::Variant::KeyCompressionUnsupported);
  EXPECT_EQ(ec_key_from_point(EccCurve::P256, ByteView(point).first(33)).error().variant(),
            PublicKeyError::Variant::BadKeySize);
}

TEST(PublicKey, RawForms) {
  auto ec = public_key_from_spki_der(read_test_file("p256.spki.der")).value();
  Bytes raw = public_key_to_raw(ec);
  EXPECT_EQ(raw.size(), 65u);
  EXPECT_EQ(public_key_from_raw(raw), ec);

  auto rsa = public_key_from_spki_der(read_test_file("rsa2048.spki.der")).value();
  EXPECT_EQ(public_key_from_raw(public_key_to_raw(rsa)), rsa);

  Bytes n3072(384, 0xc3);
  Bytes rsa3072 = der_sequence({der_unsigned_integer(n3072), der_unsigned_integer(Bytes{3})});
  EXPECT_EQ(public_key_from_raw(rsa3072).error().variant(), PublicKeyError::Variant::MalformedEncoding);
  EXPECT_EQ(public_key_from_raw(Bytes{1, 2, 3}).error().variant(), PublicKeyError::Variant::MalformedEncoding);
}

TEST(Der, IntegerPairIsStrict) {
  auto ok = decode_der_integer_pair(from_hex("3006020100020180"));
  EXPECT_FALSE(ok);  // 0x80 alone is negative
  auto good = decode_der_integer_pair(from_hex("300702010002020080"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->first, Bytes{0});
  EXPECT_EQ(good->second, Bytes{0x80});
  EXPECT_FALSE(decode_der_integer_pair(from_hex("3009020101020102020103")));        // three integers
  EXPECT_FALSE(decode_der_integer_pair(from_hex("30060201010201020000")));          // trailing byte
  EXPECT_FALSE(decode_der_integer_pair(from_hex("300702020001020102")));            // redundant leading zero
  EXPECT_FALSE(decode_der_integer_pair(from_hex("3005020002010")));                 // empty integer, truncated
  EXPECT_FALSE(decode_der_integer_pair(from_hex("3080020101020102")));              // indefinite length
  EXPECT_FALSE(decode_der_integer_pair(from_hex("30ffffffff")));                    // length beyond input
}

TEST(Der, OidsRoundTrip) {
  std::vector<std::uint64_t> arcs{2, 16, 840, 1, 101, 3, 4, 3, 18};
  Bytes der = der_oid(arcs).value();
  DerReader r(der);
  EXPECT_EQ(r.read_oid(), arcs);
  EXPECT_EQ(oid_to_string(arcs), "2.16.840.1.101.3.4.3.18");
  EXPECT_FALSE(der_oid(std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(der_oid(std::vector<std::uint64_t>{1, 40}));
  EXPECT_FALSE(der_oid(std::vector<std::uint64_t>{3, 1}));
  EXPECT_TRUE(der_oid(std::vector<std::uint64_t>{2, 999}));
}

TEST(Signature, FixedAndDerForms) {
  EXPECT_EQ(to_string(signature_from_fixed({}).error()), "malformed signature");

  Bytes fixed(64);
  for (std::size_t i = 0; i < 64; ++i) fixed[i] = static_cast<std::uint8_t>(i + 1);
  auto sig = signature_from_fixed(fixed).value();
  EXPECT_EQ(sig.r(), Bytes(fixed.begin(), fixed.begin() + 32));
  EXPECT_EQ(sig.s(), Bytes(fixed.begin() + 32, fixed.end()));
  EXPECT_EQ(signature_to_fixed_bytes(sig), fixed);
  Bytes der = signature_to_der_bytes(sig);
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(signature_from_der(der), sig);
  EXPECT_EQ(signature_from_fixed(der), sig);  // 70 bytes: read as DER

  auto bad = signature_from_fixed(Bytes(70, 0x41));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(to_string(bad.error()).starts_with("asn1 error: ")) << to_string(bad.error());

  Bytes raw{9, 8, 7};
  EXPECT_EQ(signature_to_der_bytes(signature_from_raw(raw)), raw);
  EXPECT_EQ(signature_from_raw_pqc(raw).form(), Signature::Form::Pqc);
}

TEST(Signature, EcdsaComponents) {
  EXPECT_EQ(pad_ecdsa_component(Bytes(31, 1)).size(), 32u);
  EXPECT_EQ(pad_ecdsa_component(Bytes(31, 1))[0], 0);
  EXPECT_EQ(pad_ecdsa_component(Bytes(47, 1)).size(), 48u);
  EXPECT_EQ(pad_ecdsa_component(Bytes(65, 1)).size(), 66u);
  EXPECT_EQ(pad_ecdsa_component(Bytes(70, 1)).size(), 70u);
  EXPECT_EQ(pad_ecdsa_component(Bytes(48, 1)).size(), 48u);

  // r of 31 bytes in DER comes back padded to 32.
  Bytes r31(31, 0x22), s32(32, 0x33);
  auto parts = ecdsa_der_to_parts(ecdsa_parts_to_der(r31, s32)).value();
  EXPECT_EQ(parts.first.size(), 32u);
  EXPECT_EQ(parts.first[0], 0);

  // A set top bit gets a 00 in front; leading zeros are dropped.
  Bytes r{0x80, 1}, s{0, 0, 5};
  EXPECT_EQ(ecdsa_parts_to_der(r, s), from_hex("30080203008001020105"));
}

}  // namespace

namespace {

using namespace foundation;

// Truncations and byte flips of real encodings give errors, never a crash or a read past the end.
TEST(PublicKey, DamagedEncodingsAreRefusedCleanly) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const char* name : {"p256.spki.der", "p384.spki.der", "rsa2048.spki.der"}) {
    const Bytes der = read_test_file(name);
    for (std::size_t n = 0; n < der.size(); ++n) {
      EXPECT_FALSE(public_key_from_spki_der(ByteView(der).first(n))) << name << " cut at " << n;
    }
    for (int i = 0; i < 2000; ++i) {
      Bytes damaged = der;
      damaged[next() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
      (void)public_key_from_spki_der(damaged);
      (void)public_key_from_raw(damaged);
      (void)signature_from_fixed(damaged);
    }
  }
  EXPECT_EQ(public_key_spec(PqcPublicKey{SigningAlgorithm::MlDsa44, Bytes(1312, 1)}).error().variant(),
            PublicKeyError::Variant::UnsupportedKeyType);
}

}  // namespace
