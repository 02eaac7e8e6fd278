// Attribute builders and the readers of what a CA sends, over hand-made DER.

#include <gtest/gtest.h>

#include "foundation/public_key.hpp"
#include "qnl_scep/cms.hpp"
#include "qnl_scep/message.hpp"
#include "qnl_scep/readers.hpp"
#include "qnl_scep/vocabulary.hpp"

namespace {

using foundation::Bytes;
using namespace qnl_scep;

Bytes rsa_spki(std::size_t bits, Bytes exponent = {1, 0, 1}) {
  Bytes modulus(bits / 8, 0);
  modulus[0] = 0x80;
  modulus.back() = 1;
  const Bytes key = foundation::der_sequence({foundation::der_unsigned_integer(modulus),
                                              foundation::der_unsigned_integer(exponent)});
  return foundation::der_sequence(
      {foundation::der_sequence({oid_der(oid::kRsaEncryption), foundation::der_null()}), foundation::der_bit_string(key)});
}

TEST(ScepReaders, CaRsaKeySizes) {
  foundation::EccPublicKey ec{foundation::EccCurve::P256, Bytes(32, 1), Bytes(32, 2)};
  struct Case {
    const char* name;
    Bytes spki;
    bool ok;
  };
  const Case cases[] = {
      {"1024 bits", rsa_spki(1024), false},
      {"2048 bits", rsa_spki(2048), true},
      {"8192 bits", rsa_spki(8192), true},
      {"16384 bits", rsa_spki(16384), false},
      {"EC key", foundation::public_key_to_spki_der(ec), false},
  };
  for (const auto& c : cases) {
    Certificate ca;
    ca.spki = c.spki;
    auto key = ca_rsa_public_key(ca);
    EXPECT_EQ(key.has_value(), c.ok) << c.name;
    if (key) {
      EXPECT_EQ(key->exponent, 65537u) << c.name;
      EXPECT_EQ(key->modulus.size() * 8, c.spki.size() < 400 ? 2048u : 8192u) << c.name;
    } else {
      EXPECT_TRUE(to_string(key.error()).starts_with("CA certificate parse error: CA RSA public key parse (is it RSA?): "))
          << to_string(key.error());
    }
  }
}

TEST(ScepReaders, ContentCipherAndIv) {
  EXPECT_EQ(*content_encryption_cipher(oid::kAes128Cbc), ContentCipher::Aes128Cbc);
  EXPECT_EQ(*content_encryption_cipher(oid::kAes256Cbc), ContentCipher::Aes256Cbc);
  const std::uint64_t aes192[] = {2, 16, 840, 1, 101, 3, 4, 1, 22};
  const std::uint64_t des3[] = {1, 2, 840, 113549, 3, 7};
  EXPECT_EQ(to_string(content_encryption_cipher(aes192).error()),
            "Unexpected SCEP response: unsupported content encryption algorithm: 2.16.840.1.101.3.4.1.22");
  EXPECT_EQ(to_string(content_encryption_cipher(des3).error()),
            "Unexpected SCEP response: unsupported content encryption algorithm: 1.2.840.113549.3.7");

  AlgorithmIdentifier alg{{2, 16, 840, 1, 101, 3, 4, 1, 42}, std::nullopt};
  EXPECT_EQ(to_string(aes_cbc_iv(alg).error()), "Unexpected SCEP response: AES-CBC AlgorithmIdentifier has no parameters");
  alg.parameters = foundation::der_octet_string(Bytes(8, 7));
  EXPECT_EQ(to_string(aes_cbc_iv(alg).error()), "Unexpected SCEP response: AES-CBC IV must be 16 bytes, got 8");
  alg.parameters = foundation::der_null();
  EXPECT_TRUE(to_string(aes_cbc_iv(alg).error()).starts_with("Unexpected SCEP response: IV decode: "));
  alg.parameters = foundation::der_octet_string(Bytes(16, 7));
  EXPECT_EQ(*aes_cbc_iv(alg), Bytes(16, 7));
}

Bytes signed_data(std::optional<std::vector<Bytes>> certs) {
  const std::uint8_t one[] = {1};
  Bytes body = foundation::der_unsigned_integer(one);
  Bytes empty_set = *foundation::der_set_of(std::span<const Bytes>());
  const Bytes encap = foundation::der_sequence({oid_der(oid::kData)});
  std::vector<Bytes> parts{body, empty_set, encap};
  if (certs) parts.push_back(*foundation::der_set_of(*certs, foundation::der_tag::context(0)));
  parts.push_back(empty_set);
  return foundation::der_sequence_of(parts);
}

TEST(ScepReaders, CertificateOfADegeneratePkcs7) {
  const Bytes cert_a = foundation::der_sequence({foundation::der_octet_string(Bytes{2})});
  const Bytes cert_b = foundation::der_sequence({foundation::der_octet_string(Bytes{1, 1})});
  const Bytes bare = signed_data(std::vector<Bytes>{cert_b, cert_a});
  // The member whose encoding sorts lowest comes first.
  EXPECT_EQ(*certificate_from_degenerate_pkcs7(bare), cert_a);
  // Any ContentInfo type is read as SignedData.
  EXPECT_EQ(*certificate_from_degenerate_pkcs7(*wrap_content_info(oid::kData, bare)), cert_a);

  struct Case {
    const char* name;
    Bytes der;
    const char* error;
  };
  const Case cases[] = {
      {"no certificates field", signed_data(std::nullopt), "degenerate PKCS#7 has no certificates field"},
      {"empty certificates field", signed_data(std::vector<Bytes>{}), "degenerate PKCS#7 certificates field is empty"},
      {"ContentInfo around something else", *wrap_content_info(oid::kSignedData, foundation::der_null()),
       "inner SignedData decode: "},
      {"not DER at all", Bytes{0x01, 0x02}, "SignedData decode: "},
  };
  for (const auto& c : cases) {
    auto r = certificate_from_degenerate_pkcs7(c.der);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(to_string(r.error()).starts_with(std::string("Unexpected SCEP response: ") + c.error))
        << c.name << ": " << to_string(r.error());
  }
}

TEST(ScepAttributes, PrintableStringValues) {
  const std::pair<std::string, bool> cases[] = {
      {"19", true},
      {std::string(64, 'a') , true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"a_b", false},
      {"user@example", false},
      {"x*y", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [text, ok] : cases) {
    auto a = printable_string_attribute(oid::kTransactionId, text);
    EXPECT_EQ(a.has_value(), ok) << text;
    if (!a) {
      EXPECT_TRUE(to_string(a.error()).starts_with("CMS message build failed: PrintableString '" + text + "': "))
          << to_string(a.error());
    }
  }
  // Attribute { type, SET { PrintableString "19" } }.
  EXPECT_EQ(lower_hex(*printable_string_attribute(oid::kMessageType, "19")),
            "3012060a6086480186f845010902310413023139");
}

TEST(ScepAttributes, MessageDigestOfEmptyContent) {
  auto a = message_digest_attribute({});
  ASSERT_TRUE(a);
  auto attr = decode_attribute(*a);
  ASSERT_TRUE(attr);
  EXPECT_TRUE(oid_equals(attr->type, oid::kMessageDigest));
  ASSERT_EQ(attr->values.size(), 1u);
  EXPECT_EQ(lower_hex(attr->values[0]),
            "0420e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ScepVocabulary, TransactionIdIsLowerCaseSha256) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
