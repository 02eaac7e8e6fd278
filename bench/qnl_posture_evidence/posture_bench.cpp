// Speed of the full evidence bundle and of the posture result that holds it, beside Boost.JSON on
// the same bytes (the speed reference; it never reads wire text in the product).
//
// The bundle is a realistic large one, built once: 5,000 processes in a running-processes claim,
// 3,000 network connections, 1,000 firewall rules, 400 services, 200 local users, a TPM quote and
// PCR snapshot and the boot evidence. The posture result holds it with a current process and
// ancestors.
//
// BM_RatioBundleRead:   typed read of the bundle's compact JSON vs boost::json::parse.
// BM_RatioBundleWrite/0 compact, /1 pretty write of the bundle vs boost::json::serialize of the
//                       parsed document.
// BM_BundleCbor:        CBOR encoding of the bundle (bytes per second; no reference).
// BM_PostureToWire:     PostureData -> JSON value -> WirePostureData.
// BM_PosturePretty:     pretty write of the posture result.
// Each ratio benchmark reports "MB/s" (ours), "ref MB/s" (Boost's, same run) and "ratio".
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <string>

#include "../ratio.hpp"
#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_wire/cbor.hpp"

namespace {

using namespace qnl_posture_evidence;

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 120000000);

ProcessInfo make_process(std::uint32_t pid) {
  ProcessInfo p;
  p.pid = pid;
  p.parent_pid = pid > 1 ? pid / 2 : 1;
  p.executable_path = "/usr/lib/example/service-" + std::to_string(pid % 97) + "/bin/worker";
  p.args = std::vector<std::string>{"--config", "/etc/example/worker.conf", "--id=" + std::to_string(pid)};
  p.start_time = 1700000000u + pid;
  p.binary_hash = std::string(64, 'a' + static_cast<char>(pid % 6));
  p.collected_at = kAt;
  if (pid % 5 == 0) p.user_context = UserContext{std::to_string(1000 + pid % 7), "user" + std::to_string(pid % 7), {}, kAt};
  return p;
}

EvidenceBundle make_bundle() {
  auto b = *EvidenceBundleBuilder()
                .iat(1700000000)
                .eat_nonce(qnl_wire::Bytes(16, 0x5a))
                .attester_id(AttesterId::enrolled_device(qnl_wire::uuid_v4()))
                .cnf_public_key_spki_der(qnl_wire::Bytes(91, 0x30))
                .build();
  TpmQuote quote;
  quote.tpm2b_attest = qnl_wire::Bytes(129, 0xff);
  quote.tpmt_signature = qnl_wire::Bytes(72, 0x18);
  quote.ak_name = qnl_wire::Bytes(34, 0x0b);
  b.add_claim(SubmodKey::Tpm, quote);
  PcrSnapshot pcrs;
  for (std::uint32_t i = 0; i < 24; ++i) pcrs.values.push_back({i, qnl_wire::Bytes(32, static_cast<std::uint8_t>(i))});
  b.add_claim(SubmodKey::Tpm, pcrs);

  RunningProcesses running;
  running.pattern = "*";
  for (std::uint32_t pid = 1; pid <= 5000; ++pid) running.processes.push_back(make_process(pid));
  running.total_count = running.processes.size();
  running.collected_at = kAt;
  b.add_claim(SubmodKey::RunningProcesses, std::move(running));

  NetworkConnections net;
  net.platform = OsPlatform::Linux;
  net.data.collected_at = kAt;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    TcpConnection c;
    c.state = i % 3 ? TcpState::Established : TcpState::Listen;
    c.local_addr = *qnl_net::parse_ip_text("10.0." + std::to_string(i % 250) + ".5");
    c.local_port = static_cast<std::uint16_t>(1024 + i);
    c.remote_addr = *qnl_net::parse_ip_text("2001:db8::" + std::to_string(i % 999));
    c.remote_port = 443;
    net.data.connections.push_back(NetworkConnection(c));
  }
  b.add_claim(SubmodKey::Network, std::move(net));

  WindowsFirewallState fw;
  fw.status = FirewallEnabledStatus::VerifiedEnabled;
  fw.rule_count = 1000;
  fw.collected_at = kAt;
  std::vector<WindowsFirewallRuleInfo> rules;
  for (int i = 0; i < 1000; ++i) {
    WindowsFirewallRuleInfo r;
    r.name = "Rule " + std::to_string(i);
    r.display_name = "Allow inbound traffic for component " + std::to_string(i);
    r.enabled = i % 4 != 0;
    r.direction = i % 2 ? RuleDirection::Inbound : RuleDirection::Outbound;
    r.action = FirewallAction::Accept;
    r.local_port = std::to_string(8000 + i);
    r.remote_address = "LocalSubnet";
    rules.push_back(std::move(r));
  }
  fw.rule_samples = std::move(rules);
  b.add_claim(SubmodKey::Firewall, Firewall(std::in_place_index<1>, std::move(fw)));

  LinuxInstalledServices services;
  services.collected_at = kAt;
  for (int i = 0; i < 400; ++i)
    services.services.push_back({"unit-" + std::to_string(i) + ".service", i % 3 ? "active" : "inactive", "enabled",
                                 "Example service number " + std::to_string(i)});
  b.add_claim(SubmodKey::InstalledServices, InstalledServices(std::in_place_index<0>, std::move(services)));

  LinuxLocalUsers users;
  users.collected_at = kAt;
  for (std::uint32_t i = 0; i < 200; ++i) {
    LinuxUserAccount u;
    u.username = "user" + std::to_string(i);
    u.uid = 1000 + i;
    u.gid = 1000 + i;
    u.home_dir = "/home/" + u.username;
    u.shell = "/bin/bash";
    u.groups = std::vector<std::string>{"users", "docker"};
    users.users.push_back(std::move(u));
  }
  users.total_count = users.users.size();
  b.add_claim(SubmodKey::LocalUsers, LocalUsers(std::in_place_index<1>, std::move(users)));

  BootIntegrityEvidence boot;
  boot.platform = OsPlatform::Linux;
  boot.collected_at = kAt;
  b.add_claim(SubmodKey::BootIntegrity, boot);
  return b;
}

struct Fixture {
  EvidenceBundle bundle = make_bundle();
  std::string compact = qnl_wire::to_json(bundle);
  boost::json::value doc = boost::json::parse(compact);
  PostureData posture;
  Fixture() {
    posture.collected_at = kAt;
    posture.capabilities = {{"tpm", true, {"attestation"}}, {"firewall", true, {"network"}}};
    posture.current_process = make_process(4242);
    posture.ancestors = {make_process(4241), make_process(1)};
    posture.os_info = {qv_ai_domain::OsFamily::Linux, "12", "Debian GNU/Linux 12", "6.1.0-18-amd64", "host", 16ull << 30,
                       qnl_wire::JsonValue()};
    posture.security_info = {qv_ai_domain::OsFamily::Linux, true, false, {}, qnl_wire::JsonValue()};
    posture.query_count = 9;
    posture.query_duration_ms = 850;
    posture.evidence_stats = {8, 0, 8, compact.size()};
    posture.evidence = bundle;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void report(benchmark::State& state, const tarnu_bench::Rate& ours, const tarnu_bench::Rate& ref, std::size_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  state.counters["MB/s"] = ours.per_second() * mb;
  state.counters["ref MB/s"] = ref.per_second() * mb;
  state.counters["ratio"] = ref.per_second() > 0 ? ours.per_second() / ref.per_second() : 0;
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_RatioBundleRead(benchmark::State& state) {
  const auto& f = fixture();
  tarnu_bench::Rate ours, boost_rate;
  for (auto _ : state) {
    tarnu_bench::interleave(
        ours, boost_rate,
        [&] {
          auto b = qnl_wire::from_json<EvidenceBundle>(f.compact);
          benchmark::DoNotOptimize(b);
        },
        [&] {
          auto v = boost::json::parse(f.compact);
          benchmark::DoNotOptimize(v);
        });
  }
  report(state, ours, boost_rate, f.compact.size());
}
BENCHMARK(BM_RatioBundleRead)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RatioBundleWrite(benchmark::State& state) {
  const auto& f = fixture();
  const auto style = state.range(0) ? qnl_wire::JsonWriter::Style::Pretty : qnl_wire::JsonWriter::Style::Compact;
  const std::size_t bytes = qnl_wire::to_json(f.bundle, style).size();
  tarnu_bench::Rate ours, boost_rate;
  for (auto _ : state) {
    tarnu_bench::interleave(
        ours, boost_rate,
        [&] {
          auto s = qnl_wire::to_json(f.bundle, style);
          benchmark::DoNotOptimize(s);
        },
        [&] {
          auto s = boost::json::serialize(f.doc);
          benchmark::DoNotOptimize(s);
        });
  }
  // Both rates in bytes of the text each side writes.
  const double ours_mb = ours.per_second() * static_cast<double>(bytes) / 1e6;
  const double ref_mb = boost_rate.per_second() * static_cast<double>(f.compact.size()) / 1e6;
  state.counters["MB/s"] = ours_mb;
  state.counters["ref MB/s"] = ref_mb;
  state.counters["ratio"] = ref_mb > 0 ? ours_mb / ref_mb : 0;
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RatioBundleWrite)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BundleCbor(benchmark::State& state) {
  const auto& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto c = f.bundle.to_cbor();
    bytes = c->size();
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BundleCbor)->Unit(benchmark::kMillisecond);

void BM_PostureToWire(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto w = to_wire(f.posture);
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * qnl_wire::to_json(f.posture).size()));
}
BENCHMARK(BM_PostureToWire)->Unit(benchmark::kMillisecond);

void BM_PosturePretty(benchmark::State& state) {
  const auto& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto s = qnl_wire::to_json(f.posture, qnl_wire::JsonWriter::Style::Pretty);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PosturePretty)->Unit(benchmark::kMillisecond);

}  // namespace
