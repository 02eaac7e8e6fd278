#include <gtest/gtest.h>

#include <fstream>

#include "brevane_testing/pebble.hpp"
#include "qnl_acme/http_client.hpp"

namespace {

using qnl_acme::AcmeHttpClientChoice;

class CustomRootTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    auto p = folder.path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  brevane_testing::TempFolder folder;
};

TEST_F(CustomRootTest, FailuresCarryThePemReadersText) {
  auto cert = brevane_testing::make_self_signed_certificate(folder.path(), "root", "DNS:localhost");
  const std::string pem = brevane_testing::read_text_file(cert);
  struct Row {
    std::string path;
    const char* error;
  };
  const Row rows[] = {
      {(folder.path() / "absent.pem").string(), "ACME HTTP client (custom root): I/O error: No such file or directory"},
      {file("empty.pem", ""), "ACME HTTP client (custom root): no items found"},
      {file("key.pem", brevane_testing::read_text_file(folder.path() / "root-key.pem")),
       "ACME HTTP client (custom root): no items found"},
      {file("cut.pem", pem.substr(0, pem.size() / 2)),
       "ACME HTTP client (custom root): missing section end marker: -----END CERTIFICATE-----"},
      {file("junk.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
       "ACME HTTP client (custom root): "},
  };
  for (const auto& r : rows) {
    auto choice = qnl_acme::map_acme_http_client_result(r.path);
    ASSERT_FALSE(choice) << r.path;
    EXPECT_TRUE(to_string(choice.error()).starts_with(r.error)) << to_string(choice.error());
    EXPECT_EQ(choice.error().variant(), qnl_acme::AcmeEnrollmentError::Variant::Other);
    AcmeHttpClientChoice custom{AcmeHttpClientChoice::CustomRoot{r.path}};
    auto built = qnl_acme::build_acme_http_client(custom);
    ASSERT_FALSE(built);
    EXPECT_EQ(to_string(built.error()), to_string(choice.error()));
  }
  // A certificate the TLS library cannot read fails with its text after the prefix.
  auto junk = qnl_acme::map_acme_http_client_result(rows[4].path);
  EXPECT_GT(to_string(junk.error()).size(), std::string(rows[4].error).size());

  // A private key and then a certificate: the certificate is used; the path is kept unchanged.
  const std::string both = file("both.pem", brevane_testing::read_text_file(folder.path() / "root-key.pem") + pem);
  auto choice = qnl_acme::map_acme_http_client_result(both);
  ASSERT_TRUE(choice) << to_string(choice.error());
  EXPECT_EQ(*choice, (AcmeHttpClientChoice{AcmeHttpClientChoice::CustomRoot{both}}));
}

TEST(HttpClientChoice, DefaultAndShared) {
  auto choice = qnl_acme::check_acme_http_client();
  ASSERT_TRUE(choice);
  EXPECT_EQ(*choice, AcmeHttpClientChoice{AcmeHttpClientChoice::Default{}});
  auto a = qnl_acme::build_acme_http_client(*choice);
  auto b = qnl_acme::build_acme_http_client(*choice);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->get(), b->get());

  // A shared client receives the requests of every handle built from the choice.
  struct Counting final : brevane::AcmeHttpClient {
    mutable std::atomic<int> calls{0};
    brevane::Task<brevane::AcmeResult<brevane::AcmeResponse>> request(brevane::AcmeRequest) const override {
      ++calls;
      co_return brevane::AcmeResponse{204, {}, std::make_unique<brevane::MemoryBody>("")};
    }
  };
  auto counting = std::make_shared<Counting>();
  AcmeHttpClientChoice shared{AcmeHttpClientChoice::Shared{counting}};
  qnl_runtime::Runtime rt{1};
  for (int i = 0; i < 2; ++i) {
    auto handle = qnl_acme::build_acme_http_client(shared);
    ASSERT_TRUE(handle);
    auto reply = rt.block_on((*handle)->request(brevane::AcmeRequest{}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204);
  }
  EXPECT_EQ(counting->calls.load(), 2);
}

}  // namespace
