// The local service's forwarding beside nginx: one small native upstream (a cloud proxy without
// checks: challenge, token, and a chat-completions route answering JSON or a stream of chunks
// 10 ms apart) reached directly, through nginx `proxy_pass` (loopback, `proxy_buffering off`,
// HTTP/1.1 keep-alive to the upstream) and through the real service (`tarnu authenticator start
// --foreground`) with a ready session, which adds its bearer token and a fresh DPoP proof to
// every request.
//
// Buffered POSTs are driven by wrk (same settings on each path): requests per second, p50 and
// p99, and the latency each proxy adds over the direct path (p50), with the service's addition
// over nginx's as a ratio. Streams are timed by a plain socket client, one request at a time: the
// added time to the first chunk and the added delay per chunk of each proxy. Figures only.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qnl_net/server.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/json_reader.hpp"
#include "tarnu_testing/folders.hpp"

namespace {

namespace fs = std::filesystem;
namespace pt = qnl_platform_testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 5;
constexpr auto kChunkSpacing = 10ms;
const std::string kBody = R"({"model":"m","messages":[{"role":"user","content":"hello"}],"max_tokens":16})";
const std::string kStreamBody = R"({"model":"m","messages":[{"role":"user","content":"hello"}],"stream":true})";

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// ---- the native upstream ----

class Chunks : public qnl_net::BodyStream {
 public:
  qnl_runtime::Task<std::optional<std::string>> next() override {
    if (sent_ == kChunks) co_return std::nullopt;
    if (sent_ > 0) co_await qnl_runtime::sleep(kChunkSpacing);
    co_return "data: {\"n\":" + std::to_string(sent_++) + "}\n\n";
  }

 private:
  int sent_ = 0;
};

qnl_net::Router upstream_routes() {
  qnl_net::Router r;
  r.post("/api/auth2/challenge", [](qnl_net::Request) -> qnl_runtime::Task<qnl_net::Response> {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    co_return qnl_net::Response::json(200, R"({"challenge":"bench-challenge","expires_at":)" +
                                               std::to_string(now.count() + 300) + "}");
  });
  r.post("/api/auth2/token", [](qnl_net::Request) -> qnl_runtime::Task<qnl_net::Response> {
    co_return qnl_net::Response::json(200, R"({"access_token":"bench-token","token_type":"DPoP","expires_in":3600})");
  });
  r.post("/openai/v1/chat/completions", [](qnl_net::Request req) -> qnl_runtime::Task<qnl_net::Response> {
    if (req.body.find("\"stream\":true") != std::string::npos) {
      qnl_net::Response res;
      res.headers.add("content-type", "text/event-stream");
      res.stream = std::make_shared<Chunks>();
      co_return res;
    }
    co_return qnl_net::Response::json(
        200, R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}]})");
  });
  return r;
}

// ---- wrk ----

struct WrkFigures {
  double rps = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  bool ok = false;
};

double to_ms(double value, const std::string& unit) {
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  return value;
}

WrkFigures run_wrk(const std::string& url, const fs::path& script) {
  WrkFigures f;
  const std::string cmd = "wrk -t2 -c16 -d3s --latency -s " + script.string() + " " + url + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return f;
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) f.rps = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(50%\s+([0-9.]+)(us|ms|s))"))) f.p50_ms = to_ms(std::stod(m[1]), m[2]);
  if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) f.p99_ms = to_ms(std::stod(m[1]), m[2]);
  // Answers other than 2xx make the figures meaningless.
  f.ok = f.rps > 0 && out.find("Non-2xx") == std::string::npos;
  return f;
}

// ---- streams ----

struct StreamFigures {
  double first_chunk_ms = 0;  // median time to the first chunk
  double per_chunk_ms = 0;    // median time between chunks
  bool ok = false;
};

StreamFigures time_streams(std::uint16_t port, const std::string& extra_headers, int rounds = 40) {
  std::vector<double> firsts, gaps;
  const std::string request = "POST /openai/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(kStreamBody.size()) + "\r\n" + extra_headers + "\r\n" + kStreamBody;
  for (int i = 0; i < rounds; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = pt::loopback_address(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return {};
    }
    const auto start = Clock::now();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string seen;
    std::vector<Clock::time_point> at;  // when each chunk's data was first seen
    char buf[4096];
    while (static_cast<int>(at.size()) < kChunks) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 5000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      const auto now = Clock::now();
      while (static_cast<int>(at.size()) < kChunks &&
             seen.find("{\"n\":" + std::to_string(at.size()) + "}") != std::string::npos) {
        at.push_back(now);
      }
    }
    ::close(fd);
    if (static_cast<int>(at.size()) < kChunks) return {};
    firsts.push_back(std::chrono::duration<double, std::milli>(at.front() - start).count());
    gaps.push_back(std::chrono::duration<double, std::milli>(at.back() - at.front()).count() / (kChunks - 1));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(firsts), median(gaps), true};
}

// ---- the proxies ----

pid_t start_nginx(const fs::path& dir, std::uint16_t port, std::uint16_t upstream) {
  chmod(dir.c_str(), 0755);
  std::ofstream(dir / "nginx.conf") << "worker_processes 2;\npid " << (dir / "nginx.pid").string() << ";\nerror_log "
                                    << (dir / "error.log").string()
                                    << ";\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
                                    << " upstream cloud { server 127.0.0.1:" << upstream << "; keepalive 32; }\n"
                                    << " server {\n  listen 127.0.0.1:" << port << ";\n  location / {\n"
                                    << "   proxy_pass http://cloud;\n   proxy_http_version 1.1;\n"
                                    << "   proxy_set_header Connection \"\";\n   proxy_buffering off;\n  }\n }\n}\n";
  return pt::spawn({"/usr/sbin/nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-g", "daemon off;"}, {},
                   dir / "nginx.out");
}

bool wait_port(std::uint16_t port) {
  for (int i = 0; i < 3000; ++i) {
    if (pt::can_connect(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void BM_ForwardingBesideNginx(benchmark::State& state) {
  if (!have("wrk") || !fs::exists("/usr/sbin/nginx")) {
    state.SkipWithError("wrk or nginx is not installed");
    return;
  }
  pt::TempDir dir("tarnu-forwarding-bench");
  qnl_runtime::Runtime rt(2);
  qnl_net::ServerConfig config;
  config.loopback_guard = false;
  auto upstream = qnl_net::Server::bind(rt.executor(), "127.0.0.1", 0, upstream_routes(), config);
  if (!upstream) {
    state.SkipWithError(upstream.error().message().c_str());
    return;
  }
  rt.spawn((*upstream)->serve());
  const std::uint16_t up = (*upstream)->port();
  const std::string cloud = "http://127.0.0.1:" + std::to_string(up) + "/";

  // The service with a seeded credential; its session is made before anything is timed.
  const std::vector<std::string> env{"TARNU_STATE_DIR=" + (dir.path() / "state").string(),
                                     "HOME=" + (dir.path() / "home").string(),
                                     "LOCALAPPDATA=" + (dir.path() / "local").string(),
                                     "PROGRAMDATA=" + (dir.path() / "machine").string(),
                                     "CLOUD_PROXY_BASE_URL=" + cloud,
                                     "TARNU_TPM_TCTI=device:/nonexistent/tpm",
                                     "TARNU_LOG=warn"};
  const pid_t seeding = pt::spawn({SEED_CREDENTIAL_EXE, "--status", "active", "--cloud-proxy-url", cloud}, env,
                                  dir.path() / "seed.out");
  if (pt::wait_exit(seeding) != 0) {
    state.SkipWithError("the test credential could not be seeded");
    return;
  }
  std::ifstream seed_out(dir.path() / "seed.out");
  std::string seed_text((std::istreambuf_iterator<char>(seed_out)), std::istreambuf_iterator<char>());
  auto seeded = qnl_wire::parse_json(seed_text.substr(seed_text.find('{')));
  if (!seeded || seeded->find("credential_id") == nullptr) {
    state.SkipWithError("the seed tool's output does not read");
    return;
  }
  const std::string credential = seeded->find("credential_id")->as_string();
  const std::uint16_t service_port = pt::free_port();
  const pid_t service = pt::spawn({TARNU_EXE, "authenticator", "start", "--foreground", "--port",
                                   std::to_string(service_port)},
                                  env, dir.path() / "service.out", "TARNU_LOG");
  const std::uint16_t nginx_port = pt::free_port();
  const pid_t nginx = start_nginx(dir.path(), nginx_port, up);
  const bool ready = wait_port(service_port) && wait_port(nginx_port);

  std::ofstream(dir.path() / "post.lua") << "wrk.method = \"POST\"\nwrk.body = '" << kBody
                                         << "'\nwrk.headers[\"Content-Type\"] = \"application/json\"\n"
                                         << "wrk.headers[\"x-api-key\"] = \"" << credential << "\"\n";
  const std::string key = "x-api-key: " + credential + "\r\n";
  WrkFigures direct, via_nginx, via_service;
  StreamFigures s_direct, s_nginx, s_service;
  if (ready) {
    (void)time_streams(service_port, key, 1);  // the session
    for (auto _ : state) {
      s_direct = time_streams(up, "");
      s_nginx = time_streams(nginx_port, "");
      s_service = time_streams(service_port, key);
      direct = run_wrk("http://127.0.0.1:" + std::to_string(up) + "/openai/v1/chat/completions", dir.path() / "post.lua");
      via_nginx = run_wrk("http://127.0.0.1:" + std::to_string(nginx_port) + "/openai/v1/chat/completions",
                          dir.path() / "post.lua");
      via_service = run_wrk("http://127.0.0.1:" + std::to_string(service_port) + "/openai/v1/chat/completions",
                            dir.path() / "post.lua");
    }
  }
  pt::stop(service);
  pt::stop(nginx);
  (*upstream)->shutdown();
  if (!ready || !direct.ok || !via_nginx.ok || !via_service.ok || !s_direct.ok || !s_nginx.ok || !s_service.ok) {
    const std::string what = std::string("no figures:") + (ready ? "" : " not started") + (direct.ok ? "" : " direct") +
                             (via_nginx.ok ? "" : " nginx") + (via_service.ok ? "" : " service") +
                             (s_direct.ok ? "" : " direct stream") + (s_nginx.ok ? "" : " nginx stream") +
                             (s_service.ok ? "" : " service stream");
    state.SkipWithError(what.c_str());
    return;
  }
  state.counters["direct_rps"] = direct.rps;
  state.counters["nginx_rps"] = via_nginx.rps;
  state.counters["service_rps"] = via_service.rps;
  state.counters["direct_p50_ms"] = direct.p50_ms;
  state.counters["nginx_p50_ms"] = via_nginx.p50_ms;
  state.counters["service_p50_ms"] = via_service.p50_ms;
  state.counters["direct_p99_ms"] = direct.p99_ms;
  state.counters["nginx_p99_ms"] = via_nginx.p99_ms;
  state.counters["service_p99_ms"] = via_service.p99_ms;
  const double nginx_added = via_nginx.p50_ms - direct.p50_ms;
  const double service_added = via_service.p50_ms - direct.p50_ms;
  state.counters["nginx_added_ms"] = nginx_added;
  state.counters["service_added_ms"] = service_added;
  state.counters["added_ratio"] = nginx_added > 0 ? service_added / nginx_added : 0;
  state.counters["nginx_first_chunk_added_ms"] = s_nginx.first_chunk_ms - s_direct.first_chunk_ms;
  state.counters["service_first_chunk_added_ms"] = s_service.first_chunk_ms - s_direct.first_chunk_ms;
  state.counters["nginx_per_chunk_added_ms"] = s_nginx.per_chunk_ms - s_direct.per_chunk_ms;
  state.counters["service_per_chunk_added_ms"] = s_service.per_chunk_ms - s_direct.per_chunk_ms;
}

BENCHMARK(BM_ForwardingBesideNginx)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
