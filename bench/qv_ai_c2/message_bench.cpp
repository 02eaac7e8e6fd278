// Reading a channel message against reading the same text as a plain JSON tree, in the same run:
// a small request, and a 64 KiB posture reply. "ratio" is plain tree parses per CPU second over
// message reads. The text is read once: the members outside the envelope are buffered as one tree
// and the body's variants are tried over that buffer, whose chosen members are then copied into
// the message's own JSON values, so a message costs about two tree builds (a ratio near 2, measured
// 1.99 and 1.80 on a loaded machine). A ratio near 3 or 4 would mean the variants re-read the text.
#include <benchmark/benchmark.h>

#include <string>

#include "../ratio.hpp"
#include "qnl_wire/record.hpp"
#include "qnl_wire/value.hpp"
#include "qv_ai_c2/message.hpp"

namespace {

const std::string& small_request() {
  static const std::string text =
      R"({"jsonrpc":"2.0","method":"posture.query","params":{},"id":"7f1c2b7e-98a4-4d36-9c1e-2a4b6d8e0f11",)"
      R"("meta":{"timestamp":"2025-01-31T08:15:02.250Z","target":{"scope":"tenant","tenant_id":"11111111-1111-4111-8111-111111111111"}}})";
  return text;
}

// A response (tried after the request variant fails) whose result is a posture of about 64 KiB.
const std::string& posture_reply() {
  static const std::string text = [] {
    std::string processes;
    for (int i = 0; processes.size() < 64 * 1024; ++i) {
      if (i) processes += ',';
      processes += R"({"pid":)" + std::to_string(1000 + i) + R"(,"name":"worker-)" + std::to_string(i) +
                   R"(","executable_path":"/usr/lib/app/bin/worker","cpu":0.25,"threads":[1,2,3],"signed":true})";
    }
    return R"({"jsonrpc":"2.0","id":42,"result":{"posture":{"os":{"family":"linux","version":"6.8"},"processes":[)" +
           processes + R"(]},"collected_at":"2025-01-31T08:15:02Z"}})";
  }();
  return text;
}

// Argument 0: the small request; 1: the 64 KiB reply.
void BM_RatioMessageVsPlainTree(benchmark::State& state) {
  const std::string& text = state.range(0) == 0 ? small_request() : posture_reply();
  if (!qv_ai_c2::Message::parse(text)) state.SkipWithError("the benchmark text does not read as a message");
  tarnu_bench::Rate message, tree;
  for (auto _ : state) {
    tarnu_bench::interleave(
        message, tree,
        [&] {
          auto m = qv_ai_c2::Message::parse(text);
          benchmark::DoNotOptimize(m);
        },
        [&] {
          auto v = qnl_wire::from_json<qnl_wire::JsonValue>(text);
          benchmark::DoNotOptimize(v);
        });
  }
  const double bytes = static_cast<double>(text.size());
  state.counters["message_MB_per_s"] = message.per_second() * bytes / 1e6;
  state.counters["tree_MB_per_s"] = tree.per_second() * bytes / 1e6;
  state.counters["ratio"] = tree.per_second() / message.per_second();
}
BENCHMARK(BM_RatioMessageVsPlainTree)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
