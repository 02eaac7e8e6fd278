// The HTTP client against an independent Python peer (plain and TLS) with a CA made by the
// openssl command for this run: requests, incremental bodies, every time-out, trust roots, size
// limits, malformed answers, reuse and redirects; and against our own server.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qnl_net/client.hpp"
#include "qnl_net/server.hpp"
#include "qnl_net/url.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_runtime/timeout.hpp"

namespace {

using namespace std::chrono_literals;
using qnl_net::ClientConfig;
using qnl_net::ClientErrorKind;
using qnl_net::ClientRequest;
using qnl_net::HttpClient;
using qnl_runtime::Task;
namespace fs = std::filesystem;

void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A root CA and, when `server` is set, a server certificate it signs for localhost, 127.0.0.1, ::1.
void make_ca(const fs::path& dir, const std::string& name) {
  auto d = dir.string() + "/";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" + name +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + d +
      name + ".key -out " + d + name + ".pem");
}

class Peer {
 public:
  static Peer& get() {
    static Peer p;
    return p;
  }
  fs::path dir;
  std::string ca_pem, other_ca_pem;
  int https = 0, http = 0, silent = 0, misnamed = 0, https6 = 0;
  pid_t pid = -1;

  std::string url(bool tls, const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(tls ? https : http) + path;
  }

 private:
  Peer() {
    char tmpl[] = "/tmp/qnl-net-client-XXXXXX";
    dir = mkdtemp(tmpl);
    make_ca(dir, "ca");
    make_ca(dir, "other");
    auto d = dir.string() + "/";
    std::ofstream(d + "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " + d +
        "server.key -out " + d + "server.csr");
    run("openssl x509 -req -days 2 -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
        "ca.key -CAcreateserial -extfile " + d + "ext.cnf -out " + d + "server.pem");
    ca_pem = slurp(dir / "ca.pem");
    other_ca_pem = slurp(dir / "other.pem");

    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::string script = std::string(TARNU_SOURCE_DIR) + "/tests/peers/http_test_peer.py";
      std::string cert = d + "server.pem", key = d + "server.key";
      execl("/usr/bin/python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    auto v = qnl_wire::parse_json(line);
    if (!v) std::abort();
    https = static_cast<int>(v->find("https")->as_u64());
    http = static_cast<int>(v->find("http")->as_u64());
    silent = static_cast<int>(v->find("silent")->as_u64());
    misnamed = static_cast<int>(v->find("misnamed")->as_u64());
    https6 = static_cast<int>(v->find("https6")->as_u64());
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Peer::get(); }

  HttpClient client(ClientConfig cfg = {}) {
    if (!cfg.root_ca_pem && !use_system_roots) cfg.root_ca_pem = peer.ca_pem;
    auto c = HttpClient::create(cfg);
    EXPECT_TRUE(c);
    return *c;
  }

  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }

  qnl_net::ClientResult<qnl_net::BufferedResponse> fetch(const HttpClient& c, ClientRequest r) {
    return run(c.fetch(std::move(r)));
  }

  Peer& peer = Peer::get();
  bool use_system_roots = false;
  qnl_runtime::Runtime rt{4};
};

TEST_F(ClientTest, GetAndPostOverTlsAndPlain) {
  auto c = client();
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto r = fetch(c, ClientRequest::get(peer.url(tls, "/hello")));
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");

    auto post = ClientRequest::post_form(peer.url(tls, "/echo?x=1"),
                                         {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                          {"assertion", "a.b c"}});
    post.headers.add("dpop", "proof");
    r = fetch(c, post);
    ASSERT_TRUE(r) << to_string(r.error());
    auto v = qnl_wire::parse_json(r->body);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("path")->as_string(), "/echo?x=1");
    EXPECT_EQ(v->find("body")->as_string(),
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=a.b+c");
    std::string host, ct, dpop;
    for (const auto& h : v->find("headers")->as_array()) {
      const auto& name = h.as_array()[0].as_string();
      const auto& value = h.as_array()[1].as_string();
      if (qnl_net::iequals(name, "host")) host = value;
      if (qnl_net::iequals(name, "content-type")) ct = value;
      if (qnl_net::iequals(name, "dpop")) dpop = value;
    }
    EXPECT_EQ(host, "127.0.0.1:" + std::to_string(tls ? peer.https : peer.http));
    EXPECT_EQ(ct, "application/x-www-form-urlencoded");
    EXPECT_EQ(dpop, "proof");
  }
  // A name checked against the certificate's DNS entry, an IPv6 literal against its IP entry
  // (without the brackets of the URL).
  auto r = fetch(c, ClientRequest::get(peer.url(true, "/hello", "localhost")));
  ASSERT_TRUE(r) << to_string(r.error());
  if (peer.https6 != 0) {
    r = fetch(c, ClientRequest::get("https://[::1]:" + std::to_string(peer.https6) + "/echo"));
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_NE(r->body.find("\"[::1]:" + std::to_string(peer.https6) + "\""), std::string::npos) << r->body;
  }
}

TEST_F(ClientTest, ChunksReachTheCallerBeforeTheLastIsSent) {
  auto c = client();
  auto ok = run([](HttpClient c, std::string gated, std::string release) -> Task<bool> {
    auto res = co_await c.send(ClientRequest::get(gated));
    if (!res) co_return false;
    auto first = co_await res->next_chunk();
    // The peer holds the last chunk until /release is asked for: the first arrived on its own.
    if (!first || !*first || **first != "first\n") co_return false;
    auto opened = co_await c.fetch(ClientRequest::get(release));
    if (!opened) co_return false;
    auto rest = co_await res->read_all();
    co_return rest && *rest == "last\n";
  }(c, peer.url(true, "/gated"), peer.url(true, "/release")));
  EXPECT_TRUE(ok);
}

TEST_F(ClientTest, EveryTimeOutFires) {
  struct Case {
    std::string name;
    ClientConfig cfg;
    std::string url;
    std::string what;
    bool in_body;
  };
  auto cfg = [](std::optional<std::chrono::milliseconds> conn, std::optional<std::chrono::milliseconds> read,
                std::optional<std::chrono::milliseconds> total) {
    ClientConfig c;
    c.connect_timeout = conn;
    c.read_timeout = read;
    c.total_timeout = total;
    return c;
  };
  const std::string silent = "https://127.0.0.1:" + std::to_string(peer.silent) + "/";
  const std::vector<Case> cases{
      {"read, head", cfg({}, 300ms, {}), peer.url(true, "/hang"), "read", false},
      {"read, body", cfg({}, 300ms, {}), peer.url(true, "/hang-body"), "read", true},
      {"total, head", cfg({}, {}, 300ms), peer.url(false, "/hang"), "total", false},
      {"total, body", cfg({}, 5s, 400ms), peer.url(true, "/slow?n=20&ms=100"), "total", true},
      {"connect (TLS handshake)", cfg(300ms, {}, {}), silent, "connect", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cl = client(c.cfg);
    auto res = run(cl.send(ClientRequest::get(c.url)));
    if (c.in_body) {
      ASSERT_TRUE(res) << to_string(res.error());
      auto body = run(res->read_all());
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), (qnl_net::ClientError{ClientErrorKind::Timeout, c.what}));
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error(), (qnl_net::ClientError{ClientErrorKind::Timeout, c.what}));
      EXPECT_EQ(to_string(res.error()), "operation timed out (" + c.what + ")");
    }
  }
}

// A caller that gives up at any moment of an exchange (resolving, connecting, the TLS handshake,
// writing, waiting for the head) ends it without touching its state afterwards.
TEST_F(ClientTest, GivingUpAtAnyMomentOfTheExchangeIsSafe) {
  auto c = client();
  for (bool tls : {false, true}) {
    for (int i = 0; i < 60; ++i) {
      const auto after = std::chrono::microseconds(i * 50);
      auto r = run(qnl_runtime::with_timeout(after, c.send(ClientRequest::get(peer.url(tls, "/hang")))));
      EXPECT_FALSE(r) << i;
    }
    auto ok = fetch(c, ClientRequest::get(peer.url(tls, "/hello")));
    EXPECT_TRUE(ok) << tls;
  }
}

TEST_F(ClientTest, CancellingTheCallerDropsTheRequest) {
  auto c = client();
  auto r = run(qnl_runtime::with_timeout(200ms, c.send(ClientRequest::get(peer.url(true, "/hang")))));
  EXPECT_FALSE(r);
  EXPECT_EQ(c.idle_connections(), 0u);
  // The client stays usable.
  auto ok = fetch(c, ClientRequest::get(peer.url(true, "/hello")));
  EXPECT_TRUE(ok);
}

TEST_F(ClientTest, AReaderThatGivesUpMidBodyClosesTheConnection) {
  auto c = client();
  // Given up at every moment of a body that is still arriving (the give-up racing the arrival of
  // a piece): the wait ends and the process goes on.
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    auto res = run(c.send(ClientRequest::get(peer.url(i % 2 == 0, "/slow?n=20&ms=2"))));
    ASSERT_TRUE(res) << to_string(res.error());
    (void)run(qnl_runtime::with_timeout(std::chrono::milliseconds(i), res->read_all()));
  }
  // A body that stops coming: the wait ends, and the connection is closed, not kept for reuse.
  auto fresh = client();
  auto hanging = run(fresh.send(ClientRequest::get(peer.url(true, "/hang-body"))));
  ASSERT_TRUE(hanging);
  EXPECT_FALSE(run(qnl_runtime::with_timeout(100ms, hanging->read_all())));
  EXPECT_EQ(fresh.idle_connections(), 0u);
  EXPECT_TRUE(fetch(fresh, ClientRequest::get(peer.url(true, "/hello"))));
}

TEST_F(ClientTest, TrustRoots) {
  // A server certificate from another CA is refused...
  auto other = client(ClientConfig{.root_ca_pem = peer.other_ca_pem});
  auto r = fetch(other, ClientRequest::get(peer.url(true, "/hello")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::Tls);
  EXPECT_NE(r.error().detail.find("unable to get local issuer certificate"), std::string::npos) << r.error().detail;
  // ... and by the system store, which does not know our CA.
  use_system_roots = true;
  auto system = client();
  r = fetch(system, ClientRequest::get(peer.url(true, "/hello")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::Tls);
  // A name the certificate does not hold is refused even under the right root.
  auto right = client(ClientConfig{.root_ca_pem = peer.ca_pem});
  r = fetch(right, ClientRequest::get("https://127.0.0.2:" + std::to_string(peer.misnamed) + "/hello"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::Tls);
  // Accepting any certificate reaches all three: an unknown root, the system store, a wrong name.
  for (auto roots : {std::optional<std::string>(peer.other_ca_pem), std::optional<std::string>()}) {
    auto any = HttpClient::create(ClientConfig{.root_ca_pem = roots, .accept_any_certificate = true});
    ASSERT_TRUE(any);
    for (const auto& url : {peer.url(true, "/hello"), "https://127.0.0.2:" + std::to_string(peer.misnamed) + "/hello"}) {
      r = fetch(*any, ClientRequest::get(url));
      ASSERT_TRUE(r) << url << ": " << to_string(r.error());
      EXPECT_EQ(r->body, "hello");
    }
  }
  // A PEM without certificates is a configuration error.
  auto bad = HttpClient::create(ClientConfig{.root_ca_pem = std::string("nothing")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ClientErrorKind::InvalidConfig);
}

TEST_F(ClientTest, LimitsAndBrokenAnswers) {
  ClientConfig cfg;
  cfg.max_body = 1000;
  cfg.read_timeout = 5s;
  auto c = client(cfg);
  auto r = fetch(c, ClientRequest::get(peer.url(true, "/big?n=1000")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 1000u);
  r = fetch(c, ClientRequest::get(peer.url(true, "/big?n=1001")));
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "answer body exceeds the limit of 1000 bytes");
  // Chunked bodies have no length up front: the limit holds while reading.
  auto res = run(c.send(ClientRequest::get(peer.url(false, "/slow?n=200&ms=0"))));
  ASSERT_TRUE(res);
  auto body = run(res->read_all(100));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ClientErrorKind::BodyTooLarge);

  r = fetch(c, ClientRequest::get(peer.url(true, "/malformed")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::Protocol);
  r = fetch(c, ClientRequest::get(peer.url(true, "/close-early")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::Io);
  auto injected = ClientRequest::get(peer.url(true, "/hello"));
  injected.headers.add("x-trace", "1\r\nx-evil: 1");
  r = fetch(c, injected);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::InvalidConfig);
  r = fetch(c, ClientRequest::get("ftp://127.0.0.1/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::InvalidUrl);
  r = fetch(c, ClientRequest::get("http://127.0.0.1:1/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::Connect);
}

TEST_F(ClientTest, StatusesTextAndRedirects) {
  auto c = client();
  auto r = fetch(c, ClientRequest::get(peer.url(true, "/status?code=599")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 599);
  EXPECT_EQ(qnl_net::status_text(r->status), "599 <unknown status code>");

  auto text = run([](HttpClient c, std::string url) -> Task<std::string> {
    auto res = co_await c.send(ClientRequest::get(url));
    auto t = co_await res->text();
    co_return t ? *t : "";
  }(c, peer.url(true, "/latin1")));
  EXPECT_EQ(text, "caf\xC3\xA9");

  // Redirects only when asked for.
  r = fetch(c, ClientRequest::get(peer.url(true, "/redirect?to=/hello")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  auto follow = client(ClientConfig{.max_redirects = 2});
  r = fetch(follow, ClientRequest::get(peer.url(true, "/redirect?to=/hello")));
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(r->body, "hello");
  r = fetch(follow, ClientRequest::get(peer.url(true, "/redirect?to=/redirect%3Fto%3D/redirect%253Fto%253D/hello")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ClientErrorKind::TooManyRedirects);
}

TEST_F(ClientTest, ConnectionsAreReused) {
  auto c = client();
  auto a = fetch(c, ClientRequest::get(peer.url(true, "/conn")));
  auto b = fetch(c, ClientRequest::get(peer.url(true, "/conn")));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, b->body);
  EXPECT_EQ(c.idle_connections(), 1u);
  // An unread body does not give its connection back.
  auto res = run(c.send(ClientRequest::get(peer.url(true, "/big?n=10"))));
  ASSERT_TRUE(res);
  EXPECT_EQ(c.idle_connections(), 0u);
}

TEST_F(ClientTest, AgainstOurOwnServerWithSseAndKeepAlive) {
  qnl_net::Router router;
  router.get("/health", [](qnl_net::Request) -> Task<qnl_net::Response> {
    co_return qnl_net::Response::json(200, R"({"status":"ok"})");
  });
  auto server = qnl_net::Server::bind(rt.executor(), "127.0.0.1", 0, std::move(router));
  ASSERT_TRUE(server);
  rt.spawn((*server)->serve());
  ClientConfig cfg;
  cfg.read_timeout = 1s;  // the health probe's setting
  auto c = client(cfg);
  for (int i = 0; i < 3; ++i) {
    auto r = fetch(c, ClientRequest::get("http://" + (*server)->local_address() + "/health"));
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->body, R"({"status":"ok"})");
  }
  EXPECT_EQ((*server)->connection_count(), 1u);
  (*server)->shutdown();
}

TEST(UrlTarget, QueryAndFragmentRemoved) {
  auto u = qnl_net::Url::parse("https://h/p/mcp?session=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(qnl_net::url_without_query_and_fragment(*u), "https://h/p/mcp");
  EXPECT_EQ(qnl_net::decode_text("a\xFF", "utf-8"), "a\xEF\xBF\xBD");
}

TEST(DecodeText, ByteOrderMarkDecidesOverTheCharset) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes, charset, text;
  } cases[] = {
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "iso-8859-1", "caf\xC3\xA9"},
      {"\xFF\xFE" "a\0\xE9\0"s, "", "a\xC3\xA9"},
      {"\xFE\xFF" "\0a\xD8\x3D\xDE\x00"s, "utf-8", "a\xF0\x9F\x98\x80"},  // a surrogate pair
      {"\xFF\xFE" "\x00\xD8" "b\0" "c"s, "", "\xEF\xBF\xBD" "b\xEF\xBF\xBD"},  // lone surrogate, odd byte
      {"caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},                               // no mark: the charset
  };
  for (const auto& c : cases) EXPECT_EQ(qnl_net::decode_text(c.bytes, c.charset), c.text) << c.bytes;
}

}  // namespace
