// Which credential a request acts for, the 401 answer and the rejection record.

#include <gtest/gtest.h>

#include "authenticator/http/credential.hpp"
#include "proxy_utils/log_capture.hpp"

namespace {

using namespace authenticator;

const std::string A = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
const std::string B = "0e8400e2-9b1d-41d4-a716-446655440000";
const std::string C = "123e4567-e89b-12d3-a456-426614174000";

std::string describe(const std::optional<LocalCredential>& c) {
  if (!c) return "none";
  std::string out = qnl_wire::format_uuid(c->credential_id);
  if (c->instance_id) out += " / " + qnl_wire::format_uuid(*c->instance_id);
  return out;
}

TEST(LocalCredential, IdentifiesTheCredentialAndInstanceFromTheHeaders) {
  struct Row {
    qnl_net::Headers headers;
    std::string outcome;
  };
  const Row rows[] = {
      {{}, "none"},
      {{{"x-tarnu-credential-id", "not a uuid"}, {"x-api-key", A}}, A},
      {{{"x-tarnu-credential-id", A}, {"x-api-key", B}}, A},
      {{{"x-tarnu-credential-id", " " + A + "\t"}}, A},
      {{{"x-api-key", A + ":" + B}, {"x-tarnu-instance-id", C}}, A + " / " + B},
      {{{"x-api-key", A}, {"x-tarnu-instance-id", C}}, A + " / " + C},
      {{{"x-api-key", A}, {"x-tarnu-instance-id", "nope"}}, A},
      {{{"x-api-key", "  " + A + " :  " + B + " "}}, A + " / " + B},
      {{{"x-api-key", A + ":"}}, "none"},
      {{{"x-api-key", ":" + B}}, "none"},
      {{{"x-api-key", A + ":" + B + ":" + C}}, "none"},
      {{{"x-api-key", "sk-vendor-key"}, {"authorization", "Bearer " + A}}, "none"},
      {{{"x-api-key", "k\x80"}, {"authorization", "Bearer " + A}}, A},
      {{{"authorization", "bearer " + A}}, "none"},
      {{{"authorization", "Basic " + A}}, "none"},
      {{{"authorization", "Bearer    " + A}}, A},
      {{{"authorization", "Bearer "}}, "none"},
      {{{"authorization", "Bearer"}}, "none"},
      {{{"x-tarnu-credential-id", "{6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B}"}}, A},
      {{{"x-api-key", "6f1c2a9e3b4d4e5f8a7b1c2d3e4f5a6b"}}, A},
      {{{"authorization", "Bearer urn:uuid:" + A}}, A},
      {{{"x-tarnu-credential-id", "\x80" + A}, {"authorization", "Bearer " + B}}, B},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& h : row.headers) shown += h.name + ": " + h.value + "; ";
    EXPECT_EQ(describe(identify_local_credential(row.headers)), row.outcome) << shown;
  }
}

TEST(LocalCredential, TheRejectionAnswerAndRecordShowNoHeaderValue) {
  auto r = authentication_failed_response();
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"error":"authentication_failed","message":"failed to authenticate with credential"})");
  EXPECT_EQ(r.headers.get("content-type"), "application/json");

  proxy_utils::LogCapture::install("authenticator=debug");
  proxy_utils::LogCapture::clear();
  qnl_net::Headers none;
  log_rejected_local_credential(none, identify_local_credential(none), "active_credential_route_rejected", "GET",
                                "/api/projects/check");
  qnl_net::Headers vendor{{"x-api-key", "sk-secret-vendor-key"}, {"authorization", "Bearer sk-ant-oat01-secret"}};
  log_rejected_local_credential(vendor, identify_local_credential(vendor), "provider_auth_rejected", std::nullopt,
                                std::nullopt);
  auto lines = proxy_utils::LogCapture::lines("rejected local credential authentication request");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "WARN authenticator::http::middleware: rejected local credential authentication request "
            "context=active_credential_route_rejected auth_input=none method=GET path=/api/projects/check "
            "has_credential_header=false has_instance_header=false has_x_api_key=false has_authorization=false "
            "has_anthropic_oauth_bearer=false");
  EXPECT_EQ(lines[1],
            "WARN authenticator::http::middleware: rejected local credential authentication request "
            "context=provider_auth_rejected auth_input=none method=<unknown> path=<unknown> "
            "has_credential_header=false has_instance_header=false has_x_api_key=true has_authorization=true "
            "has_anthropic_oauth_bearer=true");
  EXPECT_EQ(lines[1].find("secret"), std::string::npos);
}

}  // namespace
