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

TEST(AcmeEnrollmentError, CausesAndTheAlternateForm) {
  // Other is transparent: its text is the general error's message, its causes the error's own.
  auto other = AcmeEnrollmentError::other(qnl_error::Error("socket closed").context("authorization fetch failed"));
  EXPECT_EQ(to_string(other), "authorization fetch failed");
  EXPECT_EQ(other.alternate(), "authorization fetch failed: socket closed");
  EXPECT_EQ(other.causes(), (std::vector<std::string>{"socket closed"}));
  EXPECT_EQ(other.into_error().alternate(), "authorization fetch failed: socket closed");
  auto alone = AcmeEnrollmentError::other(qnl_error::Error("at least one SAN DNS name is required for an ACME order"));
  EXPECT_TRUE(alone.causes().empty());

  // Protocol: its cause is the ACME client's error.
  auto timeout = AcmeEnrollmentError::protocol(brevane::AcmeError::Timeout{});
  EXPECT_EQ(to_string(timeout), "ACME protocol error: timed out waiting for an order update");
  EXPECT_EQ(timeout.alternate(), to_string(timeout));
  EXPECT_EQ(timeout.causes(), (std::vector<std::string>{"timed out waiting for an order update"}));
  auto chained = timeout.into_error();
  EXPECT_EQ(chained.alternate(), "ACME protocol error: timed out waiting for an order update: timed out waiting for "
                                 "an order update");
  EXPECT_NE(chained.find<brevane::AcmeError>(), nullptr);

  // A wrapped signing failure reads through the client's error.
  auto signing = AcmeEnrollmentError::protocol(
      brevane::AcmeError::wrapped(qnl_error::Error::from(AcmeEnrollmentError::with_text(V::SigningFailed, "busy"))));
  EXPECT_EQ(to_string(signing), "ACME protocol error: JWS signing failed: busy");
  EXPECT_EQ(signing.causes(), (std::vector<std::string>{"JWS signing failed: busy"}));

  // Text variants have no cause, even an empty text.
  auto empty = AcmeEnrollmentError::with_text(V::InvalidEabToken, "");
  EXPECT_EQ(to_string(empty), "invalid EAB token: ");
  EXPECT_TRUE(empty.causes().empty());
  EXPECT_EQ(empty.alternate(), "invalid EAB token: ");
  EXPECT_NE(empty.into_error().find<AcmeEnrollmentError>(), nullptr);
}

}  // namespace
