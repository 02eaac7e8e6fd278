// CBOR encoding speed of declared records: a list of 10,000 evidence-like records (UUIDs,
// 32-byte digests, timestamps, optional fields, nested lists and maps), beside the compact JSON
// writer of the same value. BM_RatioCborBulkVsPerRecord measures, in alternating rounds of one
// run, the whole list encoded into one buffer against each record encoded on its own; "ratio"
// (records per CPU second in bulk over one by one) should stay at 1.0 or more.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "../ratio.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/record.hpp"

namespace bench {
struct Digest {
  std::string algorithm;
  qnl_wire::Bytes value;
};
struct FileRecord {
  qnl_wire::Uuid id;
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> owner;
  std::vector<Digest> digests;
  std::map<std::string, std::string> attributes;
  qnl_wire::UtcTimestamp collected_at;
};
struct Batch {
  std::vector<FileRecord> files;
};
}  // namespace bench

template <>
inline constexpr auto qnl_wire::schema<bench::Digest> = qnl_wire::record<bench::Digest>(
    "Digest", qnl_wire::field<&bench::Digest::algorithm>("algorithm"),
    qnl_wire::field<&bench::Digest::value>("value").with<qnl_wire::Digest32Codec>());
template <>
inline constexpr auto qnl_wire::schema<bench::FileRecord> = qnl_wire::record<bench::FileRecord>(
    "FileRecord", qnl_wire::field<&bench::FileRecord::id>("id"), qnl_wire::field<&bench::FileRecord::path>("path"),
    qnl_wire::field<&bench::FileRecord::size>("size"), qnl_wire::field<&bench::FileRecord::owner>("owner").omit_if_absent(),
    qnl_wire::field<&bench::FileRecord::digests>("digests"),
    qnl_wire::field<&bench::FileRecord::attributes>("attributes"),
    qnl_wire::field<&bench::FileRecord::collected_at>("collected_at"));
template <>
inline constexpr auto qnl_wire::schema<bench::Batch> =
    qnl_wire::record<bench::Batch>("Batch", qnl_wire::field<&bench::Batch::files>("files"));

namespace {

const bench::Batch& batch() {
  static const bench::Batch b = [] {
    bench::Batch out;
    for (int i = 0; i < 10000; ++i) {
      bench::FileRecord f;
      f.id = qnl_wire::uuid_v4();
      f.path = "/usr/lib/x86_64-linux-gnu/lib" + std::to_string(i) + ".so";
      f.size = 4096u * static_cast<unsigned>(i);
      if (i % 2) f.owner = "root";
      f.digests = {{"sha256", qnl_wire::Bytes(32, static_cast<std::uint8_t>(i))}};
      f.attributes = {{"mode", "0644"}, {"kind", "library"}};
      f.collected_at = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 250'000'000);
      out.files.push_back(std::move(f));
    }
    return out;
  }();
  return b;
}

void BM_EncodeCbor(benchmark::State& state) {
  const auto& b = batch();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = qnl_wire::encode_cbor(b);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeCbor)->Unit(benchmark::kMillisecond);

void BM_EncodeJsonCompact(benchmark::State& state) {
  const auto& b = batch();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = qnl_wire::to_json(b);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeJsonCompact)->Unit(benchmark::kMillisecond);

void BM_EncodeCborPerRecord(benchmark::State& state) {
  const auto& b = batch();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& f : b.files) {
      auto out = qnl_wire::encode_cbor(f);
      bytes += out->size();
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeCborPerRecord)->Unit(benchmark::kMillisecond);

void BM_RatioCborBulkVsPerRecord(benchmark::State& state) {
  // Both append to buffers that are kept and reused, as a collector does between uploads; a new
  // 2 MB buffer per encode would mostly measure the first touch of its pages.
  const auto& b = batch();
  tarnu_bench::Rate bulk, each;
  qnl_wire::Bytes whole, one;
  for (auto _ : state) {
    tarnu_bench::interleave(
        bulk, each,
        [&] {
          whole.clear();
          auto s = qnl_wire::encode_cbor_into(whole, b);
          benchmark::DoNotOptimize(s);
        },
        [&] {
          for (const auto& f : b.files) {
            one.clear();
            auto s = qnl_wire::encode_cbor_into(one, f);
            benchmark::DoNotOptimize(s);
          }
        });
  }
  state.counters["bulk_records_per_s"] = bulk.per_second() * static_cast<double>(b.files.size());
  state.counters["one_by_one_records_per_s"] = each.per_second() * static_cast<double>(b.files.size());
  state.counters["ratio"] = bulk.per_second() / each.per_second();
}
BENCHMARK(BM_RatioCborBulkVsPerRecord)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
