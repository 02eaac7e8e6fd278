// Key-value store throughput: puts and gets per second on a WAL file, the cost of a transaction
// of 100 puts, and the same through the asynchronous store (one request per operation).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/kv_database.hpp"
#include "qnl_storage/kv_store.hpp"

namespace {

using qnl_storage::KvDatabase;

struct TempFile {
  TempFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path() const { return (dir / "bench.sqlite").string(); }
  std::filesystem::path dir;
};

std::string key_of(std::int64_t i) {
  char b[32];
  std::snprintf(b, sizeof b, "kp.bench.keys.%08lld", static_cast<long long>(i));
  return b;
}

const std::vector<std::uint8_t> value(200, 0x42);

void BM_Put(benchmark::State& state) {
  TempFile f;
  auto db = KvDatabase::open(f.path());
  std::int64_t i = 0;
  for (auto _ : state) {
    if (!db->put(key_of(i++ % 1000), value)) state.SkipWithError("put failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Put)->UseRealTime();

void BM_Get(benchmark::State& state) {
  TempFile f;
  auto db = KvDatabase::open(f.path());
  for (int i = 0; i < 1000; ++i) (void)db->put(key_of(i), value);
  std::int64_t i = 0;
  for (auto _ : state) {
    auto r = db->get(key_of(i++ % 1000));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Get);

void BM_TransactionOf100Puts(benchmark::State& state) {
  TempFile f;
  auto db = KvDatabase::open(f.path());
  std::int64_t i = 0;
  for (auto _ : state) {
    (void)db->begin();
    for (int k = 0; k < 100; ++k) (void)db->put(key_of(i++ % 10000), value);
    if (!db->commit()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TransactionOf100Puts)->UseRealTime();

void BM_ListPrefix1000KeysOnly(benchmark::State& state) {
  TempFile f;
  auto db = KvDatabase::open(f.path());
  (void)db->begin();
  for (int i = 0; i < 1000; ++i) (void)db->put(key_of(i), value);
  (void)db->commit();
  qnl_storage::ListOptions opts;
  opts.prefix = "kp.bench.keys.";
  opts.keys_only = true;
  for (auto _ : state) {
    std::size_t n = 0;
    (void)db->list(opts, [&](qnl_storage::KvEntry&&) { return ++n, true; });
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ListPrefix1000KeysOnly);

// Through the connection thread: each operation is a request and an awaited reply.
void BM_AsyncPutGet(benchmark::State& state) {
  TempFile f;
  qnl_runtime::Runtime rt(2);
  auto store = rt.block_on(qnl_storage::open_kv_path(f.path()));
  if (!store) {
    state.SkipWithError("open failed");
    return;
  }
  auto s = *store;
  for (auto _ : state) {
    bool ok = rt.block_on([](std::shared_ptr<qnl_storage::SqliteKvStore> s) -> qnl_runtime::Task<bool> {
      for (int i = 0; i < 100; ++i) {
        auto k = key_of(i);
        auto p = s->put_bytes(k, value);
        if (!co_await std::move(p)) co_return false;
        auto g = s->get(k);
        if (!co_await std::move(g)) co_return false;
      }
      co_return true;
    }(s));
    if (!ok) state.SkipWithError("async operation failed");
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_AsyncPutGet)->UseRealTime();

}  // namespace
