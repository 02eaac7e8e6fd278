// Certificate requests for provider-held keys, read back by `openssl req -verify -text`: curves
// and signature algorithms, subject rules, subject alternative names and their criticality; and
// the refusals, each before anything is signed.

#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_acme/csr.hpp"
#include "support.hpp"

namespace {

using namespace acme_key_test;
using brevane::Identifier;
using foundation::KeyProviderError;
using foundation::KeyType;

Identifier ip(std::string_view text) { return Identifier::ip(*qnl_net::parse_ip_text(text)); }

class CsrTest : public ::testing::Test {
 protected:
  // The request for a new key of `type`, as openssl shows it (the request must verify).
  std::string request_text(KeyType type, const std::string& subject, std::vector<Identifier> ids) {
    const auto info = keys.create(type);
    auto der = await(qnl_acme::generate_csr(keys.provider, info.key_id, subject, std::move(ids)));
    if (!der) {
      ADD_FAILURE() << to_string(der.error());
      return {};
    }
    const std::string text = openssl_req_text(keys.dir.path(), *der);
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    return text;
  }
  SoftwareKeys keys;
};

TEST_F(CsrTest, CurvesAndSignatureAlgorithms) {
  const std::string p256 = request_text(KeyType::EccP256, "CN=dev.example", {Identifier::dns("dev.example")});
  EXPECT_NE(p256.find("Subject: CN = dev.example\n"), std::string::npos) << p256;
  EXPECT_NE(p256.find("ASN1 OID: prime256v1"), std::string::npos) << p256;
  EXPECT_NE(p256.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << p256;
  EXPECT_NE(p256.find("X509v3 Subject Alternative Name: \n                    DNS:dev.example\n"), std::string::npos)
      << p256;
  EXPECT_EQ(p256.find("critical"), std::string::npos) << p256;

  const std::string p384 = request_text(KeyType::EccP384, "CN=dev.example", {Identifier::dns("dev.example")});
  EXPECT_NE(p384.find("ASN1 OID: secp384r1"), std::string::npos) << p384;
  EXPECT_NE(p384.find("Signature Algorithm: ecdsa-with-SHA384"), std::string::npos) << p384;
}

TEST_F(CsrTest, SubjectAndNames) {
  // A type given twice: first place, last value.
  const std::string twice = request_text(KeyType::EccP256, "CN=a,O=Corp,cn=b", {Identifier::dns("a.example")});
  EXPECT_NE(twice.find("Subject: CN = b, O = Corp\n"), std::string::npos) << twice;

  // Empty subject: the names extension is critical.
  const std::string empty = request_text(KeyType::EccP256, "", {Identifier::dns("a.example"), ip("192.0.2.7"),
                                                               ip("2001:db8::1"), Identifier::dns("b.example")});
  EXPECT_NE(empty.find("X509v3 Subject Alternative Name: critical\n                    DNS:a.example, "
                       "IP Address:192.0.2.7, IP Address:2001:DB8:0:0:0:0:0:1, DNS:b.example\n"),
            std::string::npos)
      << empty;

  // No identifiers: no extension request at all, the attributes are empty.
  const auto info = keys.create(KeyType::EccP256);
  auto der = await(qnl_acme::generate_csr(keys.provider, info.key_id, "CN=device", {}));
  ASSERT_TRUE(der) << to_string(der.error());
  foundation::DerReader request(*der);
  auto request_info = request.read_sequence()->read_sequence();
  ASSERT_TRUE(request_info);
  for (int skipped = 0; skipped < 3; ++skipped) ASSERT_TRUE(request_info->read_any());  // version, subject, key
  auto attributes = request_info->read(foundation::der_tag::context(0));
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(attributes->empty());
  EXPECT_TRUE(request_info->empty());
}

TEST_F(CsrTest, RefusalsSignNothing) {
  const auto ec = keys.create(KeyType::EccP256);
  const auto rsa = keys.create(KeyType::Rsa2048);
  std::string missing = ec.key_id;  // well formed, never created
  missing.back() = missing.back() == '0' ? '1' : '0';
  struct Row {
    const char* name;
    std::string key_id;
    std::string subject;
    std::vector<Identifier> ids;
    std::string text;  // the whole message, or its beginning when it ends with "..."
  };
  const Row rows[] = {
      {"RSA key before an invalid subject", rsa.key_id, "CN=a+O=b", {Identifier::dns("a.example")},
       "CSR generation failed: CSR generation requires an EC key (P-256 or P-384)"},
      {"unknown key", missing, "CN=a", {}, "CSR generation failed: key not found: " + missing},
      {"multi-valued RDN", ec.key_id, "CN=a+O=b", {}, "CSR generation failed: invalid subject DN 'CN=a+O=b': ..."},
      {"non-ASCII name", ec.key_id, "CN=a", {Identifier::dns("a.example"), Identifier::dns("m\xc3\xbcller.example")},
       "CSR generation failed: invalid DNS SAN 'm\xc3\xbcller.example': ..."},
      {"permanent identifier", ec.key_id, "CN=a", {Identifier::dns("a.example"), Identifier::permanent_identifier("x")},
       "CSR generation failed: identifier type permanent-identifier cannot be a subject alternative name"},
      {"hardware module", ec.key_id, "CN=a", {Identifier::hardware_module("x")},
       "CSR generation failed: identifier type hardware-module cannot be a subject alternative name"},
  };
  auto provider = std::make_shared<ForwardingProvider>(keys.provider);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto der = await(qnl_acme::generate_csr(provider, row.key_id, row.subject, row.ids));
    ASSERT_FALSE(der);
    EXPECT_EQ(der.error().variant(), qnl_acme::AcmeEnrollmentError::Variant::CsrGeneration);
    const std::string text = to_string(der.error());
    if (row.text.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(row.text.substr(0, row.text.size() - 3))) << text;
      EXPECT_GT(text.size(), row.text.size() - 3) << text;
    } else {
      EXPECT_EQ(text, row.text);
    }
  }
  EXPECT_EQ(provider->sign_calls.load(), 0);

  provider->key_answer = [] {
    return KeyProviderResult<foundation::KeyInfo>(std::unexpected(KeyProviderError::resource_busy("try later")));
  };
  auto busy = await(qnl_acme::generate_csr(provider, ec.key_id, "CN=a", {}));
  ASSERT_FALSE(busy);
  EXPECT_EQ(to_string(busy.error()), "CSR generation failed: key properties unavailable: resource busy: try later");
}

TEST_F(CsrTest, ProviderSigningFailureIsLoggedWithItsText) {
  proxy_utils::LogCapture::install("qnl_acme=debug");
  proxy_utils::LogCapture::clear();
  const auto ec = keys.create(KeyType::EccP256);
  auto provider = std::make_shared<ForwardingProvider>(keys.provider);
  provider->sign_answer = [] {
    return KeyProviderResult<foundation::Signature>(std::unexpected(KeyProviderError::signing_failure("card removed")));
  };
  auto der = await(qnl_acme::generate_csr(provider, ec.key_id, "CN=a", {Identifier::dns("a.example")}));
  ASSERT_FALSE(der);
  EXPECT_EQ(to_string(der.error()), "CSR generation failed: the key provider could not sign the request");
  EXPECT_EQ(proxy_utils::LogCapture::lines("qnl_acme::csr"),
            std::vector<std::string>{"ERROR qnl_acme::csr: Provider signing failed during CSR generation "
                                     "error=signing failure: card removed key_id=" + ec.key_id});

  // The provider recovers: the next request is signed.
  provider->sign_answer = nullptr;
  auto again = await(qnl_acme::generate_csr(provider, ec.key_id, "CN=a", {Identifier::dns("a.example")}));
  ASSERT_TRUE(again) << to_string(again.error());
}

}  // namespace
