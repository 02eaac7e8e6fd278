#include <gtest/gtest.h>

#include "qnl_scep/error.hpp"

using namespace qnl_scep;

namespace {

TEST(ScepError, EveryVariantDisplaysItsText) {
  using T = ScepError::TextKind;
  const PkiStatus failure{PkiStatus::Kind::Failure, {}};
  struct Row {
    ScepError error;
    const char* display;
    const char* diagnostic;
  };
  const Row rows[] = {
      {ScepError::Http{qnl_error::Error("timed out")}, "SCEP HTTP error: timed out", R"(Http("timed out"))"},
      {ScepError::HttpStatus{500, "oops\nmore"}, "SCEP server returned HTTP 500: oops\nmore",
       R"(HttpStatus { status: 500, body: "oops\nmore" })"},
      {ScepError::Der{qnl_error::Error("short")}, "ASN.1/DER error: short", R"(Der("short"))"},
      {ScepError::Text{T::CsrGeneration, "c"}, "CSR generation failed: c", R"(CsrGeneration("c"))"},
      {ScepError::Text{T::CmsBuild, "m"}, "CMS message build failed: m", R"(CmsBuild("m"))"},
      {ScepError::EnrollmentFailed{failure, FailInfo{FailInfo::Kind::BadRequest, {}}},
       "SCEP enrollment failed: status=failure, fail_info=bad_request",
       "EnrollmentFailed { status: Failure, fail_info: Some(BadRequest) }"},
      {ScepError::EnrollmentFailed{failure, std::nullopt}, "SCEP enrollment failed: status=failure",
       "EnrollmentFailed { status: Failure, fail_info: None }"},
      {ScepError::Pending{"T1"}, "SCEP enrollment pending (transactionID=T1)", R"(Pending { transaction_id: "T1" })"},
      {ScepError::Text{T::CaCert, "x"}, "CA certificate parse error: x", R"(CaCert("x"))"},
      {ScepError::Provider{foundation::CryptoError::unsupported_digest(foundation::ProviderKind::Digest,
                                                                       foundation::DigestAlgorithm::Md5)},
       "Crypto provider error: digest provider error: unsupported digest: md5",
       "Provider(UnsupportedDigest(Digest, Md5))"},
      {ScepError::Text{T::CapabilityMismatch, "no POST"}, "CA capability mismatch: no POST",
       R"(CapabilityMismatch("no POST"))"},
      {ScepError::Text{T::UnexpectedResponse, "r"}, "Unexpected SCEP response: r", R"(UnexpectedResponse("r"))"},
      {ScepError::Other{qnl_error::Error("plain")}, "plain", "Other(plain)"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_string(r.error), r.display);
    EXPECT_EQ(r.error.debug_string(), r.diagnostic);
  }
}

TEST(ScepError, StatusTextsAndCapabilities) {
  EXPECT_EQ(to_string(PkiStatus{PkiStatus::Kind::Unknown, "7"}), "7");
  EXPECT_EQ(to_string(PkiStatus{PkiStatus::Kind::Pending, {}}), "pending");
  EXPECT_EQ(to_string(FailInfo{FailInfo::Kind::BadCertId, {}}), "bad_cert_id");
  EXPECT_EQ(to_string(FailInfo{FailInfo::Kind::Unknown, "99"}), "99");
  ScepCaps caps{{"POSTPKIOperation", "SHA-256", "Renewal"}, true, true, false, false, false, true};
  EXPECT_EQ(caps.debug_string(),
            R"(ScepCaps { lines: ["POSTPKIOperation", "SHA-256", "Renewal"], supports_post: true, )"
            R"(supports_sha256: true, supports_aes: false, supports_des3: false, supports_sha512: false, )"
            R"(supports_renewal: true })");
}

TEST(ScepError, WireValuesOfStatusAndFailInfo) {
  using S = PkiStatus::Kind;
  using F = FailInfo::Kind;
  const std::pair<const char*, PkiStatus> statuses[] = {
      {"0", {S::Success, {}}}, {"3", {S::Pending, {}}}, {"2", {S::Failure, {}}},
      {"1", {S::Unknown, "1"}}, {"03", {S::Unknown, "03"}}, {"", {S::Unknown, ""}},
  };
  for (const auto& [wire, want] : statuses) EXPECT_EQ(PkiStatus::from_wire(wire), want) << wire;
  const std::pair<const char*, FailInfo> fails[] = {
      {"0", {F::BadAlg, {}}}, {"1", {F::BadMessageCheck, {}}}, {"2", {F::BadRequest, {}}},
      {"3", {F::BadTime, {}}}, {"4", {F::BadCertId, {}}}, {"5", {F::Unknown, "5"}},
      {"abc", {F::Unknown, "abc"}}, {"", {F::Unknown, ""}},
  };
  for (const auto& [wire, want] : fails) EXPECT_EQ(FailInfo::from_wire(wire), want) << wire;
  EXPECT_EQ(to_string(FailInfo::from_wire("4")), "bad_cert_id");
  EXPECT_EQ(to_string(PkiStatus::from_wire("03")), "03");
}

}  // namespace
