#include <gtest/gtest.h>

#include "qnl_acme/error.hpp"

using qnl_acme::AcmeEnrollmentError;
using V = AcmeEnrollmentError::Variant;

namespace {

TEST(AcmeEnrollmentError, EveryVariantDisplaysItsText) {
  struct Row {
    AcmeEnrollmentError error;
    const char* display;
    const char* diagnostic;
  };
  const Row rows[] = {
      {AcmeEnrollmentError::with_text(V::KeyUnavailable, "k"), "ACME signing key unavailable: k", R"(KeyUnavailable("k"))"},
      {AcmeEnrollmentError::with_text(V::SigningFailed, "s"), "JWS signing failed: s", R"(SigningFailed("s"))"},
      {AcmeEnrollmentError::with_text(V::UnsupportedAlgorithm, "rsa"), "unsupported signing algorithm for ACME: rsa",
       R"(UnsupportedAlgorithm("rsa"))"},
      {AcmeEnrollmentError::protocol(brevane::AcmeError::Api{brevane::Problem{std::nullopt, "bad nonce", 400, {}}}),
       "ACME protocol error: API error: bad nonce",
       R"(Protocol(Api(Problem { type: None, detail: Some("bad nonce"), status: Some(400), subproblems: [] })))"},
      {AcmeEnrollmentError::with_text(V::ChallengeFailed, "c"), "ACME challenge failed: c", R"(ChallengeFailed("c"))"},
      {AcmeEnrollmentError::with_text(V::CsrGeneration, "g"), "CSR generation failed: g", R"(CsrGeneration("g"))"},
      {AcmeEnrollmentError::with_text(V::InvalidEabToken, "e"), "invalid EAB token: e", R"(InvalidEabToken("e"))"},
      {AcmeEnrollmentError::with_text(V::BootstrapUnavailable, "b"), "MDM bootstrap token unavailable: b",
       R"(BootstrapUnavailable("b"))"},
      {AcmeEnrollmentError::other(qnl_error::Error("plain")), "plain", "Other(plain)"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_string(r.error), r.display);
    EXPECT_EQ(r.error.debug_string(), r.diagnostic);
  }
  ASSERT_NE(rows[3].error.protocol_error(), nullptr);
  EXPECT_NE(rows[3].error.protocol_error()->get<brevane::AcmeError::Api>(), nullptr);
}

}  // namespace
