// Signing through the aggregate key provider against the same software key's provider called
// directly: every proof-of-possession signature of the local service passes the aggregate, so its
// routing must cost next to nothing.
//
// BM_AggregateSignVsProviderSign: P-256 signatures of a 64-byte message with an opened key, 41
// rounds of 50 through `AggregateKeyProvider2::sign` and 50 through `AwsLcKeyProvider2::sign`
// (which goes first alternates), all inside one task on the runtime; "ratio" is the median of the
// rounds' wall-time ratios, aggregate over provider (goal: 1.05 or less).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qnl_agg_prov/keyprov2.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
  double aggregate_s = 0;
  double direct_s = 0;
  std::uint64_t signatures = 0;
  std::vector<double> round_ratios;
  bool ok = true;
};

qnl_runtime::Task<Totals> alternate(std::shared_ptr<qnl_aws_lc_prov::AwsLcKeyProvider2> software, int rounds,
                                    int per_round) {
  Totals t;
  qnl_agg_prov::AggregateKeyProvider2 agg(qnl_agg_prov::callers_aggregate_config(), {}, {}, {software, std::nullopt}, {});
  foundation::CreateKeyRequest request;
  request.key_type = foundation::KeyType::EccP256;
  request.location = foundation::KeyLocation::Software;
  auto creating = agg.create_key(std::move(request), foundation::UsageSecrets::none(), std::nullopt, std::nullopt);
  auto created = co_await std::move(creating);
  if (!created) {
    t.ok = false;
    co_return t;
  }
  const std::string key = created->info.key_id;
  const foundation::Bytes message(64, 0x61);
  const foundation::UsageSecrets none = foundation::UsageSecrets::none();
  const foundation::KeyProvider2& through = agg;
  const foundation::KeyProvider2& direct = *software;
  // One signature first: it opens the key, which later signatures find opened.
  auto warming = direct.sign(key, none, foundation::SigningAlgorithm::EcdsaWithSha256, message);
  t.ok = (co_await std::move(warming)).has_value();
  for (int r = 0; r < rounds; ++r) {
    double seconds[2] = {0, 0};  // aggregate, direct
    for (int side_index = 0; side_index < 2; ++side_index) {
      const int side = (r % 2 == 0) ? side_index : 1 - side_index;  // alternate which goes first
      const foundation::KeyProvider2& p = side == 0 ? through : direct;
      const auto start = Clock::now();
      for (int i = 0; i < per_round; ++i) {
        auto op = p.sign(key, none, foundation::SigningAlgorithm::EcdsaWithSha256, message);
        auto sig = co_await std::move(op);
        t.ok = t.ok && sig.has_value();
      }
      seconds[side] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    t.aggregate_s += seconds[0];
    t.direct_s += seconds[1];
    t.round_ratios.push_back(seconds[0] / seconds[1]);
    t.signatures += per_round;
  }
  co_return t;
}

void BM_AggregateSignVsProviderSign(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "agg-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = tmpl;
  qnl_runtime::Runtime rt(2);
  auto software = rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(":memory:", dir / "master.key"));
  if (!software) {
    state.SkipWithError("software provider failed");
    return;
  }
  Totals t;
  for (auto _ : state) t = rt.block_on(alternate(*software, 41, 50));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!t.ok || t.signatures == 0) {
    state.SkipWithError("signing failed");
    return;
  }
  state.counters["aggregate_us"] = t.aggregate_s / static_cast<double>(t.signatures) * 1e6;
  state.counters["direct_us"] = t.direct_s / static_cast<double>(t.signatures) * 1e6;
  // The median of the rounds' ratios: a round that a neighbour's burst of load hit on one side only
  // moves it little.
  std::sort(t.round_ratios.begin(), t.round_ratios.end());
  state.counters["ratio"] = t.round_ratios[t.round_ratios.size() / 2];
}
BENCHMARK(BM_AggregateSignVsProviderSign)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
