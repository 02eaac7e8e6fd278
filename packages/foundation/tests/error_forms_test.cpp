// The diagnostic forms of the key-provider, crypto, public-key, certificate, signature and key-id
// error kinds: every variant in its one-line form, and the expanded form wherever it differs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto_error.hpp"
#include "foundation/key_id.hpp"
#include "foundation/key_options.hpp"
#include "foundation/key_provider_error.hpp"

namespace {

using namespace foundation;

struct Row {
  std::string one_line;
  std::string expanded;
};

// Each row: the two forms of one error value. The expanded form is given for one row of each
// payload shape (the others expand by the same rule); every one-line form is given.
void check(const std::vector<std::pair<Row, Row>>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [actual, expected] = rows[i];
    EXPECT_EQ(actual.one_line, expected.one_line);
    if (!expected.expanded.empty()) {
      EXPECT_EQ(actual.expanded, expected.expanded);
    }
  }
}

template <class E>
Row forms(const E& e) {
  return {e.debug_string(), e.debug_string(true)};
}

const KeyUsagePolicy kPin = KeyUsagePolicy::with_pin(FactorSource::Internal);

TEST(ErrorForms, KeyProviderError) {
  using E = KeyProviderError;
  check({
      {forms(E::internal(qnl_error::Error("disk").context("store"))),
       {"Internal(store\n\nCaused by:\n    disk)",
        "Internal(\n    Error {\n        context: \"store\",\n        source: \"disk\",\n    },\n)"}},
      {forms(E::key_not_found("k1")), {R"(KeyNotFound(KeyId("k1")))", "KeyNotFound(\n    KeyId(\n        \"k1\",\n    ),\n)"}},
      {forms(E::unsupported_key_type(KeyType::EccP256)), {"UnsupportedKeyType(EccP256)", "UnsupportedKeyType(\n    EccP256,\n)"}},
      {forms(E::unsupported_usage_policy(kPin)),
       {"UnsupportedUsagePolicy(Pin { pin: Internal })", "UnsupportedUsagePolicy(\n    Pin {\n        pin: Internal,\n    },\n)"}},
      {forms(E::unsupported_provider("piv")), {R"(UnsupportedProvider("piv"))", "UnsupportedProvider(\n    \"piv\",\n)"}},
      {forms(E::unsupported_extension("x")), {R"(UnsupportedExtension("x"))", ""}},
      {forms(E::policy_violation("p")), {R"(PolicyViolation("p"))", ""}},
      {forms(E::resource_busy("b")), {R"(ResourceBusy("b"))", ""}},
      {forms(E::invalid_argument("a")), {R"(InvalidArgument("a"))", ""}},
      {forms(E::attestation_failure("q")), {R"(AttestationFailure("q"))", ""}},
      {forms(E::extension_failure("com.x", "boom")),
       {R"(ExtensionFailure { id: "com.x", error: "boom" })",
        "ExtensionFailure {\n    id: \"com.x\",\n    error: \"boom\",\n}"}},
      {forms(E::signing_failure("s")), {R"(SigningFailure("s"))", ""}},
  });
}

TEST(ErrorForms, KeyProviderV1Error) {
  using E = KeyProviderV1Error;
  check({
      {forms(E::internal("boom")), {"Internal(boom)", "Internal(\n    \"boom\",\n)"}},
      {forms(E::key_not_found("tpm://k")), {R"(KeyNotFound(KeyId("tpm://k")))", ""}},
      {forms(E::unsupported_key_type(KeyType::Rsa2048)), {"UnsupportedKeyType(Rsa2048)", ""}},
      {forms(E::unsupported_attestation_capability(AttestationCapability::Attested)),
       {"UnsupportedAttestationCapability(Attested)", ""}},
      {forms(E::unsupported_key_usage(kPin)),
       {"UnsupportedKeyUsage(Pin { pin: Internal })", "UnsupportedKeyUsage(\n    Pin {\n        pin: Internal,\n    },\n)"}},
      {forms(E::unsupported_key_usage_secret()), {"UnsupportedKeyUsageSecret", ""}},
      {forms(E::unsupported_location(KeyLocation::Platform)), {"UnsupportedLocation(Platform)", ""}},
      {forms(E::unsupported_provider("x")), {R"(UnsupportedProvider("x"))", ""}},
      {forms(E::unsupported_operation()), {"UnsupportedOperation", "UnsupportedOperation"}},
      {forms(E::unsupported_algorithm("rsa")), {R"(UnsupportedAlgorithm("rsa"))", ""}},
      {forms(E::unsupported_certificate_type(CertificateFormat::Der)), {"UnsupportedCertificateType(Der)", ""}},
      {forms(E::unsupported_key_export(Exportability::Exportable)), {"UnsupportedKeyExport(Exportable)", ""}},
      {forms(E::device_error(qnl_error::Error("gone"))), {"DeviceError(gone)", ""}},
      {forms(E::unsupported_provider_data(std::nullopt)), {"UnsupportedProviderData(None)", "UnsupportedProviderData(\n    None,\n)"}},
      {forms(E::unsupported_extension("e")), {R"(UnsupportedExtension("e"))", ""}},
      {forms(E::extension_failed("id", "err")), {R"(ExtensionFailed { id: "id", error: "err" })", ""}},
      {forms(E::certificate_encoding(CertificateError::unsupported_pem_guard("X"))),
       {R"(CertificateEncoding(PemGuard("X")))", "CertificateEncoding(\n    PemGuard(\n        \"X\",\n    ),\n)"}},
      {forms(E::der(DerError{"bad"})), {R"(Der("bad"))", ""}},
  });
}

TEST(ErrorForms, KeyProviderV1ErrorHidesProviderSecrets) {
  ProviderData data;
  data.piv.management_key = SecretBytes(std::string_view("\xAB\xCD\xEF"));
  auto e = KeyProviderV1Error::unsupported_provider_data(data);
  for (const auto& form : {e.debug_string(), e.debug_string(true), to_string(e)}) {
    EXPECT_NE(form.find("***SECRET***"), std::string::npos) << form;
    EXPECT_EQ(form.find("171"), std::string::npos) << form;
    EXPECT_EQ(form.find("AB"), std::string::npos) << form;
    EXPECT_EQ(form.find("ab"), std::string::npos) << form;
  }
  EXPECT_NE(e.debug_string(true).find("\n        PivData("), std::string::npos) << e.debug_string(true);
}

TEST(ErrorForms, CryptoError) {
  using E = CryptoError;
  const auto k = ProviderKind::Signer;
  check({
      {forms(E::internal(k, "boom")), {"Internal(Signer, boom)", "Internal(\n    Signer,\n    \"boom\",\n)"}},
      {forms(E::key_not_found(k, "k1")), {R"(KeyNotFound(Signer, KeyId("k1")))", ""}},
      {forms(E::key_exists(k, "k1")), {R"(KeyExists(Signer, KeyId("k1")))", ""}},
      {forms(E::resource_busy(k)), {"ResourceBusy(Signer)", "ResourceBusy(\n    Signer,\n)"}},
      {forms(E::unsupported_key(k, "m")), {"UnsupportedKey(Signer, m)", ""}},
      {forms(E::unsupported_factor(k)), {"UnsupportedFactor(Signer)", ""}},
      {forms(E::unsupported_attestation(k)), {"UnsupportedAttestation(Signer)", ""}},
      {forms(E::unsupported_digest(k, DigestAlgorithm::Sha384)), {"UnsupportedDigest(Signer, Sha384)", ""}},
      {forms(E::unsupported_signature(k, "m")), {"UnsupportedSignature(Signer, m)", ""}},
      {forms(E::unsupported_provenance(k)), {"UnsupportedProvenance(Signer)", ""}},
      {forms(E::unimplemented(k)), {"Unimplemented(Signer)", ""}},
      {forms(E::unsupported_config(k)), {"UnsupportedConfig(Signer)", ""}},
      {forms(E::verification_failed(k, "m")), {"SignatureVerificationFailed(Signer, m)", ""}},
      {forms(E::authentication_failed(k)), {"AuthenticationFailed(Signer)", ""}},
      {forms(E::random(qnl_error::Error("no entropy"))), {"Random(no entropy)", "Random(\n    \"no entropy\",\n)"}},
  });
}

TEST(ErrorForms, PublicKeyError) {
  using E = PublicKeyError;
  using V = E::Variant;
  check({
      {forms(E::asn1(DerError{"short"})), {R"(Asn1("short"))", "Asn1(\n    \"short\",\n)"}},
      {forms(E::with_text(V::Pem, "p")), {R"(Pem("p"))", ""}},
      {forms(E::with_text(V::Json, "j")), {R"(Json("j"))", ""}},
      {forms(E::with_text(V::Cbor, "c")), {R"(Cbor("c"))", ""}},
      {forms(E::with_text(V::Base64Decode, "b")), {R"(Base64Decode("b"))", ""}},
      {forms(E::unsupported_key_type()), {"UnsupportedKeyType", ""}},
      {forms(E::with_text(V::UnexpectedPemTag, "CERTIFICATE")), {R"(UnexpectedPemTag("CERTIFICATE"))", ""}},
      {forms(E::unsupported_curve()), {"UnsupportedCurve", ""}},
      {forms(E::bad_key_size(31)), {"BadKeySize(31)", "BadKeySize(\n    31,\n)"}},
      {forms(E::compression_unsupported()), {"KeyCompressionUnsupported", ""}},
      {forms(E::simple(V::MalformedJwk)), {"MalformedJwk", ""}},
      {forms(E::simple(V::MalformedCoseKey)), {"MalformedCoseKey", ""}},
      {forms(E::with_text(V::Internal, "i")), {R"(Internal("i"))", ""}},
      {forms(E::malformed_encoding()), {"MalformedEncoding", ""}},
      {forms(E::provider(CryptoError::resource_busy(ProviderKind::Verifier))),
       {"Provider(ResourceBusy(Verifier))", "Provider(\n    ResourceBusy(\n        Verifier,\n    ),\n)"}},
  });
}

TEST(ErrorForms, CertificateSignatureAndKeyIdErrors) {
  check({
      {forms(CertificateError::pem_block()), {"Pem", ""}},
      {forms(CertificateError::unsupported_pem_guard("X509 CRL")), {R"(PemGuard("X509 CRL"))", ""}},
      {forms(CertificateError::bad_hex("odd length")), {R"(Hex("odd length"))", ""}},
      {forms(CertificateError::der("truncated")), {R"(DecodeX509("truncated"))", ""}},
      {forms(CertificateError::public_key(PublicKeyError::unsupported_curve())),
       {"PublicKey(UnsupportedCurve)", "PublicKey(\n    UnsupportedCurve,\n)"}},
      {forms(SignatureError::asn1(DerError{"bad tag"})), {R"(Asn1("bad tag"))", ""}},
      {forms(SignatureError::malformed()), {"MalformedSignature", "MalformedSignature"}},
      {forms(KeyIdError{KeyIdError::Variant::UrlParse, "empty host"}), {R"(Parse("empty host"))", "Parse(\n    \"empty host\",\n)"}},
      {forms(KeyIdError{KeyIdError::Variant::MissingScheme, {}}), {"MissingScheme", ""}},
      {forms(KeyIdError{KeyIdError::Variant::InvalidScheme, {}}), {"InvalidScheme", ""}},
      {forms(KeyIdError{KeyIdError::Variant::EmptyOpaque, {}}), {"EmptyOpaque", ""}},
  });
}

// A payload that itself spans lines keeps its indentation inside the enclosing form.
TEST(ErrorForms, NestedPayloadsIndentWithTheirDepth) {
  auto inner = PublicKeyError::provider(CryptoError::internal(ProviderKind::Verifier, "x"));
  auto cert = CertificateError::public_key(inner);
  auto e = KeyProviderV1Error::certificate_encoding(cert);
  EXPECT_EQ(e.debug_string(), R"(CertificateEncoding(PublicKey(Provider(Internal(Verifier, x)))))");
  EXPECT_EQ(e.debug_string(true),
            "CertificateEncoding(\n"
            "    PublicKey(\n"
            "        Provider(\n"
            "            Internal(\n"
            "                Verifier,\n"
            "                \"x\",\n"
            "            ),\n"
            "        ),\n"
            "    ),\n"
            ")");
}

}  // namespace
