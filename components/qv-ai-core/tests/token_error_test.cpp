#include <gtest/gtest.h>

#include "qv_ai_core/token_error.hpp"

using qv_ai_core::TokenError;
using V = qv_ai_core::TokenErrorVariant;

namespace {

TEST(TokenError, EveryVariantDisplaysItsText) {
  struct Row {
    TokenError error;
    const char* display;
    const char* diagnostic;
  };
  const Row rows[] = {
      {TokenError(V::MalformedToken, "2 segments"), "malformed token: 2 segments", R"(MalformedToken("2 segments"))"},
      {TokenError(V::MalformedToken, ""), "malformed token: ", R"(MalformedToken(""))"},
      {TokenError(V::Base64Decode, qnl_error::Error("Invalid padding")), "base64 decoding failed: Invalid padding",
       R"(Base64Decode("Invalid padding"))"},
      {TokenError(V::Serialization, qnl_error::Error("x")), "serialization failed: x", R"(Serialization("x"))"},
      {TokenError(V::Deserialization, qnl_error::Error("missing field `exp`")),
       "deserialization failed: missing field `exp`", R"(Deserialization("missing field `exp`"))"},
      {TokenError(V::Expired), "token expired", "Expired"},
      {TokenError(V::InvalidClaim, "aud"), "invalid claim: aud", R"(InvalidClaim("aud"))"},
      {TokenError(V::MissingPublicKey), "missing public key in JWT header", "MissingPublicKey"},
      {TokenError(V::SignatureVerificationFailed), "signature verification failed", "SignatureVerificationFailed"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_string(r.error), r.display);
    EXPECT_EQ(r.error.debug_string(), r.diagnostic);
  }
  EXPECT_EQ(rows[2].error.cause()->message(), "Invalid padding");
  EXPECT_EQ(rows[0].error.cause(), nullptr);
  auto wrapped = qnl_error::Error::from(rows[5].error).context("session refresh failed");
  EXPECT_EQ(wrapped.alternate(), "session refresh failed: token expired");
  EXPECT_EQ(wrapped.find<TokenError>()->variant(), V::Expired);
}

}  // namespace
