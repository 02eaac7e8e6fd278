// The two answers of the authentication endpoints, read strictly.

#include <gtest/gtest.h>

#include "qv_ai_core/auth_api.hpp"

namespace {

using qv_ai_core::ChallengeResponse;
using qv_ai_core::TokenResponse;

template <class T>
std::string read_error(std::string_view text) {
  auto r = qnl_wire::from_json<T>(text);
  return r ? std::string("ok") : r.error().message;
}

TEST(AuthRecords, TokenResponse) {
  struct Row {
    const char* json;
    const char* outcome;  // "ok" or the error message (without position)
  };
  const Row rows[] = {
      {R"({"access_token":"a","token_type":"DPoP","expires_in":3600})", "ok"},
      {R"({"access_token":"a","token_type":"DPoP","expires_in":3600,"scope":null})", "ok"},
      {R"({"expires_in":-1,"token_type":"DPoP","access_token":"a","extra":{"x":[1,2]}})", "ok"},
      {R"(["a","DPoP",3600,null])", "ok"},
      {R"(["a","DPoP",3600])", "invalid length 3, expected struct TokenResponse with 4 elements"},
      {R"(["a","DPoP",3600,null,5])", "trailing characters"},
      {R"({"token_type":"DPoP","expires_in":3600})", "missing field `access_token`"},
      {R"({"access_token":"a","access_token":"b","token_type":"DPoP","expires_in":1})",
       "duplicate field `access_token`"},
      {R"({"access_token":null,"token_type":"DPoP","expires_in":1})",
       "invalid type: null, expected a string"},
      {R"({"access_token":"a","token_type":"DPoP","expires_in":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"access_token":"a","token_type":"DPoP","expires_in":1e3})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"access_token":"a","token_type":"DPoP","expires_in":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("token")", R"(invalid type: string "token", expected struct TokenResponse)"},
      {R"({"access_token":"a","token_type":"DPoP","expires_in":1} x)", "trailing characters"},
  };
  for (const auto& r : rows) EXPECT_EQ(read_error<TokenResponse>(r.json), r.outcome) << r.json;

  auto with_scope = qnl_wire::from_json<TokenResponse>(R"({"access_token":"a","token_type":"t","expires_in":-1,"scope":"s"})");
  ASSERT_TRUE(with_scope);
  EXPECT_EQ(*with_scope, (TokenResponse{"a", "t", -1, "s"}));
}

TEST(AuthRecords, ChallengeResponse) {
  struct Row {
    const char* json;
    const char* outcome;
  };
  const Row rows[] = {
      {R"({"challenge":"c","expires_at":0})", "ok"},
      {R"({"challenge":"c","expires_at":-86400})", "ok"},
      {R"(["c",1767225600])", "ok"},
      {R"(["c"])", "invalid length 1, expected struct ChallengeResponse with 2 elements"},
      {R"({"challenge":"c"})", "missing field `expires_at`"},
      {R"({"challenge":"c","expires_at":"2026-01-01T00:00:00Z"})",
       R"(invalid type: string "2026-01-01T00:00:00Z", expected a unix timestamp in seconds)"},
      {R"({"challenge":"c","expires_at":9223372036854775807})",
       "value is not a legal timestamp: 9223372036854775807"},
      {R"({"challenge":"c","expires_at":18446744073709551615})",
       "value is not a legal timestamp: 18446744073709551615"},
      {"null", "invalid type: null, expected struct ChallengeResponse"},
  };
  for (const auto& r : rows) EXPECT_EQ(read_error<ChallengeResponse>(r.json), r.outcome) << r.json;

  auto epoch = qnl_wire::from_json<ChallengeResponse>(R"({"challenge":"c","expires_at":0})");
  EXPECT_EQ(qnl_wire::format_rfc3339(epoch->expires_at), "1970-01-01T00:00:00Z");
  auto before = qnl_wire::from_json<ChallengeResponse>(R"({"challenge":"c","expires_at":-1})");
  EXPECT_EQ(qnl_wire::format_rfc3339(before->expires_at), "1969-12-31T23:59:59Z");
}

}  // namespace
