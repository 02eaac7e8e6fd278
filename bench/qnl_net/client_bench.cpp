// The HTTP client on loopback: requests per second over one kept-alive connection to our own
// server, and the cost of a request on a fresh TLS connection (TCP connect, full handshake with
// an ECDSA P-256 certificate, one small exchange) against a minimal in-process TLS server.

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qnl_net/client.hpp"
#include "qnl_net/server.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

void BM_KeepAliveGet(benchmark::State& state) {
  qnl_runtime::Runtime rt;
  qnl_net::Router router;
  router.get("/health", [](qnl_net::Request) -> qnl_runtime::Task<qnl_net::Response> {
    co_return qnl_net::Response::json(200, R"({"status":"ok"})");
  });
  auto server = qnl_net::Server::bind(rt.executor(), "127.0.0.1", 0, std::move(router));
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return;
  }
  rt.spawn((*server)->serve());
  auto client = *qnl_net::HttpClient::create();
  std::string url = "http://" + (*server)->local_address() + "/health";
  for (auto _ : state) {
    auto r = rt.block_on(client.fetch(qnl_net::ClientRequest::get(url)));
    if (!r) {
      state.SkipWithError(to_string(r.error()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["server_connections"] = static_cast<double>((*server)->connection_count());
  (*server)->shutdown();
}

// A TLS server that answers each connection once and closes it.
class TlsEcho {
 public:
  TlsEcho() : ctx_(asio::ssl::context::tls_server), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    char tmpl[] = "/tmp/qnl-net-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto d = dir_.string() + "/";
    auto run = [](const std::string& c) { return std::system((c + " >/dev/null 2>&1").c_str()) == 0; };
    {
      std::ofstream ext(d + "ext");
      ext << "subjectAltName=IP:127.0.0.1\n";
    }
    ok_ = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=ca "
              "-addext basicConstraints=critical,CA:TRUE -keyout " + d + "ca.key -out " + d + "ca.pem") &&
          run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " + d +
              "s.key -out " + d + "s.csr") &&
          run("openssl x509 -req -days 2 -in " + d + "s.csr -CA " + d + "ca.pem -CAkey " + d +
              "ca.key -CAcreateserial -extfile " + d + "ext -out " + d + "s.pem");
    if (!ok_) return;
    std::ifstream in(d + "ca.pem");
    ca_pem_.assign(std::istreambuf_iterator<char>(in), {});
    ctx_.use_certificate_chain_file(d + "s.pem");
    ctx_.use_private_key_file(d + "s.key", asio::ssl::context::pem);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsEcho() {
    stop_ = true;
    if (thread_.joinable()) {
      boost::system::error_code ec;
      tcp::socket poke(io_);
      poke.connect(acceptor_.local_endpoint(), ec);
      thread_.join();
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& ca_pem() const { return ca_pem_; }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) continue;
      s.set_option(tcp::no_delay(true), ec);
      asio::ssl::stream<tcp::socket> tls(std::move(s), ctx_);
      tls.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;
      std::string req;
      asio::read_until(tls, asio::dynamic_buffer(req), "\r\n\r\n", ec);
      asio::write(tls, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")), ec);
      tls.shutdown(ec);
    }
  }
  asio::io_context io_;
  asio::ssl::context ctx_;
  tcp::acceptor acceptor_;
  fs::path dir_;
  std::string ca_pem_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_FreshTlsConnection(benchmark::State& state) {
  TlsEcho server;
  if (!server.ok()) {
    state.SkipWithError("could not make the test certificates");
    return;
  }
  qnl_runtime::Runtime rt(2);
  qnl_net::ClientConfig cfg;
  cfg.root_ca_pem = server.ca_pem();
  auto client = *qnl_net::HttpClient::create(cfg);
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  for (auto _ : state) {
    auto r = rt.block_on(client.fetch(qnl_net::ClientRequest::get(url)));
    if (!r) {
      state.SkipWithError(to_string(r.error()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_KeepAliveGet)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshTlsConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
