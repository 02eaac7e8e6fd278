#include <gtest/gtest.h>

#include "brevane/error.hpp"
#include "qnl_wire/error.hpp"

using namespace brevane;

namespace {

TEST(AcmeError, EveryVariantDisplaysItsText) {
  using F = AcmeError::Facility::Kind;
  Problem two{std::nullopt,
              std::nullopt,
              400,
              {Subproblem{Identifier::dns("a"), std::nullopt, "x"},
               Subproblem{Identifier::ip(qnl_net::Ipv4Addr{{10, 0, 0, 1}}), std::nullopt, "y"}}};
  struct Row {
    AcmeError error;
    const char* display;
    const char* diagnostic;
  };
  const Row rows[] = {
      {AcmeError::Api{Problem{}}, "API error", "Api(Problem { type: None, detail: None, status: None, subproblems: [] })"},
      {AcmeError::Api{Problem{"t", "d", 403, {}}}, "API error: d (t)",
       R"(Api(Problem { type: Some("t"), detail: Some("d"), status: Some(403), subproblems: [] }))"},
      {AcmeError::Api{two}, R"(API error: 2 subproblems: for "a": x, for "10.0.0.1": y)",
       R"(Api(Problem { type: None, detail: None, status: Some(400), subproblems: [Subproblem { identifier: )"
       R"(Some(Dns("a")), type: None, detail: Some("x") }, Subproblem { identifier: Some(Ip(10.0.0.1)), type: None, )"
       R"(detail: Some("y") }] }))"},
      {AcmeError::Simple::Crypto, "cryptographic operation failed", "Crypto"},
      {AcmeError::Simple::KeyRejected, "invalid key bytes", "KeyRejected"},
      {AcmeError::Facility{F::Http, qnl_error::Error("bad header")}, "HTTP request failure: bad header",
       R"(Http("bad header"))"},
      {AcmeError::Facility{F::Transport, qnl_error::Error("connection refused")},
       "HTTP request failure: connection refused", R"(Transport("connection refused"))"},
      {AcmeError::Facility{F::InvalidUri, qnl_error::Error("empty host")}, "invalid URI: empty host",
       R"(InvalidUri("empty host"))"},
      {AcmeError::Facility{F::Json, qnl_error::Error::from(qnl_wire::WireError{"missing field `status`", 1, 2})},
       "failed to (de)serialize JSON: missing field `status` at line 1 column 2",
       R"(Json("missing field `status` at line 1 column 2"))"},
      {AcmeError::Timeout{}, "timed out waiting for an order update", "Timeout(None)"},
      {AcmeError::Timeout{qnl_wire::UtcTimestamp{0, 0}}, "timed out waiting for an order update",
       "Timeout(Some(1970-01-01T00:00:00Z))"},
      {AcmeError::Unsupported{"newAccount"}, "ACME server does not support: newAccount", R"(Unsupported("newAccount"))"},
      {AcmeError::Other{qnl_error::Error("plain")}, "plain", "Other(plain)"},
      {AcmeError::Str{"location header"}, "missing data: location header", R"(Str("location header"))"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_string(r.error), r.display);
    EXPECT_EQ(r.error.debug_string(), r.diagnostic);
  }
  EXPECT_EQ(to_string(Subproblem{std::nullopt, "t", "d"}), ": d (t)");
  EXPECT_NE(rows[8].error.cause()->find<qnl_wire::WireError>(), nullptr);
}

}  // namespace
