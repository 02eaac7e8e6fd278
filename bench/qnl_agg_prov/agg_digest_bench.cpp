// SHA-256 of 1 KiB through the digest aggregate of the bundle (software first, the default order:
// the aggregate asks its provider for its capabilities on every call) against the software digest
// provider called directly.
//
// BM_AggregateDigestVsProviderDigest: 41 rounds of 200 digests each way (which goes first
// alternates), all inside one task on the runtime; "ratio" is the median of the rounds' wall-time
// ratios, aggregate over provider (goal: 1.2 or less).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "qnl_agg_prov/aggregate.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
  double aggregate_s = 0;
  double direct_s = 0;
  std::uint64_t digests = 0;
  std::vector<double> round_ratios;
  bool ok = true;
};

qnl_runtime::Task<Totals> alternate(std::shared_ptr<const foundation::DigestProvider> software, int rounds, int per_round) {
  Totals t;
  qnl_agg_prov::AggregateMembers<foundation::DigestProvider> members;
  members.providers.push_back(software);
  members.names.push_back("aws-lc.digest");
  const qnl_agg_prov::AggregateDigestProvider agg(std::move(members));
  const foundation::Bytes data(1024, 0x61);
  const foundation::DigestProvider& through = agg;
  const foundation::DigestProvider& direct = *software;
  for (int r = 0; r < rounds; ++r) {
    double seconds[2] = {0, 0};  // aggregate, direct
    for (int side_index = 0; side_index < 2; ++side_index) {
      const int side = (r % 2 == 0) ? side_index : 1 - side_index;
      const foundation::DigestProvider& p = side == 0 ? through : direct;
      const auto start = Clock::now();
      for (int i = 0; i < per_round; ++i) {
        auto op = p.digest(foundation::DigestAlgorithm::Sha256, data);
        auto d = co_await std::move(op);
        t.ok = t.ok && d.has_value();
      }
      seconds[side] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    t.aggregate_s += seconds[0];
    t.direct_s += seconds[1];
    t.round_ratios.push_back(seconds[0] / seconds[1]);
    t.digests += per_round;
  }
  co_return t;
}

void BM_AggregateDigestVsProviderDigest(benchmark::State& state) {
  qnl_runtime::Runtime rt(2);
  Totals t;
  for (auto _ : state) t = rt.block_on(alternate(qnl_aws_lc_prov::new_aws_lc_digest_provider(), 41, 200));
  if (!t.ok || t.digests == 0) {
    state.SkipWithError("digest failed");
    return;
  }
  state.counters["aggregate_us"] = t.aggregate_s / static_cast<double>(t.digests) * 1e6;
  state.counters["direct_us"] = t.direct_s / static_cast<double>(t.digests) * 1e6;
  std::sort(t.round_ratios.begin(), t.round_ratios.end());
  state.counters["ratio"] = t.round_ratios[t.round_ratios.size() / 2];
}
BENCHMARK(BM_AggregateDigestVsProviderDigest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
