#include "cli_config/endpoints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env_guard.hpp"

namespace {

using cli_config::ensure_trailing_slash;
using cli_config::parse_http_url;

TEST(ParseHttpUrl, AcceptsHttpAndHttpsOnly) {
  auto url = parse_http_url("HTTP://LocalHost");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://localhost/");
  EXPECT_EQ(ensure_trailing_slash(*url).href(), "http://localhost/");

  struct Bad {
    const char* text;
    const char* message;
  };
  const std::vector<Bad> bad = {
      {"ftp://x", "expected http or https scheme, found ftp"},
      {"localhost:4000", "expected http or https scheme, found localhost"},
      {"127.0.0.1:4000", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://h:70000/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"https://", "empty host"},
  };
  for (const auto& b : bad) {
    auto r = parse_http_url(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().alternate(), b.message) << b.text;
  }
}

TEST(EnsureTrailingSlash, KeepsQueryAndFragment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/api", "http://h/api/"},
      {"http://h/api?x=1", "http://h/api/?x=1"},
      {"http://h/api/", "http://h/api/"},
      {"https://h/a/b#frag", "https://h/a/b/#frag"},
      {"http://h", "http://h/"},
      {"http://h/a%20b", "http://h/a%20b/"},
  };
  for (const auto& [in, out] : cases) {
    auto url = parse_http_url(in);
    ASSERT_TRUE(url) << in;
    EXPECT_EQ(ensure_trailing_slash(*url).href(), out);
  }
}

TEST(EnsureTrailingSlash, LetsRelativeJoinsKeepTheLastSegment) {
  auto base = parse_http_url("http://127.0.0.1:4000/tenant/api");
  ASSERT_TRUE(base);
  auto without = qnl_net::Url::parse("v1/messages", *base);
  auto with = qnl_net::Url::parse("v1/messages", ensure_trailing_slash(*base));
  ASSERT_TRUE(without && with);
  EXPECT_EQ(without->href(), "http://127.0.0.1:4000/tenant/v1/messages");
  EXPECT_EQ(with->href(), "http://127.0.0.1:4000/tenant/api/v1/messages");
}

TEST(Defaults, BuiltInEndpoints) {
  EXPECT_EQ(cli_config::default_cloud_proxy_url().href(), "http://127.0.0.1:4000/");
  EXPECT_EQ(cli_config::default_local_proxy_url().href(), "http://127.0.0.1:3334/");
  EXPECT_EQ(qnl_net::to_string(cli_config::default_local_proxy_addr()), "127.0.0.1:3334");
}

TEST(EnvUrl, UnsetEmptyAndBad) {
  EnvGuard env;
  env.set("TARNU_TEST_URL", std::nullopt);
  auto unset = cli_config::env_url("TARNU_TEST_URL");
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->has_value());

  env.set("TARNU_TEST_URL", "a\xFF");
  // Set but not UTF-8: an error naming the variable, never taken as unset.
  auto not_utf8 = cli_config::env_url("TARNU_TEST_URL");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().alternate(), "invalid URL in TARNU_TEST_URL: value is not valid UTF-8");

  env.set("TARNU_TEST_URL", "");
  auto empty = cli_config::env_url("TARNU_TEST_URL");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().alternate(), "invalid URL in TARNU_TEST_URL: relative URL without a base");

  env.set("TARNU_TEST_URL", "ftp://x");
  auto ftp = cli_config::env_url("TARNU_TEST_URL");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().alternate(), "invalid URL in TARNU_TEST_URL: expected http or https scheme, found ftp");

  env.set("TARNU_TEST_URL", "https://cloud.example/api");
  auto good = cli_config::env_url("TARNU_TEST_URL");
  ASSERT_TRUE(good && good->has_value());
  EXPECT_EQ((*good)->href(), "https://cloud.example/api");
}

TEST(EnvSocketAddr, AcceptsAddressesOnly) {
  EnvGuard env;
  env.set("TARNU_TEST_ADDR", std::nullopt);
  auto unset = cli_config::env_socket_addr("TARNU_TEST_ADDR");
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->has_value());

  for (const char* good : {"127.0.0.1:3334", "[::1]:3334"}) {
    env.set("TARNU_TEST_ADDR", good);
    auto r = cli_config::env_socket_addr("TARNU_TEST_ADDR");
    ASSERT_TRUE(r && r->has_value()) << good;
    EXPECT_EQ(qnl_net::to_string(**r), good);
  }
  for (const char* bad : {"localhost:3334", "127.0.0.1", ""}) {
    env.set("TARNU_TEST_ADDR", bad);
    auto r = cli_config::env_socket_addr("TARNU_TEST_ADDR");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().alternate(), "invalid socket address in TARNU_TEST_ADDR: invalid socket address syntax");
  }
}

TEST(Headers, StrippedAndHopByHop) {
  EXPECT_TRUE(cli_config::is_stripped_request_header("x-api-key"));
  EXPECT_TRUE(cli_config::is_stripped_request_header("x-stainless-helper-method"));
  EXPECT_TRUE(cli_config::is_stripped_request_header("host"));
  EXPECT_FALSE(cli_config::is_stripped_request_header("x-tarnu-credential-id"));
  EXPECT_FALSE(cli_config::is_stripped_request_header("Host"));  // names arrive in lower case
  EXPECT_TRUE(cli_config::is_hop_by_hop_header("Keep-Alive"));
  EXPECT_TRUE(cli_config::is_hop_by_hop_header("content-length"));
  EXPECT_TRUE(cli_config::is_hop_by_hop_header("TRANSFER-ENCODING"));
  EXPECT_FALSE(cli_config::is_hop_by_hop_header("content-type"));
  EXPECT_FALSE(cli_config::is_hop_by_hop_header("trailer"));
}

TEST(HostHeader, HostAndExplicitPort) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://127.0.0.1:4000/", "127.0.0.1:4000"},
      {"https://localhost/", "localhost"},
      {"http://[::1]:3334/", "[::1]:3334"},
      {"http://h:80/", "h"},
      {"http://h:8080/", "h:8080"},
      {"https://h:443/", "h"},
      {"http://M\xC3\xBCller.de/", "xn--mller-kva.de"},
      {"http://[0:0:0:0:0:ffff:c000:0201]/", "[::ffff:192.0.2.1]"},
      {"http://[2001:db8:0:0:1:0:0:1]:1/", "[2001:db8::1:0:0:1]:1"},
      {"file:///tmp/x", std::nullopt},
      {"mailto:a@b", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto url = qnl_net::Url::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(cli_config::host_header_value(*url), want) << text;
  }
}

TEST(HealthUrl, LoopbackForUnspecifiedAddresses) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"127.0.0.1:3334", "http://127.0.0.1:3334/health"},
      {"0.0.0.0:8080", "http://127.0.0.1:8080/health"},
      {"[::]:9000", "http://[::1]:9000/health"},
      {"[::1]:3334", "http://[::1]:3334/health"},
      {"[fe80::1%3]:80", "http://[fe80::1]:80/health"},
      {"192.168.1.5:1", "http://192.168.1.5:1/health"},
      {"localhost:3334", std::nullopt},
      {"127.0.0.1", std::nullopt},
  };
  for (const auto& [bind, want] : cases) {
    EXPECT_EQ(cli_config::health_url_for_bind_addr(bind), want) << bind;
  }
}

}  // namespace
