#include <gtest/gtest.h>

#include <limits>

#include "support.hpp"

using namespace exec_test;
using namespace std::chrono_literals;

namespace {

std::string flags(const ExecAnalysisContext& ctx) { return ctx.coverage.binary_access.text(); }

TEST(ExecInput, CappedReads) {
  TempDir dir;
  auto ten = dir.write("ten", "0123456789");
  struct Case {
    std::uint64_t cap;
    std::string want;
  } cases[] = {{4, "0123"}, {0, ""}, {10, "0123456789"}, {1 << 30, "0123456789"}};
  for (const auto& c : cases) {
    ExecInput in = input_for(ten);
    ExecAnalysisContext ctx(in, c.cap);
    auto bytes = run(ctx.binary_bytes(in));
    ASSERT_TRUE(bytes) << c.cap;
    EXPECT_EQ(std::string((*bytes)->begin(), (*bytes)->end()), c.want) << c.cap;
    EXPECT_EQ(flags(ctx), "AVAILABLE | LOADED_FROM_PATH");
  }

  // Bytes carried with the event are taken whole, whatever the cap.
  auto carried = std::make_shared<const std::vector<std::uint8_t>>(100, 7);
  ExecInput fd = input_for("/nowhere");
  fd.binary = BinarySource::from_kernel_fd(carried);
  ExecAnalysisContext fd_ctx(fd, 10);
  auto all = run(fd_ctx.binary_bytes(fd));
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)->size(), 100u);
  EXPECT_EQ(flags(fd_ctx), "AVAILABLE | FROM_KERNEL_FD");
}

TEST(ExecInput, UnreadableSourcesAreRecordedOnce) {
  capture_logs();
  TempDir dir;
  ExecInput missing = input_for(dir.path() / "missing");
  ExecAnalysisContext ctx(missing, kDefaultBinaryReadCap);
  EXPECT_FALSE(run(ctx.binary_bytes(missing)));
  EXPECT_EQ(flags(ctx), "NOT_READABLE");
  EXPECT_EQ(proxy_utils::LogCapture::lines("Could not open binary path for capped read").size(), 1u);
  // Cached: no second read, no second log, no change.
  EXPECT_FALSE(run(ctx.binary_bytes(missing)));
  EXPECT_EQ(proxy_utils::LogCapture::lines("Could not open binary path for capped read").size(), 1u);
  EXPECT_EQ(flags(ctx), "NOT_READABLE");

  // A folder opens but does not read: nothing, not a part.
  ExecInput folder = input_for(dir.path());
  ExecAnalysisContext folder_ctx(folder, kDefaultBinaryReadCap);
  EXPECT_FALSE(run(folder_ctx.binary_bytes(folder)));
  EXPECT_EQ(proxy_utils::LogCapture::lines("Could not read capped binary bytes from path").size(), 1u);

  ExecInput none = input_for("/x");
  none.binary = BinarySource::unavailable("no handle");
  ExecAnalysisContext none_ctx(none, kDefaultBinaryReadCap);
  EXPECT_FALSE(run(none_ctx.binary_bytes(none)));
  EXPECT_EQ(flags(none_ctx), "NOT_READABLE");
  auto unavailable = proxy_utils::LogCapture::lines("Binary source unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_NE(unavailable[0].find("reason=no handle"), std::string::npos) << unavailable[0];
}

TEST(ExecInput, StreamedDigestAgreesWithSha256sum) {
  TempDir dir;
  std::string big(3 * kDigestChunk + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  for (const auto& [name, content] : {std::pair<std::string, std::string>{"empty", ""}, {"big", big}}) {
    auto file = dir.write(name, content);
    auto d = run(digest_whole(BinarySource::path(file)));
    ASSERT_TRUE(d.readable);
    ASSERT_TRUE(d.digest) << d.digest.error();
    EXPECT_EQ(qnl_wire::hex_encode(*d.digest), first_word_of("sha256sum '" + file.string() + "'")) << name;
    // The same bytes carried with the event give the same digest.
    auto carried = run(digest_whole(
        BinarySource::from_kernel_fd(std::make_shared<const std::vector<std::uint8_t>>(content.begin(), content.end()))));
    EXPECT_EQ(carried.digest, d.digest) << name;
  }
  EXPECT_FALSE(run(digest_whole(BinarySource::path(dir.path() / "missing"))).readable);
}

TEST(ExecAnalysisContext, InitialCoverage) {
  struct Case {
    ExecEventKind kind;
    ExecInputMode mode;
    std::optional<std::uint32_t> deadline_ms;
    std::optional<MonitorMechanism> mechanism;
  } cases[] = {
      {ExecEventKind::pre_exec_hook(1, 1999900us), ExecInputMode::KernelHookPreExec, 1999, std::nullopt},
      {ExecEventKind::pre_exec_hook(std::nullopt, std::chrono::seconds(5'000'000)), ExecInputMode::KernelHookPreExec,
       std::numeric_limits<std::uint32_t>::max(), std::nullopt},
      {ExecEventKind::pre_exec_hook(1, 0ns), ExecInputMode::KernelHookPreExec, 0, std::nullopt},
      {ExecEventKind::post_exec_notify(4), ExecInputMode::PostExecNotify, std::nullopt, MonitorMechanism::ProcPolling},
      {ExecEventKind::policy_query(), ExecInputMode::PolicyQuery, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ExecAnalysisContext ctx(input_for("/bin/sh", c.kind), kDefaultBinaryReadCap);
    EXPECT_EQ(ctx.coverage.input_mode, c.mode);
    EXPECT_EQ(ctx.coverage.deadline_ms, c.deadline_ms);
    EXPECT_EQ(ctx.coverage.monitor_mechanism, c.mechanism);
    EXPECT_TRUE(ctx.coverage.command_was_resolved);
  }
  ExecInput text;
  text.executable = ExecutableRef::unresolved("");
  ExecAnalysisContext fresh(text, kDefaultBinaryReadCap);
  ExecAnalysisCoverage want;
  want.input_mode = ExecInputMode::PolicyQuery;
  want.l1_active = true;
  EXPECT_EQ(fresh.coverage, want);
  EXPECT_EQ(fresh.decision, RecordedExecDecision::Allow);
  EXPECT_EQ(path_display(text.executable), "");
  EXPECT_EQ(path_display(ExecutableRef::resolved(std::string("/tmp/a\xff"))), "<non-utf8 path>");
}

TEST(ExecAnalysisContext, SignalsRaiseAndSkipsRecord) {
  ExecAnalysisContext ctx(input_for("/bin/sh"), kDefaultBinaryReadCap);
  auto signal = [](ExecSeverity s, std::vector<std::string> t) {
    return ExecSignal{"m", std::move(t), PathPatternEvidence{"r"}, "L", s};
  };
  ctx.add_signal(signal(ExecSeverity::Low, {"T1", "T2", "T1"}));
  EXPECT_EQ(ctx.decision, RecordedExecDecision::Allow);
  ctx.add_signal(signal(ExecSeverity::Medium, {"T3", "T2"}));
  EXPECT_EQ(ctx.decision, RecordedExecDecision::AllowAndEmit);
  ctx.raise_decision(RecordedExecDecision::Deny);
  ctx.add_signal(signal(ExecSeverity::Info, {}));
  ctx.raise_decision(RecordedExecDecision::AllowAndEmit);
  EXPECT_EQ(ctx.decision, RecordedExecDecision::Deny);
  EXPECT_EQ(ctx.technique_ids, (std::vector<std::string>{"T1", "T2", "T3"}));
  EXPECT_EQ(ctx.signals.size(), 3u);

  ctx.record_skip("HashLayer", SkipReason::BinaryUnavailable);
  EXPECT_FALSE(ctx.coverage.deadline_caused_skips);
  ctx.record_skip("YaraLayer", SkipReason::DeadlineBudget);
  ctx.record_skip("YaraLayer", SkipReason::DeadlineBudget);
  EXPECT_TRUE(ctx.coverage.deadline_caused_skips);
  EXPECT_EQ(ctx.coverage.skipped_layers.size(), 3u);
}

}  // namespace
