#include <gtest/gtest.h>

#include "qnl_exec_signals/evaluation.hpp"
#include "support.hpp"

using namespace exec_test;
using namespace std::chrono_literals;

namespace {

using Decision = RecordedExecDecision;

// A layer of the given shape that notes its name when it runs and then does `effect`.
class ScriptedLayer final : public SignalLayer {
 public:
  using Effect = std::function<LayerResult(ExecAnalysisContext&)>;
  ScriptedLayer(std::string name, std::uint32_t priority, CostClass cost, std::chrono::nanoseconds budget,
                std::shared_ptr<std::vector<std::string>> ran, Effect effect)
      : name_(std::move(name)), priority_(priority), cost_(cost), budget_(budget), ran_(std::move(ran)),
        effect_(std::move(effect)) {}
  std::string_view name() const override { return name_; }
  std::uint32_t priority() const override { return priority_; }
  CostClass cost_class() const override { return cost_; }
  std::chrono::nanoseconds time_budget() const override { return budget_; }
  Task<LayerResult> evaluate(const ExecInput&, ExecAnalysisContext& ctx) const override {
    ran_->push_back(name_);
    co_return effect_ ? effect_(ctx) : LayerResult(LayerVerdict::Continue);
  }

 private:
  std::string name_;
  std::uint32_t priority_;
  CostClass cost_;
  std::chrono::nanoseconds budget_;
  std::shared_ptr<std::vector<std::string>> ran_;
  Effect effect_;
};

class FakeL2 final : public L2Client {
 public:
  explicit FakeL2(std::expected<L2Verdict, std::string> answer) : answer_(std::move(answer)) {}
  Task<std::expected<L2Verdict, std::string>> evaluate(L2Request request) const override {
    ++*calls;
    *last = std::move(request);
    co_return answer_;
  }
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<std::optional<L2Request>> last = std::make_shared<std::optional<L2Request>>();

 private:
  std::expected<L2Verdict, std::string> answer_;
};

const Sha256 kDigest = [] {
  Sha256 d{};
  d.fill(0xab);
  return d;
}();

class EvaluateTest : public ::testing::Test {
 protected:
  void SetUp() override { capture_logs(); }

  std::unique_ptr<SignalLayer> layer(std::string name, std::uint32_t priority, CostClass cost,
                                     std::chrono::nanoseconds budget, ScriptedLayer::Effect effect = {}) {
    return std::make_unique<ScriptedLayer>(std::move(name), priority, cost, budget, ran, std::move(effect));
  }
  // A stand-in hash layer: records a fixed digest.
  std::unique_ptr<SignalLayer> hash_layer() {
    return layer("HashLayer", 50, CostClass::NeedsBinary, 2ms, [](ExecAnalysisContext& ctx) {
      ctx.binary_sha256 = kDigest;
      return LayerResult(LayerVerdict::Continue);
    });
  }
  ExecEvaluation evaluate(const ExecEngine& engine, const ExecInput& in) {
    ran->clear();
    proxy_utils::LogCapture::clear();
    // A clock that stands still: the time left is exactly the deadline.
    return run(engine.evaluate(in, [] { return std::chrono::nanoseconds(1s); }));
  }

  TempDir dir;
  std::filesystem::path exe = dir.write("tool", "#!/bin/sh\n");
  std::shared_ptr<std::vector<std::string>> ran = std::make_shared<std::vector<std::string>>();
};

TEST_F(EvaluateTest, EmptyEngineAllowsAndLogsNothing) {
  ExecEvaluation ev = evaluate(*ExecEngineBuilder().build(), input_for(exe));
  EXPECT_EQ(ev.decision, Decision::Allow);
  EXPECT_FALSE(ev.event);
  EXPECT_TRUE(ev.detected_entities.detected_entities.empty());
  EXPECT_FALSE(ev.process_session);
  EXPECT_FALSE(ev.binary_digest);
  EXPECT_TRUE(ev.yara_scans.empty());
  EXPECT_EQ(ev.layers_ran.bits, 0);
  EXPECT_TRUE(proxy_utils::LogCapture::lines().empty());
}

// Which layers run for a deadline (pre-exec hook) or none (policy query): the free layer always,
// the timed ones only when three quarters of the time left cover their 10 ms budget.
TEST_F(EvaluateTest, DeadlineBudgets) {
  struct Case {
    const char* name;
    ExecEventKind kind;
    std::vector<std::string> ran;
    std::size_t deadline_skips;
    const char* log;  // the first skip line, or "" for none
  };
  const std::vector<Case> cases = {
      {"deadline already past", ExecEventKind::pre_exec_hook(7u, 0ns), {"Free"}, 2,
       "DEBUG qnl_exec_signals::engine: Skipping layer — deadline budget exhausted layer=Timed remaining_ms=0 "
       "cost_ms=10"},
      {"10 ms left against 10 ms", ExecEventKind::pre_exec_hook(7u, 10ms), {"Free"}, 2, "remaining_ms=10 cost_ms=10"},
      {"20 ms left against 10 ms", ExecEventKind::pre_exec_hook(7u, 20ms), {"Free", "Timed", "Binary"}, 0, ""},
      {"policy query", ExecEventKind::policy_query(), {"Free", "Timed", "Binary"}, 0, ""},
  };
  ExecEngineBuilder b;
  b.layer(layer("Free", 10, CostClass::Free, 1h))
      .layer(layer("Timed", 20, CostClass::Timed, 10ms))
      .layer(layer("Binary", 30, CostClass::NeedsBinary, 10ms));
  auto engine = b.build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecEvaluation ev = evaluate(*engine, input_for(exe, c.kind));
    EXPECT_EQ(*ran, c.ran);
    EXPECT_EQ(ev.coverage.skipped_layers.size(), c.deadline_skips);
    for (const auto& s : ev.coverage.skipped_layers) EXPECT_EQ(s.reason, SkipReason::DeadlineBudget);
    EXPECT_EQ(ev.coverage.deadline_caused_skips, c.deadline_skips > 0);
    auto skips = proxy_utils::LogCapture::lines("Skipping layer");
    if (*c.log) {
      ASSERT_EQ(skips.size(), c.deadline_skips);
      EXPECT_NE(skips[0].find(c.log), std::string::npos) << skips[0];
    } else {
      EXPECT_TRUE(skips.empty());
    }
  }
}

// A terminal verdict ends the chain only when the engine stops on it; the resolver runs either way.
TEST_F(EvaluateTest, TerminalVerdict) {
  const EntityDefinition definition{"T", "cae:t", AnyOfSignals{{SignalRef::path("r")}}, qnl_wire::Uuid{},
                                    RawPolicyAction::AllowAndEmit, RawPolicyAction::Allow};
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    ExecEngineBuilder b;
    b.layer(layer("First", 10, CostClass::Free, 0ns, [](ExecAnalysisContext& ctx) {
       ctx.signal_ids.insert("path:r");
       return LayerResult(LayerVerdict::ShortCircuit);
     }))
        .layer(layer("Second", 20, CostClass::Free, 0ns))
        .stop_on_terminal(stop)
        .extend_entries({definition});
    ExecEvaluation ev = evaluate(*b.build(), input_for(exe));
    EXPECT_EQ(*ran, (stop ? std::vector<std::string>{"First"} : std::vector<std::string>{"First", "Second"}));
    ASSERT_EQ(ev.detected_entities.detected_entities.size(), 1u);
    EXPECT_EQ(ev.detected_entities.detected_entities[0].cae_id, "cae:t");
    EXPECT_EQ(ev.decision, Decision::AllowAndEmit);
    EXPECT_TRUE(ev.event);
  }
}

TEST_F(EvaluateTest, LevelOneCache) {
  auto now = std::make_shared<std::chrono::nanoseconds>(1s);
  auto cache = std::make_shared<L1DecisionCache>(60s, [now] { return *now; });
  auto l2 = std::make_shared<FakeL2>(L2Verdict{L2Verdict::Deny{"x"}});
  ExecEngineBuilder b;
  b.layer(hash_layer()).with_l1_cache(cache).with_l2_client(l2);
  auto engine = b.build();

  // A miss runs the chain and stores the final decision under the hash layer's digest.
  ExecEvaluation first = evaluate(*engine, input_for(exe));
  EXPECT_EQ(*ran, std::vector<std::string>{"HashLayer"});
  EXPECT_EQ(first.decision, Decision::Deny);
  EXPECT_EQ(*l2->calls, 1);
  ASSERT_EQ(cache->size(), 1u);

  // The lookup key is the digest of the bytes read: seed it so that it hits.
  auto bytes = run(read_capped(BinarySource::path(exe), kDefaultBinaryReadCap));
  ASSERT_TRUE(bytes);
  Sha256 content{};
  {
    auto hex = first_word_of("sha256sum '" + exe.string() + "'");
    auto raw = qnl_wire::hex_decode(hex);
    ASSERT_TRUE(raw && raw->size() == 32);
    std::copy(raw->begin(), raw->end(), content.begin());
  }
  cache->store(content, Decision::AllowAndEmit);
  ExecEvaluation hit = evaluate(*engine, input_for(exe));
  EXPECT_TRUE(ran->empty());
  EXPECT_EQ(*l2->calls, 1);
  EXPECT_EQ(hit.decision, Decision::AllowAndEmit);
  EXPECT_EQ(hit.binary_digest, content);
  EXPECT_FALSE(hit.event);
  EXPECT_TRUE(hit.detected_entities.detected_entities.empty());
  EXPECT_TRUE(hit.coverage.l1_cache_hit);
  EXPECT_EQ(proxy_utils::LogCapture::lines("L1 cache hit — skipping layer chain path=" + exe.string() +
                                           " decision=allow_and_emit")
                .size(),
            1u);

  // Past its lifetime the entry is dropped on lookup and the chain runs again.
  *now += 61s;
  evaluate(*engine, input_for(exe));
  EXPECT_EQ(*ran, std::vector<std::string>{"HashLayer"});
  EXPECT_EQ(*l2->calls, 2);

  // Unreadable bytes: no lookup, the chain runs (the class-2 layer is skipped), nothing stored.
  auto before = cache->size();
  ExecEvaluation missing = evaluate(*engine, input_for(dir.path() / "missing"));
  EXPECT_TRUE(ran->empty());
  EXPECT_EQ(missing.coverage.skipped_layers.at(0).reason, SkipReason::BinaryUnavailable);
  EXPECT_EQ(cache->size(), before);
}

TEST_F(EvaluateTest, LevelTwoBackend) {
  struct Case {
    const char* name;
    std::expected<L2Verdict, std::string> answer;
    ExecEventKind kind;
    bool deny_first;  // a layer denies before level 2
    bool enabled;
    int calls;
    Decision decision;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"allow", L2Verdict{}, ExecEventKind::policy_query(), false, true, 1, Decision::AllowAndEmit, ""},
      {"deny without reason", L2Verdict{L2Verdict::Deny{}}, ExecEventKind::policy_query(), false, true, 1,
       Decision::Deny, "INFO qnl_exec_signals::engine: L2 backend denied execution reason=<none>"},
      {"deny with reason", L2Verdict{L2Verdict::Deny{"blocked"}}, ExecEventKind::policy_query(), false, true, 1,
       Decision::Deny, "reason=blocked"},
      {"error fails open", std::unexpected(std::string("backend down")), ExecEventKind::policy_query(), false, true, 1,
       Decision::AllowAndEmit, "WARN qnl_exec_signals::engine: L2 client returned error — failing open error=backend down"},
      {"already denied", L2Verdict{}, ExecEventKind::policy_query(), true, true, 0, Decision::Deny, ""},
      {"not a policy query", L2Verdict{}, ExecEventKind::post_exec_notify(9), false, true, 0, Decision::Allow, ""},
      {"disabled", L2Verdict{}, ExecEventKind::policy_query(), false, false, 0, Decision::Allow, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l2 = std::make_shared<FakeL2>(c.answer);
    ExecEngineBuilder b;
    b.layer(hash_layer()).with_l2_client(l2, c.enabled);
    if (c.deny_first) {
      b.layer(layer("Deny", 1, CostClass::Free, 0ns, [](ExecAnalysisContext& ctx) {
        ctx.raise_decision(Decision::Deny);
        return LayerResult(LayerVerdict::Continue);
      }));
    }
    ExecEvaluation ev = evaluate(*b.build(), input_for(exe, c.kind));
    EXPECT_EQ(*l2->calls, c.calls);
    EXPECT_EQ(ev.decision, c.decision);
    EXPECT_EQ(ev.event.has_value(), c.decision != Decision::Allow);
    EXPECT_EQ(ev.coverage.l2_consulted, c.calls > 0);
    if (c.calls) {
      ASSERT_TRUE(*l2->last);
      EXPECT_EQ((*l2->last)->binary_digest, kDigest);
    }
    if (*c.log) {
      EXPECT_EQ(proxy_utils::LogCapture::lines(c.log).size(), 1u);
    }
  }
}

// A failing layer is a WARN and counts as Continue; what it recorded before failing stays.
TEST_F(EvaluateTest, FailingLayerContinues) {
  ExecEngineBuilder b;
  b.layer(layer("Broken", 10, CostClass::Free, 0ns, [](ExecAnalysisContext& ctx) {
     ctx.coverage.layers_ran.bits |= ExecLayerSet::kSigma;
     return LayerResult(std::unexpected(std::string("rules unreadable")));
   }))
      .layer(hash_layer());
  ExecEvaluation ev = evaluate(*b.build(), input_for(exe));
  EXPECT_EQ(*ran, (std::vector<std::string>{"Broken", "HashLayer"}));
  EXPECT_EQ(ev.layers_ran.bits, ExecLayerSet::kSigma);
  EXPECT_EQ(ev.binary_digest, kDigest);
  EXPECT_EQ(proxy_utils::LogCapture::lines(
                "WARN qnl_exec_signals::engine: Layer returned error — treating as Continue layer=Broken error=rules "
                "unreadable")
                .size(),
            1u);
}

}  // namespace
