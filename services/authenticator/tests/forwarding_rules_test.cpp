// The rules of forwarded requests: cloud URLs, the headers that stay behind, the declared size
// of an upstream answer, flag keys as one path segment and the MCP paths refused.

#include <gtest/gtest.h>

#include "authenticator/cloud_proxy/calls.hpp"
#include "authenticator/http/provider_routes.hpp"
#include "authenticator/http/upstream_response.hpp"

namespace authenticator {
namespace {

CloudProxyClient cloud_at(const std::string& base) {
  auto url = qnl_net::Url::parse(base);
  EXPECT_TRUE(url) << base;
  auto cloud = validate_cloud_proxy_url(std::move(*url));
  EXPECT_TRUE(cloud) << base;
  return std::move(*cloud);
}

TEST(ForwardingRules, CloudUrlsResolveBelowTheBase) {
  struct Case {
    const char* base;
    std::optional<std::string> path_and_query;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h/p/", "/openai/v1/chat/completions?x=1", "openai/v1/chat/completions",
       "https://h/p/openai/v1/chat/completions?x=1"},
      {"https://h/p/", "//mcp", "", "https://h/p/mcp"},
      {"https://h/p/", "/", "", "https://h/p/"},
      {"https://h/p/", "", "", "https://h/p/"},
      // No query on the agent's URI: none upstream, whatever the base had.
      {"https://h/p/?q=1", "/mcp", "", "https://h/p/mcp"},
      {"https://h/p/", "/mcp/sse?session=1", "", "https://h/p/mcp/sse?session=1"},
      // Without the agent's URI the route's own path; a base without "/" loses its last segment.
      {"https://h/x", std::nullopt, "openai/v1/chat/completions", "https://h/openai/v1/chat/completions"},
      {"https://h/x/", std::nullopt, "api/a", "https://h/x/api/a"},
      {"http://[::1]:4000/", "/a", "", "http://[::1]:4000/a"},
  };
  for (const auto& c : cases) {
    auto url = cloud_forward_url(cloud_at(c.base), c.path_and_query, c.path);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(url->href(), c.expected) << c.base << " " << c.path_and_query.value_or("<none>");
  }
}

TEST(ForwardingRules, HeadersThatNeverReachTheCloud) {
  for (const char* name : {"host", "x-api-key", "content-type", "authorization", "content-length", "accept-encoding",
                           "x-stainless-helper-method", "Connection", "keep-alive", "proxy-connection", "TE", "trailer",
                           "transfer-encoding", "upgrade", "proxy-authorization", "Expect", "X-Api-Key"}) {
    EXPECT_TRUE(is_unforwarded_request_header(name)) << name;
  }
  for (const char* name : {"x-tarnu-credential-id", "fwd-auth-bearer", "accept", "anthropic-version", "x-trace"}) {
    EXPECT_FALSE(is_unforwarded_request_header(name)) << name;
  }
  for (const char* name : {"te", "Upgrade", "trailers", "keep-alive", "connection", "transfer-encoding",
                           "proxy-authenticate", "proxy-authorization", "CONTENT-LENGTH"}) {
    EXPECT_TRUE(is_unforwarded_response_header(name)) << name;
  }
  for (const char* name : {"set-cookie", "content-type", "x-request-id"}) {
    EXPECT_FALSE(is_unforwarded_response_header(name)) << name;
  }
}

TEST(ForwardingRules, DeclaredSizeOfAnUpstreamAnswer) {
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-42", std::nullopt},
      {"4 2", std::nullopt},
      {"", std::nullopt},
      {"0x2A", std::nullopt},
      {" 42", std::nullopt},
      {"4\x80", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    qnl_net::Headers headers{{"x-other", "1"}};
    if (value) headers.add("Content-Length", *value);
    EXPECT_EQ(content_length_of(headers), expected) << value.value_or("<absent>");
  }
}

TEST(ForwardingRules, AFlagKeyIsOnePathSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"beta", "beta"}, {"a/b", "a%2Fb"}, {"a.b", "a.b"}, {"a b", "a%20b"}, {"?#%", "%3F%23%25"},
      {"\xc3\xa9", "%C3%A9"}, {".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."},
  };
  for (const auto& [key, segment] : cases) EXPECT_EQ(flag_key_segment(key), segment) << key;
}

TEST(ForwardingRules, McpPathsWithADotSegment) {
  for (const char* path : {"/mcp/..", "/mcp/a/../b", "/mcp/./x", "/mcp/%2e%2E/x", "/mcp/.%2e", "/mcp/%2E"}) {
    EXPECT_TRUE(has_dot_segment(path)) << path;
  }
  for (const char* path : {"/mcp", "/mcp/", "/mcp/a.b", "/mcp/...", "/mcp/%2e%2e%2e", "/mcp/sse"}) {
    EXPECT_FALSE(has_dot_segment(path)) << path;
  }
}

}  // namespace
}  // namespace authenticator
