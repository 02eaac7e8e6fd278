// The callback servers over real loopback HTTP: the two routes with their pages and one-time
// hand-over, the wait's outcomes, the listener and the browser launch.

#include <gtest/gtest.h>

#include <cstdlib>

#include "auth_flow/callback_server.hpp"
#include "qnl_net/client.hpp"
#include "qnl_net/url.hpp"

namespace auth_flow {
namespace {

using namespace std::chrono_literals;

struct Answer {
  std::uint16_t status = 0;
  std::string content_type;
  std::string body;
};

Task<Answer> call(qnl_net::Method method, std::string url) {
  auto client = qnl_net::HttpClient::create();
  if (!client) throw std::runtime_error("no client");
  qnl_net::ClientRequest req = qnl_net::ClientRequest::get(std::move(url));
  req.method = method;
  auto answer = co_await client->fetch(std::move(req));
  if (!answer) throw std::runtime_error(qnl_net::to_string(answer.error()));
  co_return Answer{answer->status, std::string(answer->headers.get("content-type").value_or("")), answer->body};
}

Task<Answer> get(std::string url) {
  Answer a = co_await call(qnl_net::Method::Get, std::move(url));
  co_return a;
}

std::string with_query(const std::string& base, const qnl_net::FormPairs& pairs) {
  return base + "?" + qnl_net::form_urlencoded_serialize(pairs);
}

bool contains(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

class CallbackServerTest : public ::testing::Test {
 protected:
  qnl_runtime::Runtime rt{2};
};

TEST_F(CallbackServerTest, CliRouteHandsTheTokenOverOnceToTheRightSession) {
  auto server = start_cli_auth_callback_server(rt.executor(), "/auth/callback", "sess-1");
  ASSERT_TRUE(server) << server.error().alternate();
  const std::string uri = server->redirect_uri();
  ASSERT_TRUE(uri.starts_with("http://localhost:")) << uri;
  ASSERT_TRUE(uri.ends_with("/auth/callback")) << uri;

  // A stray session is refused before the slot is touched.
  Answer wrong = rt.block_on(get(with_query(uri, {{"session_id", "other"}, {"identity_token", "bad"}})));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(contains(wrong.body, "session mismatch: expected sess-1, received other")) << wrong.body;

  Answer right = rt.block_on(get(with_query(
      uri, {{"session_id", "sess-1"}, {"identity_token", "tok123"}, {"final_redirect", "https://ui.example/"},
            {"is_new_user", "true"}})));
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(contains(right.body, R"(const FINAL_REDIRECT_URL = "https://ui.example/getting-started?from_cli=true";)"));

  Answer again = rt.block_on(get(with_query(uri, {{"session_id", "sess-1"}, {"identity_token", "tok456"}})));
  EXPECT_EQ(again.status, 400);
  EXPECT_TRUE(contains(again.body, "identity token already received")) << again.body;

  auto token = rt.block_on(server->wait(5s));
  ASSERT_TRUE(token) << token.error().alternate();
  EXPECT_EQ(*token, "tok123");
}

TEST_F(CallbackServerTest, CliRouteQueryRejectionsAndFrameworkAnswers) {
  auto server = start_cli_auth_callback_server(rt.executor(), "/auth/callback", "s");
  ASSERT_TRUE(server);
  const std::string uri = server->redirect_uri();
  struct Case {
    qnl_net::FormPairs query;
    std::string_view failure;
  };
  const Case cases[] = {
      {{{"identity_token", "t"}}, "missing field `session_id`"},
      {{{"session_id", "s"}}, "missing field `identity_token`"},
      {{{"session_id", "s"}, {"session_id", "s"}, {"identity_token", "t"}}, "duplicate field `session_id`"},
      {{{"session_id", "s"}, {"identity_token", "t"}, {"is_new_user", "yes"}}, "is_new_user"},
  };
  for (const auto& c : cases) {
    Answer a = rt.block_on(get(with_query(uri, c.query)));
    EXPECT_EQ(a.status, 400) << c.failure;
    EXPECT_TRUE(a.body.starts_with("Failed to deserialize query string")) << a.body;
    EXPECT_TRUE(contains(a.body, c.failure)) << a.body;
  }
  const std::string base = uri.substr(0, uri.size() - std::string_view("/auth/callback").size());
  EXPECT_EQ(rt.block_on(call(qnl_net::Method::Post, uri)).status, 405);
  EXPECT_EQ(rt.block_on(get(base + "/other")).status, 404);
  Answer head = rt.block_on(call(qnl_net::Method::Head, with_query(uri, {{"session_id", "x"}, {"identity_token", "t"}})));
  EXPECT_EQ(head.status, 400);
  EXPECT_EQ(head.body, "");

  // None of that delivered anything: the right callback still does, with the dashboard target.
  Answer right = rt.block_on(get(with_query(
      uri, {{"session_id", "s"}, {"identity_token", "t"}, {"final_redirect", "https://ui.example"}, {"is_new_user", "false"}})));
  EXPECT_EQ(right.status, 200);
  EXPECT_TRUE(contains(right.body, R"("https://ui.example/dashboard")"));
  EXPECT_EQ(*rt.block_on(server->wait(5s)), "t");
}

TEST_F(CallbackServerTest, EnrollmentRoutePagesAndOneDelivery) {
  auto server = start_enrollment_callback_server(rt.executor());
  ASSERT_TRUE(server) << server.error().alternate();
  const std::string uri = server->redirect_uri();
  ASSERT_TRUE(uri.ends_with(":" + uri.substr(17, uri.find('/', 17) - 17) + "/enroll/device/callback")) << uri;
  struct Case {
    qnl_net::FormPairs query;
    std::uint16_t status;
    std::string_view marker;
  };
  const Case cases[] = {
      // The first delivers its parameters; later ones only get their pages.
      {{{"code", ""}, {"state", "st"}, {"final_redirect", "https://ui.example/"}}, 200, "Enrollment successful"},
      {{{"code", "c"}, {"error", "e"}}, 200, "Enrollment successful"},
      {{{"error", "access_denied"}}, 200, "Authorization cancelled"},
      {{{"state", "st"}}, 400, "Authorization cancelled"},
  };
  for (const auto& c : cases) {
    Answer a = rt.block_on(get(with_query(uri, c.query)));
    EXPECT_EQ(a.status, c.status) << c.marker;
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
    EXPECT_TRUE(contains(a.body, c.marker)) << a.body;
  }
  Answer first = rt.block_on(get(with_query(uri, {{"code", "x"}})));
  EXPECT_TRUE(contains(first.body, R"(const FINAL_REDIRECT_URL = null;)"));

  auto params = rt.block_on(wait_for_enrollment_callback(std::move(*server), 5s));
  ASSERT_TRUE(params) << params.error().alternate();
  EXPECT_EQ(*params, (CallbackParams{{"code", ""}, {"state", "st"}, {"final_redirect", "https://ui.example/"}}));
}

TEST_F(CallbackServerTest, EnrollmentSuccessPageAlwaysGoesToGettingStarted) {
  auto server = start_enrollment_callback_server(rt.executor());
  ASSERT_TRUE(server);
  Answer a = rt.block_on(get(with_query(server->redirect_uri(), {{"code", "c"}, {"final_redirect", "https://ui.example//"}})));
  EXPECT_TRUE(contains(a.body, R"("https://ui.example/getting-started?from_cli=true")")) << a.body;
}

TEST_F(CallbackServerTest, WaitOutcomes) {
  // A value delivered in the same instant as the time-out is taken.
  {
    auto server = start_cli_auth_callback_server(rt.executor(), "/auth/callback", "s");
    ASSERT_TRUE(server);
    rt.block_on(get(with_query(server->redirect_uri(), {{"session_id", "s"}, {"identity_token", "early"}})));
    auto token = rt.block_on(server->wait(0s));
    ASSERT_TRUE(token) << token.error().alternate();
    EXPECT_EQ(*token, "early");
  }
  // Time-outs, with each server's text; a late callback still gets a page but delivers nothing.
  {
    auto server = start_cli_auth_callback_server(rt.executor(), "/auth/callback", "s");
    ASSERT_TRUE(server);
    const std::string uri = server->redirect_uri();
    auto token = rt.block_on(server->wait(10ms));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().alternate(), "timed out waiting for authentication");
    Answer late = rt.block_on(get(with_query(uri, {{"session_id", "s"}, {"identity_token", "t"}})));
    EXPECT_EQ(late.status, 400);
    EXPECT_TRUE(contains(late.body, "failed to deliver identity token")) << late.body;
  }
  {
    auto server = start_enrollment_callback_server(rt.executor());
    ASSERT_TRUE(server);
    auto params = rt.block_on(wait_for_enrollment_callback(std::move(*server), 10ms));
    ASSERT_FALSE(params);
    EXPECT_EQ(params.error().alternate(), "timed out waiting for enrollment");
  }
  // The server task ending closes the channel: the wait fails at once, whatever its time-out.
  {
    auto server = start_cli_auth_callback_server(rt.executor(), "/auth/callback", "s");
    ASSERT_TRUE(server);
    server->stop();
    auto token = rt.block_on(server->wait(300s));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().alternate(), "channel closed");
  }
}

TEST_F(CallbackServerTest, TwoServersDoNotSeeEachOthersCallbacks) {
  auto signin = start_cli_auth_callback_server(rt.executor(), "/auth/callback", "s");
  auto enroll = start_enrollment_callback_server(rt.executor());
  ASSERT_TRUE(signin && enroll);
  const auto port_of = [](const std::string& uri) { return qnl_net::Url::parse(uri)->port(); };
  EXPECT_NE(port_of(signin->redirect_uri()), port_of(enroll->redirect_uri()));
  const std::string signin_base = signin->redirect_uri().substr(0, signin->redirect_uri().rfind("/auth/callback"));
  EXPECT_EQ(rt.block_on(get(signin_base + "/enroll/device/callback?code=x")).status, 404);
  EXPECT_EQ(rt.block_on(get(with_query(signin->redirect_uri(), {{"session_id", "s"}, {"identity_token", "t"}}))).status, 200);
  EXPECT_FALSE(rt.block_on(enroll->wait(10ms)));
  EXPECT_EQ(*rt.block_on(signin->wait(5s)), "t");
}

TEST(CallbackListener, HostMustBeAnAddressLiteral) {
  qnl_runtime::Runtime rt{1};
  auto named = bind_callback_listener(rt.executor(), "localhost", qnl_net::Router());
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(), "failed to parse socket address");
  auto v6 = bind_callback_listener(rt.executor(), "[::1]", qnl_net::Router());
  if (v6) {
    EXPECT_NE((*v6)->port(), 0);  // a machine without IPv6 fails to bind instead
  }
}

TEST(OpenBrowser, BrowserVariable) {
  const char* saved = std::getenv("BROWSER");
  const std::string restore = saved ? saved : "";
  ::setenv("BROWSER", "", 1);
  auto empty = open_browser("http://localhost:1/");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "failed to spawn browser process");
  EXPECT_EQ(empty.error().cause_count(), 1u);
  ::setenv("BROWSER", "/nonexistent/browser program", 1);
  EXPECT_FALSE(open_browser("http://localhost:1/"));
  // A browser that starts and fails at once is still a success: it is not watched.
  ::setenv("BROWSER", "/bin/false", 1);
  EXPECT_TRUE(open_browser("http://localhost:1/"));
  if (saved) {
    ::setenv("BROWSER", restore.c_str(), 1);
  } else {
    ::unsetenv("BROWSER");
  }
}

}  // namespace
}  // namespace auth_flow
