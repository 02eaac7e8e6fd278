// The credential store's error kind: display texts and diagnostic renderings of every variant.

#include <gtest/gtest.h>

#include "qnl_credstore/error.hpp"

namespace qnl_credstore {
namespace {

using V = CredentialStoreError::Variant;
using qv_ai_domain::credstore::KeyUsage;

TEST(CredentialStoreError, DisplayAndDiagnosticOfEveryVariant) {
  struct Case {
    CredentialStoreError error;
    std::string text;
    std::string debug;
  };
  const Case cases[] = {
      {CredentialStoreError(V::NotFound), "credential not found", "NotFound"},
      {CredentialStoreError(V::InvalidState, "x"), "invalid state: x", R"(InvalidState("x"))"},
      {CredentialStoreError::version_conflict(3, 4), "version conflict: expected 3, found 4",
       "VersionConflict { expected: 3, actual: 4 }"},
      {CredentialStoreError(V::KeyMismatch), "key mismatch between certificate and provider", "KeyMismatch"},
      {CredentialStoreError::no_active_key(KeyUsage::unit(KeyUsage::Authentication)),
       "no active key found for usage: Authentication", "NoActiveKey(Authentication)"},
      {CredentialStoreError::no_active_key(KeyUsage::unit(KeyUsage::AcmeAccount)),
       "no active key found for usage: AcmeAccount", "NoActiveKey(AcmeAccount)"},
      {CredentialStoreError::no_active_key(KeyUsage::custom("tls")), R"(no active key found for usage: Custom("tls"))",
       R"(NoActiveKey(Custom("tls")))"},
      {CredentialStoreError(V::Storage, "disk"), "storage error: disk", R"(Storage("disk"))"},
      {CredentialStoreError(V::Serialization, "s"), "serialization error: s", R"(Serialization("s"))"},
      {CredentialStoreError(V::Deserialization, "d"), "deserialization error: d", R"(Deserialization("d"))"},
      {CredentialStoreError(V::KeyProvider, "k"), "key provider error: k", R"(KeyProvider("k"))"},
      {CredentialStoreError(V::DigestProvider, "g"), "digest provider error: g", R"(DigestProvider("g"))"},
      {CredentialStoreError(V::CertificateInvalid, "c"), "invalid certificate: c", R"(CertificateInvalid("c"))"},
      {CredentialStoreError(V::CertificateParse, "p"), "certificate parse error: p", R"(CertificateParse("p"))"},
      {CredentialStoreError(V::NoEvidenceReference), "no evidence reference", "NoEvidenceReference"},
      {CredentialStoreError(V::NoAttestationReference), "no attestation reference", "NoAttestationReference"},
      {CredentialStoreError(V::EvidenceIntegrityFailure), "evidence integrity check failed",
       "EvidenceIntegrityFailure"},
      {CredentialStoreError(V::AttestationIntegrityFailure), "attestation integrity check failed",
       "AttestationIntegrityFailure"},
      {CredentialStoreError(V::CertificateIntegrityFailure), "certificate integrity check failed",
       "CertificateIntegrityFailure"},
      {CredentialStoreError(V::IndexRebuildFailure, "i"), "index rebuild failed: i", R"(IndexRebuildFailure("i"))"},
      {CredentialStoreError(V::TransactionNotSupported), "transactions not supported by storage backend",
       "TransactionNotSupported"},
      {CredentialStoreError(V::Internal, "say \"hi\""), "internal error: say \"hi\"",
       R"(Internal("say \"hi\""))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
    EXPECT_EQ(c.error.debug_string(), c.debug) << c.text;
  }
}

TEST(CredentialStoreError, PrettyRenderingPutsFieldsOnLines) {
  EXPECT_EQ(CredentialStoreError::version_conflict(1, 2).debug_string(true),
            "VersionConflict {\n    expected: 1,\n    actual: 2,\n}");
  EXPECT_EQ(CredentialStoreError(V::Storage, "x").debug_string(true), "Storage(\n    \"x\",\n)");
}

TEST(CredentialStoreError, TravelsInsideAGeneralError) {
  auto e = to_error(CredentialStoreError::version_conflict(1, 2)).context("activate device credential");
  EXPECT_EQ(e.alternate(), "activate device credential: version conflict: expected 1, found 2");
  const auto* found = find_version_conflict(e);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->actual(), 2u);
  EXPECT_EQ(find_version_conflict(to_error(CredentialStoreError(V::NotFound))), nullptr);
  EXPECT_EQ(find_version_conflict(qnl_error::Error("other")), nullptr);
}

}  // namespace
}  // namespace qnl_credstore
