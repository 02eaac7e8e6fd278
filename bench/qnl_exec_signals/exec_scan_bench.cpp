// The whole scan of executables against the yara command line, on the same rules and files, both
// measured in the same run (the sides alternate, each timed by wall clock: both run on several
// threads):
//   BM_EngineVsYaraCli        the engine's evaluation (path patterns, hash, YARA layers, no
//                             deadline) over the list, T evaluations at once, against
//                             `yara -p T --scan-list`: files per second each and the ratio.
//   BM_ScannerFlatVsYaraCli   YaraScanner::scan over whole files (mapped, flat) on T threads,
//                             against the same command line: the ratio of throughputs.
//   BM_DeadlineEventsVsYaraCli the same files as pre-exec hook events with a 20 ms deadline: the
//                             largest evaluation time minus its deadline, the layers skipped for
//                             budget, and the throughput against the command line's.
// The files: the first N regular files of /usr/bin by name (N = EXEC_BENCH_FILES, default 600),
// listed once; T = EXEC_BENCH_THREADS (default 4). Rules: bench_rules.yar beside this file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "proxy_utils/logging.hpp"
#include "qnl_exec_signals/engine.hpp"
#include "qnl_exec_signals/hash_layer.hpp"
#include "qnl_exec_signals/path_pattern_layer.hpp"
#include "qnl_exec_signals/yara_layer.hpp"
#include "qnl_runtime/runtime.hpp"
#include "tarnu_testing/folders.hpp"

using namespace qnl_exec_signals;
using namespace std::chrono_literals;

namespace {

const std::string kRules = tarnu_testing::source_path("bench/qnl_exec_signals/bench_rules.yar");
const std::string kPathRules = tarnu_testing::source_path("tests/fixtures/exec/pp.toml");

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Setup {
  int threads = 4;
  std::vector<std::filesystem::path> files;
  std::filesystem::path list;
  std::shared_ptr<const YaraScanner> scanner;
  std::shared_ptr<const ExecEngine> engine;
};

const Setup& setup() {
  static const Setup s = [] {
    Setup out;
    out.threads = env_int("EXEC_BENCH_THREADS", 4);
    const int n = env_int("EXEC_BENCH_FILES", 600);
    std::vector<std::filesystem::path> all;
    for (const auto& e : std::filesystem::directory_iterator("/usr/bin")) {
      std::error_code ec;
      if (e.is_regular_file(ec) && !e.is_symlink(ec) && ::access(e.path().c_str(), R_OK) == 0) all.push_back(e.path());
    }
    std::sort(all.begin(), all.end());
    all.resize(std::min<std::size_t>(all.size(), static_cast<std::size_t>(n)));
    out.files = all;
    out.list = std::filesystem::temp_directory_path() / ("exec_scan_bench_" + std::to_string(::getpid()) + ".list");
    std::ofstream l(out.list);
    for (const auto& f : all) l << f.string() << "\n";
    auto set = compile_yara_set("bench", read_file(kRules));
    if (!set) throw std::runtime_error(set.error());
    out.scanner = std::make_shared<const YaraScanner>(std::vector{std::move(*set)});
    auto pp = parse_path_pattern_rules(read_file(kPathRules));
    if (!pp) throw std::runtime_error(pp.error());
    out.engine = ExecEngineBuilder()
                     .layer(std::make_unique<PathPatternLayer>(std::move(*pp)))
                     .layer(std::make_unique<HashLayer>())
                     .layer(std::make_unique<YaraLayer>(out.scanner))
                     .build();
    return out;
  }();
  return s;
}

double seconds_of(auto&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The command line over the list with T threads; its output is not read.
void yara_cli(const Setup& s) {
  const std::string cmd = "yara -w -p " + std::to_string(s.threads) + " --scan-list '" + kRules + "' '" +
                          s.list.string() + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("yara command line failed");
}

struct DeadlineFigures {
  std::chrono::nanoseconds worst_overrun{std::numeric_limits<std::int64_t>::min()};
  std::uint64_t skipped_for_budget = 0;
  std::uint64_t yara_ran = 0;
};

// Every file evaluated once, T evaluations at once on a runtime of T threads.
void engine_pass(const Setup& s, std::optional<std::chrono::nanoseconds> deadline, DeadlineFigures* figures) {
  qnl_runtime::Runtime rt(static_cast<std::size_t>(s.threads));
  std::atomic<std::size_t> next{0};
  std::mutex m;
  auto worker = [](const Setup& s, std::atomic<std::size_t>& next, std::optional<std::chrono::nanoseconds> deadline,
                   DeadlineFigures* figures, std::mutex& m) -> qnl_runtime::Task<void> {
    for (std::size_t i = next++; i < s.files.size(); i = next++) {
      ExecInput in;
      in.executable = ExecutableRef::resolved(s.files[i]);
      in.binary = BinarySource::path(s.files[i]);
      in.kind = deadline ? ExecEventKind::pre_exec_hook(std::nullopt, *deadline) : ExecEventKind::policy_query();
      ExecAnalysisContext ctx(in, s.engine->binary_read_cap());
      const auto start = std::chrono::steady_clock::now();
      co_await s.engine->run_chain(in, ctx, steady_monotonic_clock());
      const auto took = std::chrono::steady_clock::now() - start;
      if (figures) {
        std::lock_guard g(m);
        figures->worst_overrun = std::max(figures->worst_overrun, std::chrono::nanoseconds(took - *deadline));
        for (const auto& sk : ctx.coverage.skipped_layers)
          figures->skipped_for_budget += sk.reason == SkipReason::DeadlineBudget;
        figures->yara_ran += (ctx.coverage.layers_ran.bits & ExecLayerSet::kYara) != 0;
      }
    }
  };
  auto one = [](auto worker, const Setup& s, std::atomic<std::size_t>& next,
                std::optional<std::chrono::nanoseconds> deadline, DeadlineFigures* figures, std::mutex& m,
                std::promise<void>& done) -> qnl_runtime::Task<void> {
    co_await worker(s, next, deadline, figures, m);
    done.set_value();
  };
  std::vector<std::promise<void>> done(static_cast<std::size_t>(s.threads));
  for (auto& d : done) rt.spawn(one(worker, s, next, deadline, figures, m, d));
  for (auto& d : done) d.get_future().get();
}

// The command line's matches over the list (one line per matching rule and file).
std::size_t yara_cli_matches(const Setup& s) {
  const std::string cmd = "yara -w -p " + std::to_string(s.threads) + " --scan-list '" + kRules + "' '" +
                          s.list.string() + "' 2>/dev/null";
  std::size_t lines = 0;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f))
      if (std::strchr(buf, '\n')) ++lines;
    ::pclose(f);
  }
  return lines;
}

// YaraScanner::scan over every whole file (mapped), on T threads; the number of matches.
std::size_t scanner_pass(const Setup& s) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> matches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < s.threads; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < s.files.size(); i = next++) {
        int fd = ::open(s.files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && st.st_size == 0) {
          auto out = s.scanner->scan({}, {}, {}, std::nullopt);  // an empty file matches rules too
          if (out) matches += out->matches.size();
        } else if (st.st_size > 0) {
          void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
          if (map != MAP_FAILED) {
            std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(st.st_size));
            auto out = s.scanner->scan(bytes, {}, {}, std::nullopt);
            if (out) matches += out->matches.size();
            ::munmap(map, static_cast<std::size_t>(st.st_size));
          }
        }
        ::close(fd);
      }
    });
  }
  for (auto& t : threads) t.join();
  return matches.load();
}

void report(benchmark::State& state, double ours, double theirs, int rounds) {
  const double files = static_cast<double>(setup().files.size()) * rounds;
  state.counters["files"] = static_cast<double>(setup().files.size());
  state.counters["threads"] = setup().threads;
  state.counters["ours_files_per_s"] = files / ours;
  state.counters["yara_cli_files_per_s"] = files / theirs;
  state.counters["ratio"] = theirs / ours;  // throughput ratio: above 1 is faster than the command line
}

constexpr int kRounds = 2;

void BM_EngineVsYaraCli(benchmark::State& state) {
  const Setup& s = setup();
  yara_cli(s);  // warms the page cache for both sides
  for (auto _ : state) {
    double ours = 0, theirs = 0;
    for (int r = 0; r < kRounds; ++r) {
      ours += seconds_of([&] { engine_pass(s, std::nullopt, nullptr); });
      theirs += seconds_of([&] { yara_cli(s); });
    }
    report(state, ours, theirs, kRounds);
  }
}

void BM_ScannerFlatVsYaraCli(benchmark::State& state) {
  const Setup& s = setup();
  const std::size_t cli_matches = yara_cli_matches(s);  // also warms the page cache
  for (auto _ : state) {
    double ours = 0, theirs = 0;
    std::size_t our_matches = 0;
    for (int r = 0; r < kRounds; ++r) {
      ours += seconds_of([&] { our_matches = scanner_pass(s); });
      theirs += seconds_of([&] { yara_cli(s); });
    }
    report(state, ours, theirs, kRounds);
    // The same work on both sides: as many matches.
    state.counters["ours_matches"] = static_cast<double>(our_matches);
    state.counters["yara_cli_matches"] = static_cast<double>(cli_matches);
  }
}

void BM_DeadlineEventsVsYaraCli(benchmark::State& state) {
  const Setup& s = setup();
  const auto deadline = std::chrono::milliseconds(state.range(0));
  yara_cli(s);
  for (auto _ : state) {
    DeadlineFigures f;
    double ours = 0, theirs = 0;
    for (int r = 0; r < kRounds; ++r) {
      ours += seconds_of([&] { engine_pass(s, deadline, &f); });
      theirs += seconds_of([&] { yara_cli(s); });
    }
    report(state, ours, theirs, kRounds);
    state.counters["deadline_ms"] = static_cast<double>(deadline.count());
    state.counters["worst_overrun_ms"] = static_cast<double>(f.worst_overrun.count()) / 1e6;
    state.counters["skipped_for_budget"] = static_cast<double>(f.skipped_for_budget);
    state.counters["yara_ran"] = static_cast<double>(f.yara_ran);
  }
}

BENCHMARK(BM_EngineVsYaraCli)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScannerFlatVsYaraCli)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeadlineEventsVsYaraCli)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
