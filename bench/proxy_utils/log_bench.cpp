// Cost to the emitting thread of a log event the filter rejects, and of one it records into the
// daily JSON-lines file (formatted on the caller, written by the background writer).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "proxy_utils/logging.hpp"

namespace {

proxy_utils::LoggingHandle& installed() {
  static proxy_utils::LoggingHandle handle = [] {
    char tmpl[] = "/tmp/tarnu-log-bench-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    ::setenv(proxy_utils::kLogFilterEnv, "info", 1);
    return proxy_utils::init_process_logging(std::filesystem::path(dir ? dir : "/tmp"), std::nullopt,
                                             "bench.log", std::nullopt);
  }();
  return handle;
}

void BM_FilteredOutEvent(benchmark::State& state) {
  installed();
  for (auto _ : state) {
    TLOG_DEBUG("qv_ai::bench", "not recorded", proxy_utils::log::field("count", 3));
  }
}
BENCHMARK(BM_FilteredOutEvent);

void BM_RecordedEvent(benchmark::State& state) {
  auto& handle = installed();
  for (auto _ : state) {
    TLOG_INFO("qv_ai::bench", "recorded", proxy_utils::log::field("count", 3),
              proxy_utils::log::field("path", "/var/lib/x"));
  }
  if (handle.file_writer) handle.file_writer->flush();
  state.counters["dropped"] = handle.file_writer ? static_cast<double>(handle.file_writer->dropped()) : 0;
}
BENCHMARK(BM_RecordedEvent);

}  // namespace
