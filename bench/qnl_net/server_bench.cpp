// Load test of the HTTP server: wrk against a trivial route of ours on loopback, and against
// nginx serving a static file on the same machine, with the same wrk settings. Reports requests
// per second and the 99th percentile latency of each as counters.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "qnl_net/server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kWrk = "wrk -t2 -c32 -d3s --latency ";

struct WrkFigures {
  double rps = 0;
  double p99_ms = 0;
  bool ok = false;
};

double to_ms(double value, const std::string& unit) {
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  return value;
}

WrkFigures run_wrk(const std::string& url) {
  WrkFigures f;
  FILE* p = popen((kWrk + url + " 2>&1").c_str(), "r");
  if (!p) return f;
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) f.rps = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) f.p99_ms = to_ms(std::stod(m[1]), m[2]);
  f.ok = f.rps > 0;
  return f;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

void BM_TrivialRoute_wrk(benchmark::State& state) {
  if (!have("wrk")) {
    state.SkipWithError("wrk is not installed");
    return;
  }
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
  WrkFigures f;
  for (auto _ : state) f = run_wrk("http://" + (*server)->local_address() + "/health");
  (*server)->shutdown();
  if (!f.ok) {
    state.SkipWithError("wrk gave no figures");
    return;
  }
  state.counters["requests_per_s"] = f.rps;
  state.counters["p99_ms"] = f.p99_ms;
}

void BM_NginxStaticFile_wrk(benchmark::State& state) {
  if (!have("wrk") || !fs::exists("/usr/sbin/nginx")) {
    state.SkipWithError("wrk or nginx is not installed");
    return;
  }
  char tmpl[] = "/tmp/qnl-net-nginx-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  chmod(dir.c_str(), 0755);
  std::ofstream(dir / "health") << R"({"status":"ok"})";
  chmod((dir / "health").c_str(), 0644);
  int port = 20000 + static_cast<int>(getpid() % 20000);
  std::ofstream(dir / "nginx.conf") << "worker_processes auto;\npid " << (dir / "nginx.pid").string()
                                    << ";\nerror_log " << (dir / "error.log").string()
                                    << ";\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
                                    << " server { listen 127.0.0.1:" << port << "; root " << dir.string()
                                    << "; }\n}\n";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), "-g", "daemon off;",
          nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(500ms);
  WrkFigures f;
  for (auto _ : state) f = run_wrk("http://127.0.0.1:" + std::to_string(port) + "/health");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!f.ok) {
    state.SkipWithError("wrk gave no figures (nginx did not start?)");
    return;
  }
  state.counters["requests_per_s"] = f.rps;
  state.counters["p99_ms"] = f.p99_ms;
}

BENCHMARK(BM_TrivialRoute_wrk)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NginxStaticFile_wrk)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
