// The report sections of `tarnu diagnostic` that are rules rather than connections: the proxy
// line, the certificate expiry line, the order of resolved addresses, the remote IP echo and the
// check's port and day count.

#include <gtest/gtest.h>

#include <map>

#include "cli/diagnostic.hpp"

namespace cli {
namespace {

using Vars = std::map<std::string, std::string>;

cli_config::EnvLookup lookup(const Vars& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DiagnosticProxyLine, VariablesExclusionsAndPasswords) {
  const auto https = *qnl_net::Url::parse("https://api.cloud.example:8443/");
  const auto http = *qnl_net::Url::parse("http://api.cloud.example/");
  struct Row {
    const qnl_net::Url* url;
    Vars vars;
    const char* line;
  };
  const Row rows[] = {
      {&https, {}, "  proxy: none (direct connection)"},
      {&https, {{"NO_PROXY", "*"}}, "  proxy: none (direct connection)"},
      {&https, {{"HTTPS_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}}, "  proxy: http://a:1  (from env var)"},
      {&https, {{"http_proxy", "http://b:2"}}, "  proxy: http://b:2  (from env var)"},
      {&http, {{"HTTPS_PROXY", "http://a:1"}}, "  proxy: none (direct connection)"},
      {&http, {{"http_proxy", "http://b:2"}, {"HTTP_PROXY", "http://c:3"}}, "  proxy: http://c:3  (from env var)"},
      {&https, {{"https_proxy", ""}}, "  proxy:   (from env var)"},
      // Exclusions: the host itself, a parent domain, "*"; a leading dot never matches.
      {&https, {{"HTTPS_PROXY", "p"}, {"NO_PROXY", "other, api.cloud.example"}},
       "  proxy: none (direct \u2014 api.cloud.example is in NO_PROXY)"},
      {&https, {{"HTTPS_PROXY", "p"}, {"no_proxy", "cloud.example"}},
       "  proxy: none (direct \u2014 api.cloud.example is in NO_PROXY)"},
      {&https, {{"HTTPS_PROXY", "p"}, {"NO_PROXY", ".cloud.example"}}, "  proxy: p  (from env var)"},
      {&https, {{"HTTPS_PROXY", "p"}, {"NO_PROXY", "loud.example"}}, "  proxy: p  (from env var)"},
      {&https, {{"HTTPS_PROXY", "p"}, {"NO_PROXY", " * "}}, "  proxy: none (direct \u2014 api.cloud.example is in NO_PROXY)"},
      {&https, {{"HTTPS_PROXY", "p"}, {"NO_PROXY", "API.cloud.example"}}, "  proxy: p  (from env var)"},
      {&https, {{"HTTPS_PROXY", "p"}, {"NO_PROXY", ""}, {"no_proxy", "*"}}, "  proxy: p  (from env var)"},
      // The password of a proxy URL is never shown.
      {&https, {{"HTTPS_PROXY", "http://u:pw@proxy.invalid:3128"}}, "  proxy: http://u:***@proxy.invalid:3128  (from env var)"},
      {&https, {{"HTTPS_PROXY", "http://u@proxy.invalid:3128"}}, "  proxy: http://u@proxy.invalid:3128  (from env var)"},
      {&https, {{"HTTPS_PROXY", "u:p:w@proxy:1/x@y"}}, "  proxy: u:***@proxy:1/x@y  (from env var)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(proxy_settings_line(*row.url, lookup(row.vars)), row.line) << row.url->href();
  }
}

TEST(DiagnosticTlsSection, ExpiryLinesByDaysLeft) {
  TlsPeerInfo tls{"TLSv1.2", "cloud.example", "Example CA", "2027-02-01", 31};
  const std::string head = "  tls_version: TLSv1.2\n  cert_subject: cloud.example\n  cert_issuer: Example CA\n";
  const std::pair<std::int64_t, std::string> rows[] = {
      {31, "  cert_expires: 2027-02-01  (in 31 days)\n"},
      {30, "  cert_expires: 2027-02-01  ! (in 30 days \u2014 expiring soon)\n"},
      {0, "  cert_expires: 2027-02-01  ! (in 0 days \u2014 expiring soon)\n"},
      {-1, "  cert_expires: 2027-02-01  ! EXPIRED 1 days ago !\n"},
      {-3, "  cert_expires: 2027-02-01  ! EXPIRED 3 days ago !\n"},
  };
  for (const auto& [days, line] : rows) {
    tls.cert_days_remaining = days;
    EXPECT_EQ(tls_section_lines(tls, "https", false), head + line) << days;
  }
  tls.cert_days_remaining = -2;
  EXPECT_EQ(tls_section_lines(tls, "https", true),
            head + "  cert_expires: 2027-02-01  \x1b[31m!\x1b[0m EXPIRED 2 days ago \x1b[31m!\x1b[0m\n");
  EXPECT_EQ(tls_section_lines(std::nullopt, "http", false), "  not applicable (URL uses http://)\n");
  EXPECT_EQ(tls_section_lines(std::nullopt, "https", false),
            "  ! TLS handshake did not complete (see version check error above)\n");
  // Days are whole days toward zero: 12 hours either side of the end is 0, 36 hours past is -1.
  EXPECT_EQ(whole_days_remaining(1000 + 43200, 1000), 0);
  EXPECT_EQ(whole_days_remaining(1000, 1000 + 43200), 0);
  EXPECT_EQ(whole_days_remaining(1000, 1000 + 129600), -1);
  EXPECT_EQ(whole_days_remaining(1000 + 31 * 86400, 1000), 31);
}

TEST(DiagnosticSections, AddressesRemoteIpAndPorts) {
  const auto ip = [](const char* text) { return *qnl_net::parse_ip_addr(text); };
  auto [v4, v6] = split_resolved_addresses({ip("2001:db8::2"), ip("10.0.0.9"), ip("::1"), ip("2001:db8::2"), ip("10.0.0.10")});
  EXPECT_EQ(v4, (std::vector<qnl_net::IpAddr>{ip("10.0.0.9"), ip("10.0.0.10")}));
  EXPECT_EQ(v6, (std::vector<qnl_net::IpAddr>{ip("::1"), ip("2001:db8::2")}));

  const auto with_body = [](std::optional<std::string> body) {
    ConnectivityOutcome o;
    if (body) o.report.response = ConnectivityResponse{200, {}, body->size(), body};
    return check_version_client_ip(o);
  };
  EXPECT_EQ(with_body(R"({"status":"ok","client_ip":"203.0.113.7","extra":1})"), "203.0.113.7");
  EXPECT_EQ(with_body(R"({"status":"ok"})"), std::nullopt);
  EXPECT_EQ(with_body("not json"), std::nullopt);
  EXPECT_EQ(with_body(std::nullopt), std::nullopt);

  const std::pair<const char*, std::uint16_t> ports[] = {
      {"https://h/", 443}, {"http://h/", 80}, {"https://h:8443/x?y=1", 8443}, {"wss://h/", 443},
      {"ws://h/", 80},     {"ftp://h/", 21},  {"gopher://h/", 443},
  };
  for (const auto& [url, port] : ports) EXPECT_EQ(check_port(*qnl_net::Url::parse(url)), port) << url;
}

}  // namespace
}  // namespace cli
