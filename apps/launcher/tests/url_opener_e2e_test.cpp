// The headless opener of the enrollment page: one GET from a thread nobody waits for, redirects
// followed.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launcher/credentials/credential_helpers.hpp"
#include "qnl_net/client.hpp"
#include "qnl_platform_testing/peer_process.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/json_reader.hpp"

namespace {

TEST(UrlOpenerTest, WithoutABrowserTheAddressIsFetchedOnceFollowingItsRedirect) {
  qnl_platform_testing::PeerProcess peer("http_test_peer.py");
  auto ports = qnl_wire::parse_json(peer.first_line());
  const std::string base = "http://127.0.0.1:" + std::to_string(ports->find("http")->as_u64());

  auto opener = launcher::credentials::url_opener_for(true);
  ASSERT_TRUE(opener->open(base + "/redirect?to=/mark%3Fpage%3Denroll"));

  // The opener returned at once; the request arrives in its own time.
  qnl_runtime::Runtime rt(1);
  auto http = qnl_net::HttpClient::create();
  std::string received;
  for (int i = 0; i < 200 && received.find("/mark?page=enroll") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto r = rt.block_on(http->fetch(qnl_net::ClientRequest::get(base + "/received")));
    if (r) received = r->body;
  }
  EXPECT_NE(received.find(R"({"method": "GET", "path": "/mark?page=enroll"})"), std::string::npos) << received;
}

TEST(UrlOpenerTest, WithABrowserTheBrowserProgramIsStarted) {
  ::setenv("BROWSER", "/nonexistent/browser", 1);
  auto failed = launcher::credentials::url_opener_for(false)->open("http://127.0.0.1:1/");
  ::setenv("BROWSER", "/bin/true", 1);
  auto started = launcher::credentials::url_opener_for(false)->open("http://127.0.0.1:1/");
  ::unsetenv("BROWSER");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to spawn browser process");
  EXPECT_TRUE(started);
}

}  // namespace
