// The server over real loopback HTTP: keep-alive, HEAD, chunked bodies, the body limit, the
// loopback guard, streamed and server-sent-event answers, and the graceful stop.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "qnl_net/extract.hpp"
#include "qnl_net/server.hpp"
#include "qnl_net/sse.hpp"
#include "raw_http.hpp"

namespace {

using namespace std::chrono_literals;
using qnl_net::Request;
using qnl_net::Response;
using qnl_net::Router;
using qnl_net_test::RawConnection;
using qnl_runtime::Task;

// A body that sends "piece-N" pieces with a pause between them, and notes when it is dropped.
class SlowBody : public qnl_net::BodyStream {
 public:
  SlowBody(int pieces, std::chrono::milliseconds pause, std::shared_ptr<std::atomic<bool>> dropped)
      : pieces_(pieces), pause_(pause), dropped_(std::move(dropped)) {}
  ~SlowBody() override { *dropped_ = true; }
  Task<std::optional<std::string>> next() override {
    if (sent_ == pieces_) co_return std::nullopt;
    if (sent_ > 0) co_await qnl_runtime::sleep(pause_);
    co_return "piece-" + std::to_string(sent_++) + "\n";
  }

 private:
  int pieces_;
  std::chrono::milliseconds pause_;
  int sent_ = 0;
  std::shared_ptr<std::atomic<bool>> dropped_;
};

// A body whose source fails after its first piece.
class FailingBody : public qnl_net::BodyStream {
 public:
  Task<std::optional<std::string>> next() override {
    if (sent_++ == 0) co_return std::string("first\n");
    co_await qnl_runtime::sleep(50ms);
    throw std::runtime_error("source gone");
  }

 private:
  int sent_ = 0;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(qnl_net::ServerConfig cfg = {}) {
    Router r;
    r.get("/health", [](Request) -> Task<Response> { co_return Response::json(200, R"({"status":"ok"})"); });
    r.put("/auth/session", [](Request) -> Task<Response> { co_return Response::empty(204); });
    r.get("/split", [](Request) -> Task<Response> {
      auto res = Response::text(200, "ok");
      res.headers.add("x-note", "a\r\nset-cookie: evil=1");
      res.headers.add("x-fine", "b");
      co_return res;
    });
    r.post("/echo", [](Request req) -> Task<Response> {
      auto v = qnl_net::json_body(req);
      if (!v) co_return std::move(v.error());
      co_return Response::text(200, req.body);
    });
    r.get("/slow", [this](Request) -> Task<Response> {
      co_await qnl_runtime::sleep(300ms);
      ++slow_done;
      co_return Response::text(200, "done");
    });
    r.get("/stream", [this](Request) -> Task<Response> {
      Response res;
      res.headers.add("content-type", "text/plain");
      res.stream = std::make_shared<SlowBody>(3, 300ms, stream_dropped);
      co_return res;
    });
    r.get("/broken", [](Request) -> Task<Response> {
      Response res;
      res.stream = std::make_shared<FailingBody>();
      co_return res;
    });
    r.get("/events", [this](Request) -> Task<Response> {
      auto sub = events.subscribe();
      auto first = qnl_net::events_of({{"runtime.logs.snapshot", "{\"entries\":[]}"}});
      auto updates = qnl_net::broadcast_events<std::string>(
          std::move(sub), [](const std::string& s) { return std::optional<qnl_net::SseEvent>({"runtime.log.pushed", s}); },
          [](std::uint64_t) -> Task<std::optional<qnl_net::SseEvent>> {
            co_return qnl_net::SseEvent{"runtime.logs.snapshot", "{}"};
          });
      co_return qnl_net::sse_response(qnl_net::chain(std::move(first), std::move(updates)), keep_alive);
    });
    auto s = qnl_net::Server::bind(rt.executor(), "127.0.0.1", 0, std::move(r), cfg);
    ASSERT_TRUE(s) << s.error().message();
    server = *s;
    port = server->port();
    rt.spawn([](std::shared_ptr<qnl_net::Server> srv, std::atomic<bool>* done) -> Task<void> {
      co_await srv->serve();
      *done = true;
    }(server, &served));
  }

  void TearDown() override {
    if (server) {
      server->shutdown();
      for (int i = 0; i < 500 && !served; ++i) std::this_thread::sleep_for(10ms);
    }
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  qnl_runtime::Runtime rt{4};
  std::shared_ptr<qnl_net::Server> server;
  unsigned short port = 0;
  std::atomic<bool> served{false};
  std::atomic<int> slow_done{0};
  std::shared_ptr<std::atomic<bool>> stream_dropped = std::make_shared<std::atomic<bool>>(false);
  qnl_runtime::BroadcastSender<std::string> events = qnl_runtime::broadcast<std::string>(4);
  qnl_net::KeepAlive keep_alive{200ms, ""};
};

TEST_F(ServerTest, KeepAliveNotFoundMethodNotAllowedAndHead) {
  start();
  RawConnection c(port);
  auto a = c.request(qnl_net_test::get("/nope", port));
  EXPECT_EQ(a.status, 404u);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.header(qnl_net_test::http::field::content_length), "0");
  a = c.request("DELETE /health HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(a.status, 405u);
  EXPECT_EQ(a.header("allow"), "GET,HEAD");
  a = c.request("HEAD /health HTTP/1.1\r\n" + host() + "\r\n", true);
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.header(qnl_net_test::http::field::content_length), "15");
  a = c.request(qnl_net_test::get("/health", port));  // same connection after HEAD
  EXPECT_EQ(a.body, R"({"status":"ok"})");
  EXPECT_EQ(a.header("content-type"), "application/json");
  a = c.request("PUT /auth/session HTTP/1.1\r\n" + host() + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(a.status, 204u);
  EXPECT_TRUE(a.keep_alive);
  EXPECT_EQ(server->connection_count(), 1u);
  // A header value that would split the answer is left out.
  a = c.request(qnl_net_test::get("/split", port));
  EXPECT_EQ(a.header("x-fine"), "b");
  EXPECT_EQ(a.header("x-note"), "");
  EXPECT_EQ(a.header("set-cookie"), "");
}

TEST_F(ServerTest, ChunkedRequestBodiesAndRejections) {
  start();
  RawConnection c(port);
  auto a = c.request("POST /echo HTTP/1.1\r\n" + host() +
                     "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, R"({"a":1})");
  a = c.request("POST /echo HTTP/1.1\r\n" + host() + "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(a.status, 415u);
  EXPECT_EQ(a.body, "Expected request with `Content-Type: application/json`");
  a = c.request("POST /echo HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nContent-Length: 1\r\n\r\n{");
  EXPECT_EQ(a.status, 400u);
  EXPECT_TRUE(a.body.starts_with("Failed to parse the request body as JSON: ")) << a.body;
  EXPECT_TRUE(a.keep_alive);
  // A client that waits for "100 Continue" before sending its body.
  c.send("POST /echo HTTP/1.1\r\n" + host() +
         "Content-Type: application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  std::string interim;
  while (interim.find("\r\n\r\n") == std::string::npos) interim += c.read_some();
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  a = c.request("{}");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, "{}");
}

TEST_F(ServerTest, BodyLimitAnswers413) {
  qnl_net::ServerConfig cfg;
  cfg.body_limit = 1024;
  start(cfg);
  {
    RawConnection c(port);
    auto a = c.request("POST /echo HTTP/1.1\r\n" + host() +
                       "Content-Type: application/json\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_EQ(a.status, 413u);
    EXPECT_EQ(a.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_TRUE(c.closed_by_peer());
  }
  {
    RawConnection c(port);
    std::string chunk(800, 'x');
    c.send("POST /echo HTTP/1.1\r\n" + host() +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n320\r\n" + chunk + "\r\n320\r\n" +
           chunk + "\r\n0\r\n\r\n");
    auto a = c.read_answer();
    EXPECT_EQ(a.status, 413u);
  }
  {
    RawConnection c(port);
    auto a = c.request("POST /echo HTTP/1.1\r\n" + host() +
                       "Content-Type: application/json\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, ' '));
    EXPECT_EQ(a.status, 400u);  // within the limit: read, then refused as empty JSON
  }
}

TEST_F(ServerTest, LoopbackGuardRefusesForeignHostsAndOrigins) {
  start();
  struct Case {
    std::string headers;
    unsigned status;
    std::string body;
  };
  const std::string p = std::to_string(port);
  const std::vector<Case> cases{
      {"Host: evil.example\r\n", 403, "host not allowed"},
      {"Host: evil.example:" + p + "\r\n", 403, "host not allowed"},
      {"Host: 127.0.0.1:1\r\n", 403, "host not allowed"},
      {"Host: 127.0.0.1\r\n", 403, "host not allowed"},
      {"Host: 10.0.0.1:" + p + "\r\n", 403, "host not allowed"},
      {"", 403, "host not allowed"},
      {"Host: localhost:" + p + "\r\n", 200, ""},
      {"Host: LOCALHOST:" + p + "\r\n", 200, ""},
      {"Host: 127.0.0.2:" + p + "\r\n", 200, ""},
      {"Host: [::1]:" + p + "\r\n", 200, ""},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: https://evil.example\r\n", 403, "origin not allowed"},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", 403, "origin not allowed"},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example@localhost\r\n", 403, "origin not allowed"},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example@127.0.0.1:" + p + "\r\n", 403, "origin not allowed"},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:5173\r\n", 200, ""},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://[::1]:9\r\n", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    RawConnection conn(port);
    auto a = conn.request("GET /health HTTP/1.1\r\n" + c.headers + "\r\n");
    EXPECT_EQ(a.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(a.body, c.body);
    }
  }
}

TEST_F(ServerTest, LargeTrailersAre431AndTheServerGoesOn) {
  start();
  {
    RawConnection c(port);
    auto a = c.request("POST /echo HTTP/1.1\r\n" + host() +
                       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n"
                       "X-Big: " + std::string(70000, 'v') + "\r\n\r\n");
    EXPECT_EQ(a.status, 431u);
    EXPECT_TRUE(c.closed_by_peer());
  }
  {
    // Endless trailers: refused long before they end.
    RawConnection c(port);
    c.send("POST /echo HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n0\r\n");
    const std::string line = "X-T: " + std::string(1018, 't') + "\r\n";
    std::string piece;
    for (int i = 0; i < 64; ++i) piece += line;
    std::size_t sent = 0;
    boost::system::error_code ec;
    while (!ec && sent < 256u * 1024 * 1024) sent += boost::asio::write(c.socket(), boost::asio::buffer(piece), ec);
    EXPECT_TRUE(ec) << "all of " << sent << " bytes were taken";
    EXPECT_LT(sent, 64u * 1024 * 1024);
  }
  RawConnection other(port);
  EXPECT_EQ(other.request(qnl_net_test::get("/health", port)).status, 200u);
}

TEST_F(ServerTest, AmbiguousFramingIs400AndClosesTheConnection) {
  start();
  const std::string post = "POST /echo HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n";
  const std::string smuggled = "GET /health HTTP/1.1\r\n" + host() + "\r\n";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"gzip coding carrying a second request", post + "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n" + smuggled},
      {"gzip coding alone", post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled},
      {"identity coding", post + "Transfer-Encoding: identity\r\n\r\n" + smuggled},
      {"chunked then gzip", post + "Transfer-Encoding: chunked, gzip\r\n\r\n" + smuggled},
      {"coding and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled},
      {"two hosts", "GET /health HTTP/1.1\r\n" + host() + host() + "\r\n" + smuggled},
      {"two origins", "GET /health HTTP/1.1\r\n" + host() + "Origin: http://localhost\r\nOrigin: http://localhost\r\n\r\n"},
      {"folded header", "GET /health HTTP/1.1\r\n" + host() + "X-A: 1\r\n 2\r\n\r\n"},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n{}\r\n0\r\n\r\n" + smuggled},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    RawConnection c(port);
    auto a = c.request(bytes);
    EXPECT_EQ(a.status, 400u);
    EXPECT_FALSE(a.keep_alive);
    EXPECT_TRUE(c.closed_by_peer());  // one answer only
  }
}

TEST_F(ServerTest, HeadIsBoundByTheReadTimeoutNotTheIdleOne) {
  qnl_net::ServerConfig cfg;
  cfg.idle_timeout = std::chrono::minutes(5);
  cfg.read_timeout = 200ms;
  start(cfg);
  RawConnection partial(port);
  partial.send("GET /health HTTP/1.1\r\nHo");  // a head that never ends
  EXPECT_TRUE(partial.closed_by_peer());
}

TEST_F(ServerTest, SilentAndStalledClientsAreClosed) {
  qnl_net::ServerConfig cfg;
  cfg.idle_timeout = 200ms;
  cfg.read_timeout = 200ms;
  start(cfg);
  RawConnection idle(port);  // never sends anything
  RawConnection partial(port);
  partial.send("GET /health HTTP/1.1\r\nHo");  // a head that never ends
  RawConnection body(port);
  body.send("POST /echo HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{");
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(partial.closed_by_peer());
  EXPECT_TRUE(body.closed_by_peer());
}

TEST_F(ServerTest, StreamedBodyArrivesPieceByPiece) {
  start();
  RawConnection c(port);
  c.send(qnl_net_test::get("/stream", port));
  std::string seen;
  while (seen.find("piece-0") == std::string::npos) seen += c.read_some();
  EXPECT_NE(seen.find("Transfer-Encoding: chunked"), std::string::npos) << seen;
  // The first piece is here while the body is still open (the last piece comes 600 ms later).
  EXPECT_EQ(seen.find("piece-2"), std::string::npos);
  EXPECT_FALSE(*stream_dropped);
  while (seen.find("\r\n0\r\n\r\n") == std::string::npos) seen += c.read_some();
  EXPECT_NE(seen.find("piece-2"), std::string::npos);
  // The connection stays usable after the streamed answer.
  auto a = c.request(qnl_net_test::get("/health", port));
  EXPECT_EQ(a.status, 200u);
}

TEST_F(ServerTest, AStreamWhoseSourceFailsEndsWithoutItsLastChunk) {
  start();
  RawConnection c(port);
  c.send(qnl_net_test::get("/broken", port));
  std::string seen;
  while (seen.find("first") == std::string::npos) seen += c.read_some();
  // The connection closes, keep-alive or not, and the body never gets its end.
  std::string more;
  do {
    more = c.read_some();
    seen += more;
  } while (!more.empty());
  EXPECT_EQ(seen.find("\r\n0\r\n\r\n"), std::string::npos) << seen;
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(ServerTest, ServerSentEventsWithKeepAlive) {
  start();
  RawConnection c(port);
  c.send(qnl_net_test::get("/events", port, "Accept: text/event-stream\r\n"));
  std::string seen;
  while (seen.find("data: {\"entries\":[]}\n\n") == std::string::npos) seen += c.read_some();
  EXPECT_NE(seen.find("content-type: text/event-stream"), std::string::npos);
  EXPECT_NE(seen.find("cache-control: no-cache"), std::string::npos);
  // Nothing published: keep-alive comments arrive.
  while (seen.find(":\n\n") == std::string::npos) seen += c.read_some();
  events.send("{\"seq\":1}");
  while (seen.find("event: runtime.log.pushed\ndata: {\"seq\":1}\n\n") == std::string::npos) seen += c.read_some();
  for (int i = 2; i < 12; ++i) events.send("{\"seq\":" + std::to_string(i) + "}");
  while (seen.find("{\"seq\":11}") == std::string::npos) seen += c.read_some();
  // Events are whole and in order, keep-alives only between them.
  EXPECT_LT(seen.find("{\"seq\":1}"), seen.find("{\"seq\":11}"));
}

TEST(BroadcastEvents, LagIsReportedOnceThenTheOldestHeldMessagesFollow) {
  qnl_runtime::Runtime rt(2);
  auto tx = qnl_runtime::broadcast<int>(4);
  std::vector<std::uint64_t> lags;
  auto source = qnl_net::broadcast_events<int>(
      tx.subscribe(), [](const int& v) -> std::optional<qnl_net::SseEvent> {
        if (v == 9) return std::nullopt;  // nothing sent for this one
        return qnl_net::SseEvent{"n", std::to_string(v)};
      },
      [&lags](std::uint64_t missed) -> Task<std::optional<qnl_net::SseEvent>> {
        lags.push_back(missed);
        co_return qnl_net::SseEvent{"snapshot", "{}"};
      });
  for (int i = 0; i < 10; ++i) tx.send(i);
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    auto ev = rt.block_on(source());
    ASSERT_TRUE(ev);
    got.push_back(ev->name + ":" + ev->data);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"snapshot:{}", "n:6", "n:7", "n:8"}));
  EXPECT_EQ(lags, (std::vector<std::uint64_t>{6}));
  {
    auto closing = std::move(tx);
  }
  EXPECT_FALSE(rt.block_on(source()));
}

TEST_F(ServerTest, ClientGoingAwayDropsTheStream) {
  start();
  {
    RawConnection c(port);
    c.send(qnl_net_test::get("/events", port));
    std::string seen;
    while (seen.find("entries") == std::string::npos) seen += c.read_some();
    EXPECT_EQ(server->connection_count(), 1u);
  }
  // The connection ends without any write to notice the close: the server watches the socket.
  for (int i = 0; i < 300 && server->connection_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server->connection_count(), 0u);
  // The subscription was released with the stream: publishing finds no subscriber.
  for (int i = 0; i < 300 && events.send("{}") != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(events.send("{}"), 0u);
}

TEST_F(ServerTest, ShutdownFinishesInFlightRequestsAndClosesIdleOnes) {
  start();
  RawConnection idle(port);
  auto a = idle.request(qnl_net_test::get("/health", port));
  EXPECT_EQ(a.status, 200u);
  RawConnection busy(port);
  busy.send(qnl_net_test::get("/slow", port));
  std::this_thread::sleep_for(100ms);
  server->shutdown();
  EXPECT_TRUE(idle.closed_by_peer());
  a = busy.read_answer();
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, "done");
  EXPECT_FALSE(a.keep_alive);
  for (int i = 0; i < 300 && !served; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(served);
  // No longer accepting.
  EXPECT_THROW(RawConnection late(port), boost::system::system_error);
}

TEST_F(ServerTest, ShutdownCancelsStreamsAfterTheGraceTime) {
  qnl_net::ServerConfig cfg;
  cfg.shutdown_grace = 200ms;
  start(cfg);
  RawConnection c(port);
  c.send(qnl_net_test::get("/events", port));
  std::string seen;
  while (seen.find("entries") == std::string::npos) seen += c.read_some();
  server->shutdown();
  for (int i = 0; i < 300 && !served; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(served);
  EXPECT_EQ(server->connection_count(), 0u);
}

TEST(LoopbackGuard, HostAndOriginRules) {
  EXPECT_TRUE(qnl_net::is_loopback_host_header("127.0.0.1:3334", 3334));
  EXPECT_TRUE(qnl_net::is_loopback_host_header("localhost", 80));
  EXPECT_FALSE(qnl_net::is_loopback_host_header("localhost", 3334));
  EXPECT_FALSE(qnl_net::is_loopback_host_header("localhost.evil.example:3334", 3334));
  EXPECT_FALSE(qnl_net::is_loopback_host_header("[::1:3334", 3334));
  EXPECT_FALSE(qnl_net::is_loopback_host_header("127.0.0.1:03334x", 3334));
  EXPECT_FALSE(qnl_net::is_loopback_host_header("0.0.0.0:3334", 3334));
  EXPECT_TRUE(qnl_net::is_loopback_origin("http://127.0.0.1:3334"));
  EXPECT_TRUE(qnl_net::is_loopback_origin("https://localhost"));
  EXPECT_FALSE(qnl_net::is_loopback_origin("http://localhost.evil.example"));
  EXPECT_FALSE(qnl_net::is_loopback_origin("file://"));
  EXPECT_FALSE(qnl_net::is_loopback_origin("null"));
  // An origin has no user information, path, query or fragment.
  for (const char* o : {"http://evil.example@localhost", "http://user:pw@localhost:3334", "http://localhost/",
                        "http://localhost/path", "http://localhost?q", "http://localhost#f", "http://localhost\\x",
                        "http://local\thost", "http://localhost ", "http://", "localhost"}) {
    EXPECT_FALSE(qnl_net::is_loopback_origin(o)) << o;
  }
  EXPECT_TRUE(qnl_net::is_loopback_origin("http://[::1]:80"));
}

}  // namespace
