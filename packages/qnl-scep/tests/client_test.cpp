// The client's pieces that need no CA: capability lines and operation URLs.

#include <gtest/gtest.h>

#include "qnl_scep/client.hpp"

namespace {

using qnl_scep::ScepCaps;

TEST(ScepCapsParse, LinesAndFlags) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> lines;
    bool post, sha256, aes, des3, sha512, renewal;
  };
  const Case cases[] = {
      {"CRLF lines", "POSTPKIOperation\r\nSHA-256\r\nAES\r\n", {"POSTPKIOperation", "SHA-256", "AES"},
       true, true, true, false, false, false},
      {"blanks, an empty line, no final break", "  AES \n\nRenewal", {"AES", "", "Renewal"},
       false, false, true, false, false, true},
      {"other spellings set nothing", "aes\nSha-256\nSHA256\nAES128\npostpkioperation\n",
       {"aes", "Sha-256", "SHA256", "AES128", "postpkioperation"}, false, false, false, false, false, false},
      {"tabs, stray CR and Unicode spaces are trimmed", "\tDES3\r\r\n\xc2\xa0SHA-512\xe3\x80\x80\n",
       {"DES3", "SHA-512"}, false, false, false, true, true, false},
      {"empty body", "", {}, false, false, false, false, false, false},
      {"one line break", "\n", {""}, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const ScepCaps caps = qnl_scep::parse_ca_caps(c.body);
    EXPECT_EQ(caps.lines, c.lines) << c.name;
    EXPECT_EQ(caps.supports_post, c.post) << c.name;
    EXPECT_EQ(caps.supports_sha256, c.sha256) << c.name;
    EXPECT_EQ(caps.supports_aes, c.aes) << c.name;
    EXPECT_EQ(caps.supports_des3, c.des3) << c.name;
    EXPECT_EQ(caps.supports_sha512, c.sha512) << c.name;
    EXPECT_EQ(caps.supports_renewal, c.renewal) << c.name;
  }
}

TEST(ScepClient, OperationUrlAddsOnlyTheQueryPair) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://ca.example/scep", "http://ca.example/scep?operation=GetCACaps"},
      {"http://ca.example/scep?profile=x", "http://ca.example/scep?profile=x&operation=GetCACaps"},
      {"http://ca.example/scep?", "http://ca.example/scep?operation=GetCACaps"},
      {"https://ca.example:8443/a/b/", "https://ca.example:8443/a/b/?operation=GetCACaps"},
      {"http://ca.example/cgi-bin/pkiclient.exe?a=1&b=2", "http://ca.example/cgi-bin/pkiclient.exe?a=1&b=2&operation=GetCACaps"},
  };
  for (const auto& [base, want] : cases) {
    auto client = qnl_scep::ScepClient::create(base);
    ASSERT_TRUE(client) << base;
    EXPECT_EQ(client->operation_url("GetCACaps").href(), want);
  }
  auto client = qnl_scep::ScepClient::create("http://ca.example/scep");
  EXPECT_EQ(client->operation_url("PKIOperation").search(), "?operation=PKIOperation");

  EXPECT_FALSE(qnl_scep::ScepClient::create("ftp://ca.example/scep"));
  EXPECT_FALSE(qnl_scep::ScepClient::create("not a url"));
}

}  // namespace
