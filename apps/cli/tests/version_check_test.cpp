// The version check in-process: reading the answer, the client-information headers, the URL, the
// notice lines and the verdict for every kind of outcome (driven through a stand-in exchange).

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "cli/version_check.hpp"
#include "support.hpp"

namespace cli {
namespace {

TEST(CheckVersionResponseReading, AcceptedForms) {
  struct Case {
    std::string body;
    CheckVersionResponse want;
  };
  const std::vector<Case> cases = {
      {R"({"status":"ok"})", {VersionStatus::Ok, {}, {}, {}, {}}},
      {" \n{\"status\":\"deprecated_soon\"}\t\r\n ", {VersionStatus::DeprecatedSoon, {}, {}, {}, {}}},
      {R"({"message":"m","status":"not_supported","latest_version":"2.0.0","update_instructions":"u","client_ip":"10.0.0.1"})",
       {VersionStatus::NotSupported, "m", "2.0.0", "u", "10.0.0.1"}},
      {R"({"status":"ok","message":null,"client_ip":null})", {VersionStatus::Ok, {}, {}, {}, {}}},
      {R"({"status":"ok","extra":{"nested":[1,{"a":null}]},"n":5})", {VersionStatus::Ok, {}, {}, {}, {}}},
      {R"({"status":{"not_supported":null},"message":"x"})", {VersionStatus::NotSupported, "x", {}, {}, {}}},
      {R"(["deprecated_soon","m",null,"u",null])", {VersionStatus::DeprecatedSoon, "m", {}, "u", {}}},
      {R"({"status":"ok","message":""})", {VersionStatus::Ok, "", {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto r = parse_check_version_response(c.body);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.body;
  }
}

TEST(CheckVersionResponseReading, RefusedForms) {
  struct Case {
    std::string body;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value"},
      {R"({"message":"m"})", "missing field `status`"},
      {R"({"status":"OK"})", "unknown variant `OK`, expected one of `ok`, `deprecated_soon`, `not_supported`"},
      {R"({"status":"ok","status":"ok"})", "duplicate field `status`"},
      {R"({"status":"ok","message":"a","message":"b"})", "duplicate field `message`"},
      {R"({"status":"ok","message":5})", "invalid type"},
      {R"({"status":null})", "expected value at line 1 column 11"},
      {R"({"status":"ok"} x)", "trailing characters"},
      {R"({"status":"ok"}{})", "trailing characters"},
      {R"(["ok","m"])", "invalid length 2, expected struct CheckVersionResponse with 5 elements"},
  };
  for (const auto& c : cases) {
    auto r = parse_check_version_response(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << c.body << " -> " << r.error().text();
  }
  // Positions are named.
  auto late = parse_check_version_response("{\n  \"status\": \"nope\"\n}");
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().text().find("at line 2 column"), std::string::npos) << late.error().text();
}

std::vector<std::string> header_lines(const qnl_net::Headers& h) {
  std::vector<std::string> out;
  for (const auto& [name, value] : h) out.push_back(name + ": " + value);
  return out;
}

TEST(ClientInfoHeaders, ThisBuild) {
  EXPECT_EQ(header_lines(client_info_headers()),
            (std::vector<std::string>{"X-Tarnu-Platform: windows", "X-Tarnu-Arch: x86_64", "X-Tarnu-Install: npm",
                                      "X-Tarnu-Version: 1.21.914", "X-Tarnu-Channel: stable"}));
}

TEST(ClientInfoHeaders, Readings) {
  ClientBuildInfo b{"linux", "aarch64", "NPM", "2.0.0", "beta"};
  EXPECT_EQ(header_lines(client_info_headers(b)),
            (std::vector<std::string>{"X-Tarnu-Platform: linux", "X-Tarnu-Arch: aarch64", "X-Tarnu-Install: unknown",
                                      "X-Tarnu-Version: 2.0.0", "X-Tarnu-Channel: beta"}));
  b = {"freebsd", "x86_64", "msi_system", "3.1.0 (nightly) extra", "bad\nchannel"};
  EXPECT_EQ(header_lines(client_info_headers(b)),
            (std::vector<std::string>{"X-Tarnu-Platform: unknown", "X-Tarnu-Arch: x86_64",
                                      "X-Tarnu-Install: msi_system", "X-Tarnu-Version: 3.1.0",
                                      "X-Tarnu-Channel: stable"}));
  for (std::string_view kind : {"npm", "pkg", "pkg_system", "targz", "msi", "msi_system", "source"}) {
    EXPECT_EQ(install_kind(kind), kind);
  }
  for (std::string_view kind : {"Msi", "", "npm ", "zip"}) EXPECT_EQ(install_kind(kind), "unknown") << kind;
  EXPECT_EQ(client_platform("MacOS"), "unknown");
  EXPECT_EQ(short_version("1.21.914 (stable)"), "1.21.914");
  EXPECT_EQ(short_version("1.21.914"), "1.21.914");
  EXPECT_EQ(short_version(" x"), "");
}

TEST(CheckVersionUrl, TrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/", "https://h/api/check-version"},
      {"https://h", "https://h/api/check-version"},
      {"https://h///", "https://h/api/check-version"},
      {"https://h/base//", "https://h/base/api/check-version"},
      {"", "/api/check-version"},
      {"not a url/", "not a url/api/check-version"},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(check_version_url(base), want) << base;
}

TEST(VersionNotice, Lines) {
  struct Case {
    VersionStatus status;
    std::optional<std::string> message;
    std::optional<std::string> instructions;
    bool quiet;
    std::string want;
  };
  using S = VersionStatus;
  const std::vector<Case> cases = {
      {S::Ok, {}, {}, false, ""},
      {S::Ok, "fine", {}, false, "notice: fine\n"},
      {S::Ok, "fine", "u", true, ""},
      {S::DeprecatedSoon, "soon", {}, false, "warning: soon\n"},
      {S::DeprecatedSoon, "soon", "run update", true, ""},
      {S::NotSupported, "M", "U", true, "error: M\n  U\n"},
      {S::NotSupported, "M", "U", false, "error: M\n  U\n"},
      {S::NotSupported, {}, {}, true, ""},
      {S::DeprecatedSoon, {}, "only this", false, "  only this\n"},
      {S::NotSupported, "", {}, false, "error: \n"},
  };
  for (const auto& c : cases) {
    CheckVersionResponse r{c.status, c.message, "9.9.9", c.instructions, "1.2.3.4"};
    EXPECT_EQ(render_version_notice(r, c.quiet, false), c.want) << to_string(c.status) << " quiet=" << c.quiet;
  }
  CheckVersionResponse r{S::NotSupported, "M", {}, {}, {}};
  EXPECT_EQ(render_version_notice(r, false, true), "\x1b[31;1merror:\x1b[0m M\n");
  r.status = S::DeprecatedSoon;
  EXPECT_EQ(render_version_notice(r, false, true), "\x1b[33;1mwarning:\x1b[0m M\n");
  r.status = S::Ok;
  EXPECT_EQ(render_version_notice(r, false, true), "\x1b[36;1mnotice:\x1b[0m M\n");
}

std::string read_back(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(VersionVerdict, EveryOutcome) {
  struct Case {
    std::string name;
    VersionFetchOutcome outcome;
    bool quiet;
    VersionStatus want;
    std::string printed;
  };
  using S = VersionStatus;
  const std::vector<Case> cases = {
      {"client unavailable", VersionClientUnavailable{}, false, S::Ok, ""},
      {"refused", VersionTransportFailed{"error trying to connect: refused"}, false, S::Ok, ""},
      {"503", VersionAnswered{503, "503 Service Unavailable", R"({"status":"not_supported","message":"x"})"}, false,
       S::Ok, ""},
      {"302", VersionAnswered{302, "302 Found", {}}, false, S::Ok, ""},
      {"unreadable body", VersionAnswered{200, "200 OK", {}}, false, S::Ok, ""},
      {"not json", VersionAnswered{200, "200 OK", "<html>"}, false, S::Ok, ""},
      {"unknown status", VersionAnswered{200, "200 OK", R"({"status":"retired","message":"x"})"}, false, S::Ok, ""},
      {"no status", VersionAnswered{200, "200 OK", R"({"message":"x"})"}, false, S::Ok, ""},
      {"ok", VersionAnswered{200, "200 OK", R"({"status":"ok"})"}, false, S::Ok, ""},
      {"ok notice", VersionAnswered{200, "200 OK", R"({"status":"ok","message":"hi"})"}, false, S::Ok,
       "notice: hi\n"},
      {"204 deprecated", VersionAnswered{204, "204 No Content", R"({"status":"deprecated_soon","message":"d"})"},
       false, S::DeprecatedSoon, "warning: d\n"},
      {"deprecated quiet", VersionAnswered{200, "200 OK", R"({"status":"deprecated_soon","message":"d"})"}, true,
       S::DeprecatedSoon, ""},
      {"not supported quiet",
       VersionAnswered{200, "200 OK",
                       R"({"status":"not_supported","message":"M","update_instructions":"U","latest_version":"L","client_ip":"C"})"},
       true, S::NotSupported, "error: M\n  U\n"},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::tmpfile();
    EXPECT_EQ(conclude_version_check(c.outcome, c.quiet, f), c.want) << c.name;
    EXPECT_EQ(read_back(f), c.printed) << c.name;
    std::fclose(f);
  }
}

TEST(VersionVerdict, CheckSendsTheRequestThroughTheFetch) {
  std::string seen_url;
  qnl_net::Headers seen_headers;
  VersionFetch fetch = [&](std::string url, qnl_net::Headers headers) -> qnl_runtime::Task<VersionFetchOutcome> {
    seen_url = url;
    seen_headers = headers;
    co_return VersionAnswered{200, "200 OK", R"({"status":"deprecated_soon","message":"soon"})"};
  };
  qnl_runtime::Runtime rt(2);
  std::FILE* f = std::tmpfile();
  const VersionStatus status = rt.block_on(check_version("https://cloud.example//", false, fetch, f));
  EXPECT_EQ(status, VersionStatus::DeprecatedSoon);
  EXPECT_EQ(read_back(f), "warning: soon\n");
  std::fclose(f);
  EXPECT_EQ(seen_url, "https://cloud.example/api/check-version");
  EXPECT_EQ(seen_headers, client_info_headers());
}

}  // namespace
}  // namespace cli
