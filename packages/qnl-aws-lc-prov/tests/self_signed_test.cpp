#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "foundation/certificate.hpp"
#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/rsa.hpp"
#include "qnl_aws_lc_prov/self_signed.hpp"

namespace {

using namespace qnl_aws_lc_prov;
using crypto_test::ScratchDir;
using foundation::Bytes;

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(CertificatePem, LayoutAndLineEndings) {
  auto one = foundation::certificate_to_pem(Bytes(48, 0xAB));
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 3);
  auto two = foundation::certificate_to_pem(Bytes(49, 0xAB));
  auto second_line_end = two.find('\n', two.find('\n') + 1);
  EXPECT_EQ(second_line_end - two.find('\n') - 1, 64u);
  EXPECT_NE(two.find("\nqw==\n-----END CERTIFICATE-----\n"), std::string::npos) << two;
  EXPECT_EQ(two.find('\r'), std::string::npos);
  auto crlf = foundation::certificate_to_pem(Bytes(1, 0), foundation::LineEnding::CrLf);
  EXPECT_EQ(crlf, "-----BEGIN CERTIFICATE-----\r\nAA==\r\n-----END CERTIFICATE-----\r\n");
}

TEST(SelfSigned, ContentMatchesAndIsStable) {
  ScratchDir dir;
  auto key = rsa_generate_key_pair(2048);
  ASSERT_TRUE(key);
  auto a = self_signed_certificate_from_pkcs8(key->private_key_pkcs8.clone());
  auto b = self_signed_certificate_from_pkcs8(key->private_key_pkcs8.clone());
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);  // PKCS#1 v1.5 is deterministic

  crypto_test::write_file(dir / "c.der", *a);
  auto text = capture("openssl x509 -inform DER -in " + dir / "c.der" + " -noout -text");
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Not Before: Jan  1 00:00:00 1975 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Not After : Jan  1 00:00:00 4096 GMT"), std::string::npos) << text;
  EXPECT_EQ(text.find("X509v3 extensions"), std::string::npos);
  auto subject = capture("openssl x509 -inform DER -in " + dir / "c.der" + " -noout -subject -issuer -nameopt RFC2253");
  EXPECT_EQ(subject, "subject=CN=tarnu self-signed cert\nissuer=CN=tarnu self-signed cert\n");
  // The times are UTCTime then GeneralizedTime, the name a UTF8String.
  auto asn1 = capture("openssl asn1parse -inform DER -in " + dir / "c.der");
  EXPECT_NE(asn1.find("UTCTIME           :750101000000Z"), std::string::npos) << asn1;
  EXPECT_NE(asn1.find("GENERALIZEDTIME   :40960101000000Z"), std::string::npos);
  EXPECT_NE(asn1.find("UTF8STRING        :tarnu self-signed cert"), std::string::npos);
  // Self-signature.
  crypto_test::write_file(dir / "c.pem", [&] {
    auto pem = foundation::certificate_to_pem(*a);
    return Bytes(pem.begin(), pem.end());
  }());
  EXPECT_TRUE(crypto_test::run("openssl verify -check_ss_sig -partial_chain -CAfile " + dir / "c.pem" + " " + dir / "c.pem"));
  // Serial: SHA-256 over the RSAPublicKey, 20 bytes, top bit cleared.
  auto rsapub = capture("openssl x509 -inform DER -in " + dir / "c.der" + " -noout -pubkey | openssl rsa -pubin -RSAPublicKey_out -outform DER -out " + dir / "rsa.der");
  auto rsa = crypto_test::read_file(dir / "rsa.der");
  ASSERT_FALSE(rsa.empty());
  unsigned char digest[32];
  SHA256(rsa.data(), rsa.size(), digest);
  digest[0] &= 0x7F;
  std::string hex;
  char h[3];
  bool leading = true;
  for (int i = 0; i < 20; ++i) {
    if (leading && digest[i] == 0) continue;
    leading = false;
    std::snprintf(h, sizeof h, "%02X", digest[i]);
    hex += h;
  }
  auto serial = capture("openssl x509 -inform DER -in " + dir / "c.der" + " -noout -serial");
  EXPECT_EQ(serial, "serial=" + hex + "\n");
}

TEST(SelfSigned, RefusesEcKeys) {
  ScratchDir dir;
  ASSERT_TRUE(crypto_test::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out " +
                               dir / "ec.der"));
  auto r = self_signed_certificate_from_pkcs8(foundation::SecretBytes(crypto_test::read_file(dir / "ec.der")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to load the RSA key pair from PKCS#8: ")) << r.error();
}

}  // namespace
