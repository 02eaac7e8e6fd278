// ML-DSA verification speed per parameter set, on the committed test vectors.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qnl_aws_lc_prov/mldsa.hpp"
#include "tarnu_testing/folders.hpp"

namespace {

using qnl_aws_lc_prov::mldsa::ParameterSet;
using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct Case {
  Bytes pk, msg, sig;
};

// The first case of a vector file (an accepted signature over an empty message).
Case first_case(const char* file) {
  std::ifstream in(tarnu_testing::source_path(std::string("packages/qnl-aws-lc-prov/tests/data/mldsa/") + file));
  Case c;
  std::string line;
  while (std::getline(in, line) && !line.starts_with("expect")) {
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (key == "pk") c.pk = from_hex(line.substr(eq + 3));
    if (key == "msg") c.msg = from_hex(line.substr(eq + 3));
    if (key == "sig") c.sig = from_hex(line.substr(eq + 3));
  }
  return c;
}

void verify_bench(benchmark::State& state, ParameterSet set, const char* file) {
  const Case c = first_case(file);
  if (!qnl_aws_lc_prov::mldsa::verify(set, c.pk, c.msg, c.sig)) {
    state.SkipWithError("vector does not verify");
    return;
  }
  for (auto _ : state) {
    auto r = qnl_aws_lc_prov::mldsa::verify(set, c.pk, c.msg, c.sig);
    benchmark::DoNotOptimize(r);
  }
  state.counters["verifications/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(verify_bench, ml_dsa_44, ParameterSet::MlDsa44, "mldsa44.txt");
BENCHMARK_CAPTURE(verify_bench, ml_dsa_65, ParameterSet::MlDsa65, "mldsa65.txt");
BENCHMARK_CAPTURE(verify_bench, ml_dsa_87, ParameterSet::MlDsa87, "mldsa87.txt");

}  // namespace
