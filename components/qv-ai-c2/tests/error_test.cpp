#include <gtest/gtest.h>

#include "qnl_net/client.hpp"
#include "qv_ai_c2/error.hpp"

using namespace qv_ai_c2;

namespace {

TEST(ChannelError, EveryVariantDisplaysItsText) {
  using S = ChannelError::Simple;
  using T = ChannelError::TextKind;
  using namespace std::chrono_literals;
  struct Row {
    ChannelError error;
    const char* display;
    const char* diagnostic;
  };
  const Row rows[] = {
      {ChannelError::Text{T::ConnectionFailed, "refused"}, "Connection failed: refused",
       R"(ConnectionFailed("refused"))"},
      {ChannelError::Timeout{30s}, "Request timed out after 30s", "Timeout(30s)"},
      {ChannelError::Timeout{1500ms}, "Request timed out after 1.5s", "Timeout(1.5s)"},
      {S::Cancelled, "Request cancelled", "Cancelled"},
      {ChannelError::Rpc{RpcError{-32601, "Method not found", std::nullopt}}, "RPC error: [-32601] Method not found",
       R"(Rpc(RpcError { code: -32601, message: "Method not found", data: None }))"},
      {ChannelError::Serialization{qnl_error::Error("EOF")}, "Serialization error: EOF", R"(Serialization("EOF"))"},
      {ChannelError::Http{qnl_error::Error("503")}, "HTTP error: 503", R"(Http("503"))"},
      {S::StreamEnded, "SSE stream ended", "StreamEnded"},
      {ChannelError::Text{T::SseParse, "bad line"}, "SSE parse error: bad line", R"(SseParse("bad line"))"},
      {ChannelError::Text{T::NoHandler, "agent.run"}, "No handler registered for method: agent.run",
       R"(NoHandler("agent.run"))"},
      {S::Closed, "Channel closed", "Closed"},
      {ChannelError::Forbidden{ChannelDeniedReason::access_denied()}, "Access denied: AccessDenied",
       "Forbidden(AccessDenied)"},
      {ChannelError::Forbidden{ChannelDeniedReason::feature_flag_disabled("c2")},
       R"(Access denied: FeatureFlagDisabled { flag: "c2" })", R"(Forbidden(FeatureFlagDisabled { flag: "c2" }))"},
      {ChannelError::internal("Invalid response format"), "Internal error: Invalid response format",
       R"(Internal("Invalid response format"))"},
      {S::TargetNotFound, "No agents found for target", "TargetNotFound"},
      {S::TargetDisconnected, "Agent disconnected", "TargetDisconnected"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_string(r.error), r.display);
    EXPECT_EQ(r.error.debug_string(), r.diagnostic);
  }
  EXPECT_EQ(rows[5].error.cause()->message(), "EOF");
  EXPECT_EQ(rows[0].error.cause(), nullptr);
}

TEST(ChannelError, MethodNotFoundAndDurations) {
  using namespace std::chrono_literals;
  EXPECT_EQ(to_string(ChannelError(ChannelError::Rpc{method_not_found("x")})), "RPC error: [-32601] Method not found: x");
  EXPECT_EQ(to_string(ChannelError::Timeout{250ms}), "Request timed out after 250ms");
  EXPECT_EQ(to_string(ChannelError::Forbidden{ChannelDeniedReason::feature_flag_disabled("agent_c2")}),
            R"(Access denied: FeatureFlagDisabled { flag: "agent_c2" })");
}

TEST(ChannelError, RetryableOnlyWhenReconnectingCanHelp) {
  using namespace std::chrono_literals;
  using K = qnl_net::ClientErrorKind;
  // The client's error wrapped under a context layer, as the channel reports it.
  auto http = [](K kind) {
    return ChannelError::Http{qnl_error::Error::from(qnl_net::ClientError{kind, "x"}).context("sending the message")};
  };
  struct Row {
    ChannelError error;
    bool retryable;
  };
  const Row rows[] = {
      {ChannelError::Text{ChannelError::TextKind::ConnectionFailed, "refused"}, true},
      {ChannelError::Timeout{30s}, true},
      {ChannelError::Simple::StreamEnded, true},
      {http(K::Connect), true},
      {http(K::Timeout), true},
      {http(K::Tls), false},
      {http(K::InvalidUrl), false},
      {http(K::Io), false},
      {ChannelError::Http{qnl_error::Error("HTTP 503 Service Unavailable")}, false},
      {ChannelError::Forbidden{ChannelDeniedReason::access_denied()}, false},
      {ChannelError::Simple::Closed, false},
      {ChannelError::Simple::Cancelled, false},
      {ChannelError::Rpc{method_not_found("x")}, false},
      {ChannelError::Serialization{qnl_error::Error("EOF")}, false},
      {ChannelError::internal("x"), false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_retryable(r.error), r.retryable) << r.error.debug_string();
}

}  // namespace

namespace {

TEST(ChannelDeniedReason, ReadsTheCloudsRefusal) {
  const auto read = [](std::string_view text) -> std::string {
    auto r = qnl_wire::from_json<ChannelDeniedReason>(text);
    if (!r) return "error: " + qnl_wire::to_string(r.error());
    return r->debug_string();
  };
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {R"({"code":"feature_flag_disabled","flag":"agent_c2"})", R"(FeatureFlagDisabled { flag: "agent_c2" })"},
      {R"({"flag":"a\"b","code":"feature_flag_disabled","x":1})", R"(FeatureFlagDisabled { flag: "a\"b" })"},
      {R"(["feature_flag_disabled","f"])", R"(FeatureFlagDisabled { flag: "f" })"},
      {R"({"code":"access_denied","flag":"x"})", "AccessDenied"},
      {R"({"code":"feature_flag_disabled"})", "error: missing field `flag`"},
      {R"({"flag":"x"})", "error: missing field `code`"},
      {R"({"code":"nope"})", "error: unknown variant `nope`, expected `feature_flag_disabled` or `access_denied`"},
      {R"(["feature_flag_disabled"])",
       "error: invalid length 0, expected struct variant ChannelDeniedReason::FeatureFlagDisabled with 1 element"},
      {R"("access_denied")", "error: invalid type: string \"access_denied\", expected internally tagged enum ChannelDeniedReason"},
      {"", "error: EOF while parsing a value"},
      {R"({"code":"access_denied","message":"no"})", "AccessDenied"},
      {R"(["access_denied"])", "AccessDenied"},
      {R"(["access_denied",1,[2]])", "error: invalid length 2, expected 0 elements in sequence"},
      {"[]", "error: missing field `code`"},
      {R"({"code":"access_denied","code":"access_denied"})", "error: duplicate field `code`"},
      {R"({"code":"AccessDenied"})", "error: unknown variant `AccessDenied`, expected `feature_flag_disabled` or `access_denied`"},
      {R"({"code":7})", "error: invalid type: integer `7`, expected variant identifier"},
      {R"({"code":"feature_flag_disabled","flag":"a","flag":"b"})", "error: duplicate field `flag`"},
      {R"({"code":"feature_flag_disabled","flag":5})", "error: invalid type: integer `5`, expected a string"},
      {R"(["feature_flag_disabled","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"code":"access_denied"} {})", "error: trailing characters"},
      {"null", "error: invalid type: null, expected internally tagged enum ChannelDeniedReason"},
  };
  for (const auto& r : rows) {
    const std::string got = read(r.in);
    EXPECT_TRUE(got.starts_with(r.out)) << r.in << "\n  got: " << got;
  }
}

TEST(RpcErrorForm, DiagnosticFormBothLayouts) {
  EXPECT_EQ(debug_string(RpcError{-32601, "x", std::nullopt}), R"(RpcError { code: -32601, message: "x", data: None })");
  EXPECT_EQ(debug_string(RpcError{1, "a\"b", qnl_wire::JsonValue(true)}, true),
            "RpcError {\n    code: 1,\n    message: \"a\\\"b\",\n    data: Some(\n        true,\n    ),\n}");
}

}  // namespace
