#include <gtest/gtest.h>

#include "qnl_exec_signals/hash_layer.hpp"
#include "support.hpp"

using namespace exec_test;

namespace {

struct Outcome {
  LayerResult verdict;
  ExecAnalysisContext ctx;
};

Outcome evaluate(const HashLayer& layer, const ExecInput& in) {
  ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
  auto v = run(layer.evaluate(in, ctx));
  return {v, std::move(ctx)};
}

Sha256 digest_of(const std::filesystem::path& p) {
  auto d = run(digest_whole(BinarySource::path(p)));
  return *d.digest;
}

TEST(HashLayer, RecordsTheDigest) {
  TempDir dir;
  for (const auto& [name, content] : {std::pair<std::string, std::string>{"empty", ""}, {"tool", "#!/bin/sh\necho\n"}}) {
    auto file = dir.write(name, content);
    auto out = evaluate(HashLayer(), input_for(file));
    ASSERT_EQ(out.verdict, LayerVerdict::Continue);
    const std::string hex = first_word_of("sha256sum '" + file.string() + "'");
    ASSERT_TRUE(out.ctx.binary_sha256);
    EXPECT_EQ(qnl_wire::hex_encode(*out.ctx.binary_sha256), hex);
    EXPECT_TRUE(out.ctx.signal_ids.contains("hash:" + hex));
    EXPECT_EQ(out.ctx.coverage.layers_ran.text(), "HASH");
    EXPECT_EQ(out.ctx.coverage.binary_access.text(), "AVAILABLE | LOADED_FROM_PATH");
    EXPECT_EQ(out.ctx.decision, RecordedExecDecision::Allow);
    EXPECT_TRUE(out.ctx.signals.empty());
  }
  ExecInput none = input_for("/x");
  none.binary = BinarySource::unavailable("gone");
  auto out = evaluate(HashLayer(), none);
  EXPECT_EQ(out.verdict, LayerVerdict::Continue);
  EXPECT_FALSE(out.ctx.binary_sha256);
  EXPECT_TRUE(out.ctx.signal_ids.empty());
  EXPECT_EQ(out.ctx.coverage.binary_access.text(), "NOT_READABLE");
  EXPECT_EQ(out.ctx.coverage.layers_ran.text(), "");
}

TEST(HashLayer, Lists) {
  TempDir dir;
  auto file = dir.write("tool", "payload");
  const Sha256 d = digest_of(file);
  struct Case {
    const char* name;
    HashLayer layer;
    LayerVerdict verdict;
    RecordedExecDecision decision;
    std::size_t signals;
  } cases[] = {
      {"block and allow", HashLayer({d}, {d}, {}), LayerVerdict::ShortCircuit, RecordedExecDecision::Deny, 1},
      {"watch and allow", HashLayer({}, {d}, {d}), LayerVerdict::Continue, RecordedExecDecision::AllowAndEmit, 0},
      {"allow only", HashLayer({}, {d}, {}), LayerVerdict::ShortCircuit, RecordedExecDecision::Allow, 0},
      {"other digests", HashLayer({Sha256{}}, {Sha256{}}, {Sha256{}}), LayerVerdict::Continue, RecordedExecDecision::Allow, 0},
  };
  for (const auto& c : cases) {
    auto out = evaluate(c.layer, input_for(file));
    EXPECT_EQ(out.verdict, c.verdict) << c.name;
    EXPECT_EQ(out.ctx.decision, c.decision) << c.name;
    EXPECT_EQ(out.ctx.signals.size(), c.signals) << c.name;
    EXPECT_TRUE(out.ctx.binary_sha256) << c.name;
  }
  // The message names the executable as the event gives it.
  ExecInput odd = input_for(file);
  odd.executable = ExecutableRef::resolved(std::string("/opt/\xff"));
  auto blocked = evaluate(HashLayer({d}, {}, {}), odd);
  ASSERT_EQ(blocked.ctx.signals.size(), 1u);
  EXPECT_EQ(blocked.ctx.signals[0],
            (ExecSignal{"Binary hash is blocklisted: <non-utf8 path>", {}, BlocklistedHash{}, "HashLayer",
                        ExecSeverity::Critical}));
}

}  // namespace
