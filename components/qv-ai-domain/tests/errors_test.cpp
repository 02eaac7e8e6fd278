#include <gtest/gtest.h>

#include "qnl_wire/error.hpp"
#include "qv_ai_domain/crypto_errors.hpp"
#include "qv_ai_domain/diagnostic.hpp"
#include "qv_ai_domain/errors.hpp"

using namespace qv_ai_domain;
using foundation::KeyUsagePolicy;
using FS = foundation::FactorSource;

namespace {

struct Row {
  std::string display;
  std::string diagnostic;
  std::string want_display;
  std::string want_diagnostic;
};

template <class E>
Row row(const E& e, std::string display, std::string diagnostic) {
  return Row{to_string(e), e.debug_string(), std::move(display), std::move(diagnostic)};
}

qnl_error::Error chained() { return qnl_error::Error("root cause").context("outer"); }

TEST(ErrorKinds, EveryVariantDisplaysItsText) {
  using K2 = KeyProviderError;
  using K1 = KeyProviderV1Error;
  using J = JwtError;
  const std::vector<Row> rows = {
      // KeyProviderError
      row(K2::internal(qnl_error::Error("boom")), "internal error: boom", "Internal(boom)"),
      row(K2::key_not_found(KeyId{"aws-lc://key?v=1"}), "key not found: aws-lc://key?v=1",
          R"(KeyNotFound(KeyId("aws-lc://key?v=1")))"),
      row(K2::unsupported_key_type(foundation::KeyType::Rsa1024), "unsupported key type: Rsa1024",
          "UnsupportedKeyType(Rsa1024)"),
      row(K2::unsupported_usage_policy(KeyUsagePolicy::with_pin(FS::Internal)),
          "unsupported usage policy: Pin { pin: Internal }", "UnsupportedUsagePolicy(Pin { pin: Internal })"),
      row(K2::with_text(K2::Variant::UnsupportedProvider, "tpm"), "unsupported provider: tpm",
          R"(UnsupportedProvider("tpm"))"),
      row(K2::with_text(K2::Variant::UnsupportedExtension, "x"), "unsupported extension: x", R"(UnsupportedExtension("x"))"),
      row(K2::with_text(K2::Variant::PolicyViolation, "missing required PIN secret"),
          "policy violation: missing required PIN secret", R"(PolicyViolation("missing required PIN secret"))"),
      row(K2::with_text(K2::Variant::ResourceBusy, "b"), "resource busy: b", R"(ResourceBusy("b"))"),
      row(K2::with_text(K2::Variant::InvalidArgument, "a"), "invalid argument: a", R"(InvalidArgument("a"))"),
      row(K2::with_text(K2::Variant::AttestationFailure, "f"), "attestation failure: f", R"(AttestationFailure("f"))"),
      row(K2::extension_failure("x", "y"), "extension failure: x - y", R"(ExtensionFailure { id: "x", error: "y" })"),
      row(K2::with_text(K2::Variant::SigningFailure, "s"), "signing failure: s", R"(SigningFailure("s"))"),
      // KeyProviderV1Error
      row(K1::internal(chained()), "internal error: outer", "Internal(outer\n\nCaused by:\n    root cause)"),
      row(K1::key_not_found(KeyId{"k"}), "key not found: k", R"(KeyNotFound(KeyId("k")))"),
      row(K1::unsupported_key_type(foundation::KeyType::EccP384), "unsupported key type: EccP384",
          "UnsupportedKeyType(EccP384)"),
      row(K1::unsupported_attestation_capability(foundation::AttestationCapability::Unattested),
          "unsupported key attestation capability: Unattested", "UnsupportedAttestationCapability(Unattested)"),
      row(K1::unsupported_key_usage(KeyUsagePolicy::with_pin(FS::Internal)),
          "unsupported key usage: Pin { pin: Internal }", "UnsupportedKeyUsage(Pin { pin: Internal })"),
      row(K1::simple(K1::Variant::UnsupportedKeyUsageSecret), "unsupported usage secret", "UnsupportedKeyUsageSecret"),
      row(K1::unsupported_location(foundation::KeyLocation::Roaming), "unsupported key location: Roaming",
          "UnsupportedLocation(Roaming)"),
      row(K1::with_text(K1::Variant::UnsupportedProvider, "p"), "unsupported key provider: p",
          R"(UnsupportedProvider("p"))"),
      row(K1::simple(K1::Variant::UnsupportedOperation), "unsupported operation", "UnsupportedOperation"),
      row(K1::with_text(K1::Variant::UnsupportedAlgorithm, "rsa224"), "unsupported algorithm: rsa224",
          R"(UnsupportedAlgorithm("rsa224"))"),
      row(K1::unsupported_certificate_type(foundation::CertificateFormat::Der), "unsupported certificate type: Der",
          "UnsupportedCertificateType(Der)"),
      row(K1::unsupported_key_export(foundation::Exportability::NotExportable), "unsupported export type: NotExportable",
          "UnsupportedKeyExport(NotExportable)"),
      row(K1::device_error(qnl_error::Error("tpm gone")), "underlying device error: tpm gone", "DeviceError(tpm gone)"),
      row(K1::unsupported_provider_data(std::nullopt), "unsupported provider data: None",
          "UnsupportedProviderData(None)"),
      row(K1::unsupported_provider_data("[1, 2]"), "unsupported provider data: Some([1, 2])",
          "UnsupportedProviderData(Some([1, 2]))"),
      row(K1::with_text(K1::Variant::UnsupportedExtension, "e"), "unsupported extension request: e",
          R"(UnsupportedExtension("e"))"),
      row(K1::extension_failed("x", "y"), "extension failed: x - y", R"(ExtensionFailed { id: "x", error: "y" })"),
      row(K1::certificate_encoding(CertificateError::pem()), "certificate encoding errror: error decoding pem block",
          "CertificateEncoding(Pem)"),
      row(K1::der(foundation::DerError{"short"}), "der error: short", R"(Der("short"))"),
      // CertificateError
      row(CertificateError::pem_guard("PRIVATE KEY"), "unsupported pem guard: PRIVATE KEY",
          R"(PemGuard("PRIVATE KEY"))"),
      row(CertificateError::hex(qnl_error::Error("Odd number of digits")), "bad hex decoding: Odd number of digits",
          R"(Hex("Odd number of digits"))"),
      row(CertificateError::decode_x509(qnl_error::Error("bad tag")), "der decoding error: bad tag",
          R"(DecodeX509("bad tag"))"),
      row(CertificateError::public_key(foundation::PublicKeyError::unsupported_curve()),
          "error parsing public key: unsupported curve", "PublicKey(UnsupportedCurve)"),
      // JwtError
      row(J::with_error(J::Variant::Encoding, qnl_error::Error::from(qnl_wire::WireError{"bad"})),
          "JWT encoding error: bad", R"(Encoding("bad"))"),
      row(J::simple(J::Variant::NotJwt), "JWT decoding error: not a JWT", "NotJwt"),
      row(J::with_error(J::Variant::JsonDecoding, qnl_error::Error("EOF while parsing a value at line 1 column 0")),
          "JWT decoding error: EOF while parsing a value at line 1 column 0",
          R"(JsonDecoding("EOF while parsing a value at line 1 column 0"))"),
      row(J::with_error(J::Variant::Base64Decoding, qnl_error::Error("Invalid padding")),
          "JWT decoding error: Invalid padding", R"(Base64Decoding("Invalid padding"))"),
      row(J::simple(J::Variant::InvalidSignature), "JWT decoding error: invalid signature", "InvalidSignature"),
      row(J::simple(J::Variant::MalformedX5c), "Malformed x5c", "MalformedX5c"),
      row(J::with_error(J::Variant::X509, qnl_error::Error("expired")), "X509 error: expired", "X509(expired)"),
      row(J::public_key(foundation::PublicKeyError::bad_key_size(1000)), "Public key error: bad key size",
          "PublicKey(BadKeySize(1000))"),
      // KeyUriError, AlgorithmMappingError
      row(KeyUriError{KeyUriError::Variant::MissingScheme, {}}, "missing scheme (expected <scheme>://)", "MissingScheme"),
      row(KeyUriError{KeyUriError::Variant::InvalidScheme, {}}, "invalid scheme", "InvalidScheme"),
      row(KeyUriError{KeyUriError::Variant::EmptyOpaque, {}}, "empty opaque part after scheme", "EmptyOpaque"),
      row(KeyUriError{KeyUriError::Variant::Parse, "empty host"}, "url parse error: empty host", R"(Parse("empty host"))"),
      row(AlgorithmMappingError{AlgorithmMappingError::Variant::UnsupportedAlgorithm, "1.2.3", {}},
          "unsupported signing algorithm: 1.2.3", "UnsupportedAlgorithm(1.2.3)"),
      row(AlgorithmMappingError{AlgorithmMappingError::Variant::UnsupportedMapping, {},
                                foundation::SigningAlgorithm::EcdaaWithSha256},
          "unsupported signing algorithm mapping: ecdaa-sha256", "UnsupportedMapping(EcdaaWithSha256)"),
      // TpmDigestError, BuilderError, SseStreamError, ScanConfigFetchError
      row(TpmDigestError{TpmDigestError::Kind::ResourceBusy, qnl_error::Error("busy")},
          "TPM digest error (ResourceBusy): busy", "TpmDigestError { kind: ResourceBusy, source: busy }"),
      row(TpmDigestError{TpmDigestError::Kind::UnsupportedDigest, qnl_error::Error("sm3")},
          "TPM digest error (UnsupportedDigest): sm3", "TpmDigestError { kind: UnsupportedDigest, source: sm3 }"),
      row(TpmDigestError{TpmDigestError::Kind::Other, qnl_error::Error("x")}, "TPM digest error (Other): x",
          "TpmDigestError { kind: Other, source: x }"),
      row(BuilderError::uninitialized_field("f"), "`f` must be initialized", R"(UninitializedField("f"))"),
      row(BuilderError::validation("port out of range"), "port out of range", R"(ValidationError("port out of range"))"),
      row(SseStreamError{SseStreamError::Variant::Stream, qnl_error::Error("reset")}, R"(Stream("reset"))",
          R"(Stream("reset"))"),
      row(SseStreamError{SseStreamError::Variant::InvalidUtf8, {}}, "InvalidUtf8", "InvalidUtf8"),
      row(SseStreamError{SseStreamError::Variant::InvalidJson, qnl_error::Error("eof")}, R"(InvalidJson("eof"))",
          R"(InvalidJson("eof"))"),
      row(ScanConfigFetchError::unauthorized(), "unauthorized (401)", "Unauthorized"),
      row(ScanConfigFetchError::other(chained()), "outer", "Other(outer\n\nCaused by:\n    root cause)"),
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.display, r.want_display);
    EXPECT_EQ(r.diagnostic, r.want_diagnostic);
  }
}

TEST(ErrorKinds, WrapIntoGeneralErrors) {
  auto e = qnl_error::Error::from(KeyProviderError::key_not_found(KeyId{"k"})).context("sign failed");
  EXPECT_EQ(e.alternate(), "sign failed: key not found: k");
  ASSERT_NE(e.find<KeyProviderError>(), nullptr);
  EXPECT_EQ(e.find<KeyProviderError>()->variant(), KeyProviderError::Variant::KeyNotFound);
  // A facility error stays reachable under the kind that carries it.
  auto j = JwtError::with_error(JwtError::Variant::Encoding, qnl_error::Error::from(qnl_wire::WireError{"bad", 1, 2}));
  ASSERT_NE(j.cause()->find<qnl_wire::WireError>(), nullptr);
  EXPECT_EQ(to_string(j), "JWT encoding error: bad at line 1 column 2");
}

TEST(Diagnostic, PrettyFormAndDurations) {
  auto policy = diag_record(true, "PinBio", {{"pin", "Internal"}, {"bio", "External"}});
  EXPECT_EQ(policy, "PinBio {\n    pin: Internal,\n    bio: External,\n}");
  EXPECT_EQ(diag_tuple(true, "Some", {policy}), "Some(\n    PinBio {\n        pin: Internal,\n        bio: External,\n    },\n)");
  EXPECT_EQ(diag_list(false, {"1", "2"}), "[1, 2]");
  EXPECT_EQ(diag_list(true, {}), "[]");
  EXPECT_EQ(diag_quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\u{1}")");
  EXPECT_EQ(diag_optional_text(false, std::nullopt), "None");
  EXPECT_EQ(diag_optional_text(false, "x"), R"(Some("x"))");
  using namespace std::chrono_literals;
  EXPECT_EQ(diag_duration(30s), "30s");
  EXPECT_EQ(diag_duration(1500ms), "1.5s");
  EXPECT_EQ(diag_duration(250ms), "250ms");
  EXPECT_EQ(diag_duration(1000001us), "1.000001s");
  EXPECT_EQ(diag_duration(12us), "12\xC2\xB5s");
  EXPECT_EQ(diag_duration(7ns), "7ns");
  EXPECT_EQ(diag_duration(0ns), "0ns");
}

}  // namespace
