#include <gtest/gtest.h>

#include "support.hpp"

using namespace exec_test;
using namespace std::chrono_literals;

namespace {

// A clock the test moves: layers advance it when they run.
struct FakeClock {
  std::shared_ptr<std::chrono::nanoseconds> now = std::make_shared<std::chrono::nanoseconds>(1s);
  MonotonicClock fn() const {
    auto n = now;
    return [n] { return *n; };
  }
};

// A layer that notes its call, takes `takes` of the clock and answers `answer`.
class FakeLayer final : public SignalLayer {
 public:
  FakeLayer(std::string name, std::uint32_t priority, CostClass cost, std::chrono::nanoseconds budget,
            std::shared_ptr<std::vector<std::string>> calls, FakeClock clock, LayerResult answer = LayerVerdict::Continue,
            std::chrono::nanoseconds takes = 0ns, bool applies = true)
      : name_(std::move(name)), priority_(priority), cost_(cost), budget_(budget), calls_(std::move(calls)),
        clock_(clock), answer_(std::move(answer)), takes_(takes), applies_(applies) {}
  std::string_view name() const override { return name_; }
  std::uint32_t priority() const override { return priority_; }
  CostClass cost_class() const override { return cost_; }
  std::chrono::nanoseconds time_budget() const override { return budget_; }
  bool applies_to(const ExecInput&) const override { return applies_; }
  Task<LayerResult> evaluate(const ExecInput&, ExecAnalysisContext&) const override {
    calls_->push_back(name_);
    *clock_.now += takes_;
    co_return answer_;
  }

 private:
  std::string name_;
  std::uint32_t priority_;
  CostClass cost_;
  std::chrono::nanoseconds budget_;
  std::shared_ptr<std::vector<std::string>> calls_;
  FakeClock clock_;
  LayerResult answer_;
  std::chrono::nanoseconds takes_;
  bool applies_;
};

struct Walk {
  std::vector<std::string> calls;
  std::vector<SkippedLayer> skipped;
};

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { capture_logs(); }

  std::unique_ptr<SignalLayer> layer(std::string name, std::uint32_t priority, CostClass cost,
                                     std::chrono::nanoseconds budget, LayerResult answer = LayerVerdict::Continue,
                                     std::chrono::nanoseconds takes = 0ns, bool applies = true) {
    return std::make_unique<FakeLayer>(std::move(name), priority, cost, budget, calls_, clock_, std::move(answer), takes,
                                       applies);
  }
  // The standard chain's shapes: path patterns (free), ancestry (free, 1 ms, takes `ancestry`),
  // hash (2 ms) and YARA (100 ms), both needing the bytes.
  std::shared_ptr<const ExecEngine> standard(std::chrono::nanoseconds ancestry = 0ns) {
    ExecEngineBuilder b;
    b.layer(layer("YaraLayer", 100, CostClass::NeedsBinary, 100ms))
        .layer(layer("HashLayer", 50, CostClass::NeedsBinary, 2ms))
        .layer(layer("AncestryLayer", 20, CostClass::Free, 1ms, LayerVerdict::Continue, ancestry))
        .layer(layer("PathPatternLayer", 10, CostClass::Free, 10us));
    return b.build();
  }
  Walk walk(const ExecEngine& engine, const ExecInput& in) {
    calls_->clear();
    ExecAnalysisContext ctx(in, engine.binary_read_cap());
    run(engine.run_chain(in, ctx, clock_.fn()));
    return {*calls_, ctx.coverage.skipped_layers};
  }

  std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
  FakeClock clock_;
};

using Names = std::vector<std::string>;

TEST_F(ChainTest, OrderAndVerdicts) {
  EXPECT_TRUE(walk(*ExecEngineBuilder().build(), input_for("/bin/sh")).calls.empty());

  auto engine = standard();
  EXPECT_EQ(walk(*engine, input_for("/bin/sh")).calls, (Names{"PathPatternLayer", "AncestryLayer", "HashLayer", "YaraLayer"}));

  // Equal priorities keep the order of addition; a later, lower priority goes first. Errors and
  // short circuits do not stop the walk; a layer that does not apply leaves no trace.
  ExecEngineBuilder b;
  b.layer(layer("A", 10, CostClass::Free, 0ns, std::unexpected(std::string("boom"))))
      .layer(layer("B", 10, CostClass::Free, 0ns, LayerVerdict::ShortCircuit))
      .layer(layer("Skipped", 10, CostClass::NeedsBinary, 0ns, LayerVerdict::Continue, 0ns, false))
      .layer(layer("C", 5, CostClass::Free, 0ns));
  auto mixed = b.build();
  auto w = walk(*mixed, input_for("/bin/sh"));
  EXPECT_EQ(w.calls, (Names{"C", "A", "B"}));
  EXPECT_TRUE(w.skipped.empty());
  auto warn = proxy_utils::LogCapture::lines("Layer returned error — treating as Continue");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0], "WARN qnl_exec_signals::engine: Layer returned error — treating as Continue layer=A error=boom");
}

TEST_F(ChainTest, DeadlineBudgets) {
  const std::string exe = "/bin/sh";
  // No deadline: everything runs however long the earlier layers take.
  auto slow = standard(10s);
  EXPECT_EQ(walk(*slow, input_for(exe)).calls.size(), 4u);

  // A deadline already passed: the layers that need bytes are skipped, the free ones run.
  auto engine = standard();
  auto passed = walk(*engine, input_for(exe, ExecEventKind::pre_exec_hook(7, 0ns)));
  EXPECT_EQ(passed.calls, (Names{"PathPatternLayer", "AncestryLayer"}));
  EXPECT_EQ(passed.skipped, (std::vector<SkippedLayer>{{"HashLayer", SkipReason::DeadlineBudget},
                                                        {"YaraLayer", SkipReason::DeadlineBudget}}));

  // 2.5 ms left at the hash layer's turn (0.5 ms taken by the ancestry layer): 1.875 ms < 2 ms.
  proxy_utils::LogCapture::clear();
  auto tight = standard(500us);
  auto w = walk(*tight, input_for(exe, ExecEventKind::pre_exec_hook(7, 3ms)));
  EXPECT_EQ(w.calls, (Names{"PathPatternLayer", "AncestryLayer"}));
  auto skips = proxy_utils::LogCapture::lines("Skipping layer — deadline budget exhausted");
  ASSERT_EQ(skips.size(), 2u);
  EXPECT_EQ(skips[0],
            "DEBUG qnl_exec_signals::engine: Skipping layer — deadline budget exhausted layer=HashLayer remaining_ms=2 "
            "cost_ms=2");

  // Three quarters of the time left exactly equal to a budget: the layer runs.
  ExecEngineBuilder b;
  b.layer(layer("Exact", 1, CostClass::Timed, 3ms)).layer(layer("Over", 2, CostClass::Timed, 3ms + 1ns));
  auto exact = b.build();
  auto e = walk(*exact, input_for(exe, ExecEventKind::pre_exec_hook(7, 4ms)));
  EXPECT_EQ(e.calls, (Names{"Exact"}));
  EXPECT_EQ(e.skipped, (std::vector<SkippedLayer>{{"Over", SkipReason::DeadlineBudget}}));
}

TEST_F(ChainTest, UnreadableExecutable) {
  auto engine = standard();
  auto w = walk(*engine, input_for("/nonexistent/tool"));
  EXPECT_EQ(w.calls, (Names{"PathPatternLayer", "AncestryLayer"}));
  EXPECT_EQ(w.skipped, (std::vector<SkippedLayer>{{"HashLayer", SkipReason::BinaryUnavailable},
                                                   {"YaraLayer", SkipReason::BinaryUnavailable}}));
  // One read for the whole evaluation.
  EXPECT_EQ(proxy_utils::LogCapture::lines("Could not open binary path for capped read").size(), 1u);
}

TEST(ScaledRemaining, SinglePrecisionRounding) {
  EXPECT_EQ(scaled_remaining(2500us), 1875us);
  EXPECT_EQ(scaled_remaining(4ms), 3ms);
  EXPECT_EQ(scaled_remaining(0ns), 0ns);
  EXPECT_EQ(scaled_remaining(2s), 1500ms);
}

}  // namespace
