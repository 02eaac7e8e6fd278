// `tarnu cmd` against the scripted double of the local service (allowing), beside the same
// command run by sh alone, in the same run:
//   BM_RatioRelayVsCat      256 MiB of `yes` relayed line by line, against `| cat`: "ratio" is
//                           tarnu's throughput over cat's (1.0: as fast).
//   BM_RatioCallVsShell     `tarnu cmd true` against `sh -c true`: "ratio" is how many times
//                           longer the whole call takes (start, posture, decision, run).
// The sides alternate and are timed by wall clock (the work is in child processes).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "qnl_net/client.hpp"
#include "qnl_platform_testing/peer_process.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/json_reader.hpp"
#include "tarnu_testing/folders.hpp"

namespace {

class Double {
 public:
  static Double& get() {
    static Double d;
    return d;
  }
  std::string base_url;
  std::string env;  // the variable assignments of a `tarnu cmd` run

 private:
  Double() {
    auto ports = qnl_wire::parse_json(peer_.first_line());
    base_url = "http://127.0.0.1:" + std::to_string(ports->find("port")->as_u64()) + "/";
    route(R"({"method":"GET","path":"/posture/latest","status":200,"body":"{}"})");
    route(R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":"{\"decision\":\"allow\"}"})");
    env = "env -i PATH=/usr/bin:/bin TARNU_CREDENTIAL_ID=aaaaaaaa-1111-4111-8111-111111111111 "
          "TARNU_INSTANCE_ID=bbbbbbbb-2222-4222-8222-222222222222 CLOUD_PROXY_BASE_URL=http://127.0.0.1:9/ "
          "AUTHENTICATOR_BASE_URL=" + base_url + " TARNU_STATE_DIR=" + state_.path().string() + " ";
  }
  void route(std::string json) {
    qnl_runtime::Runtime rt{1};
    auto client = qnl_net::HttpClient::create();
    auto request = qnl_net::ClientRequest::post_json(base_url + "__control/route", std::move(json));
    auto r = rt.block_on(client->fetch(std::move(request)));
    if (!r || r->status != 200) std::abort();
  }
  qnl_platform_testing::PeerProcess peer_{"fake_local_service.py"};
  qnl_platform_testing::TempDir state_{"intercept-bench"};
};

double seconds_of(const std::string& shell_command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(shell_command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ratio_of(benchmark::State& state, const std::string& ours, const std::string& theirs, bool throughput) {
  double our_time = 0, their_time = 0;
  for (auto _ : state) {
    our_time += seconds_of(ours);
    their_time += seconds_of(theirs);
  }
  state.counters["ours_s"] = our_time / static_cast<double>(state.iterations());
  state.counters["theirs_s"] = their_time / static_cast<double>(state.iterations());
  state.counters["ratio"] = throughput ? their_time / our_time : our_time / their_time;
}

void BM_RatioRelayVsCat(benchmark::State& state) {
  Double& d = Double::get();
  const std::string work = "yes | head -c 268435456";
  ratio_of(state, d.env + TARNU_EXE + " cmd '" + work + "' >/dev/null", "sh -c '" + work + "' | cat >/dev/null", true);
}
BENCHMARK(BM_RatioRelayVsCat)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RatioCallVsShell(benchmark::State& state) {
  Double& d = Double::get();
  ratio_of(state, d.env + TARNU_EXE + " cmd true", "sh -c true", false);
}
BENCHMARK(BM_RatioCallVsShell)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
