#include <gtest/gtest.h>

#include "qnl_wire/error.hpp"
#include "qv_ai_domain/jwt_error.hpp"
#include "qv_ai_domain/errors.hpp"

using namespace qv_ai_domain;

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
  using J = JwtError;
  const std::vector<Row> rows = {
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
  auto e = qnl_error::Error::from(BuilderError::uninitialized_field("port")).context("building the rule failed");
  EXPECT_EQ(e.alternate(), "building the rule failed: `port` must be initialized");
  ASSERT_NE(e.find<BuilderError>(), nullptr);
  EXPECT_EQ(e.find<BuilderError>()->text, "port");
  // A facility error stays reachable under the kind that carries it.
  auto j = JwtError::with_error(JwtError::Variant::Encoding, qnl_error::Error::from(qnl_wire::WireError{"bad", 1, 2}));
  ASSERT_NE(j.cause()->find<qnl_wire::WireError>(), nullptr);
  EXPECT_EQ(to_string(j), "JWT encoding error: bad at line 1 column 2");
}

}  // namespace
