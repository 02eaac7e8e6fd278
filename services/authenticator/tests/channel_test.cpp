// The channel relay's rules: which credential a request names, the identity headers it passes on
// and where its calls go.

#include "authenticator/http/channel.hpp"

#include <gtest/gtest.h>

namespace authenticator {
namespace {

const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kOther = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ChannelCredential, ReadsTheCredentialHeaderElseTheDeviceHeader) {
  struct Case {
    const char* name;
    qnl_net::Headers headers;
    std::string expected;  // the id, or the error answer's body
  };
  const std::string missing = R"({"error":"missing credential-id header"})";
  const std::string invalid = R"({"error":"invalid credential-id"})";
  const std::vector<Case> cases = {
      {"credential header wins", {{"x-tarnu-credential-id", kId}, {"x-tarnu-device-id", kOther}}, kId},
      {"device header alone", {{"x-tarnu-device-id", kOther}}, kOther},
      {"32 digits", {{"x-tarnu-credential-id", "67e5504410b1426f9247bb680e5fe0c8"}}, kId},
      {"upper case in braces", {{"x-tarnu-credential-id", "{67E55044-10B1-426F-9247-BB680E5FE0C8}"}}, kId},
      {"URN form", {{"x-tarnu-credential-id", "urn:uuid:" + kId}}, kId},
      {"first value only", {{"x-tarnu-credential-id", kId}, {"x-tarnu-credential-id", "junk"}}, kId},
      {"neither header", {{"x-tarnu-instance-id", kId}}, missing},
      {"unreadable byte: no fall back", {{"x-tarnu-credential-id", "\x80" + kId}, {"x-tarnu-device-id", kOther}}, missing},
      {"control byte", {{"x-tarnu-credential-id", kId + "\x01"}}, missing},
      {"not a UUID: no fall back", {{"x-tarnu-credential-id", "abc"}, {"x-tarnu-device-id", kOther}}, invalid},
      {"leading space", {{"x-tarnu-credential-id", " " + kId}}, invalid},
      {"trailing tab", {{"x-tarnu-credential-id", kId + "\t"}}, invalid},
      {"empty", {{"x-tarnu-credential-id", ""}}, invalid},
      {"bad device header", {{"x-tarnu-device-id", "xyz"}}, invalid},
  };
  for (const auto& c : cases) {
    auto got = channel_credential_id(c.headers);
    if (got) {
      EXPECT_EQ(qnl_wire::format_uuid(*got), c.expected) << c.name;
    } else {
      EXPECT_EQ(got.error().status, 400) << c.name;
      EXPECT_EQ(got.error().body, c.expected) << c.name;
      EXPECT_EQ(got.error().headers.get("content-type"), "application/json") << c.name;
    }
  }
}

TEST(ChannelCredential, PassesOnTheCallersIdentityButTheServicesOwnDevice) {
  auto device = qnl_wire::parse_uuid("a0a0a0a0-b1b1-4c2c-8d3d-e4e4e4e4e4e4");
  ASSERT_TRUE(device);
  qnl_net::Headers out;
  forward_identity_headers(out,
                           {{"x-tarnu-version", "1.0"},
                            {"x-tarnu-device-id", kOther},
                            {"X-Tarnu-Credential-Id", " not-even-a-uuid"},
                            {"x-tarnu-instance-id", "{" + kId + "}"},
                            {"authorization", "Bearer secret"}},
                           *device);
  EXPECT_EQ(out, (qnl_net::Headers{{"x-tarnu-credential-id", " not-even-a-uuid"},
                                   {"x-tarnu-device-id", "a0a0a0a0-b1b1-4c2c-8d3d-e4e4e4e4e4e4"},
                                   {"x-tarnu-instance-id", "{" + kId + "}"},
                                   {"x-tarnu-version", "1.0"}}));
  qnl_net::Headers bare;
  forward_identity_headers(bare, {}, *device);
  EXPECT_EQ(bare, (qnl_net::Headers{{"x-tarnu-device-id", "a0a0a0a0-b1b1-4c2c-8d3d-e4e4e4e4e4e4"}}));
}

TEST(ChannelCredential, CallsGoBelowTheCloudProxysBaseUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4000/channel/events"},
      {"https://cloud.example/proxy/", "https://cloud.example/proxy/channel/events"},
      // Without a final "/", the last segment is replaced.
      {"https://cloud.example/proxy", "https://cloud.example/channel/events"},
      {"https://cloud.example/a/b?x=1#f", "https://cloud.example/a/channel/events"},
  };
  for (const auto& [base, expected] : cases) {
    auto url = qnl_net::Url::parse(base);
    ASSERT_TRUE(url) << base;
    auto cloud = validate_cloud_proxy_url(std::move(*url));
    ASSERT_TRUE(cloud) << base;
    auto events = channel_events_url(*cloud);
    ASSERT_TRUE(events) << base;
    EXPECT_EQ(events->href(), expected) << base;
    auto messages = channel_messages_url(*cloud);
    ASSERT_TRUE(messages) << base;
    EXPECT_EQ(messages->href(), std::string(expected).replace(std::string(expected).find("events"), 6, "messages"));
  }
}

}  // namespace
}  // namespace authenticator
