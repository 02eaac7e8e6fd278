// The worker's log events: levels, targets and fields.

#include <gtest/gtest.h>

#include <mutex>

#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"
#include "qnl_runtime/runtime.hpp"
#include "worker_internal.hpp"

namespace {

using namespace qnl_tpm;
namespace log = proxy_utils::log;

struct Captured {
  log::Level level;
  std::string target;
  std::string message;
  std::string cmd;
  std::string error;
  std::vector<std::string> spans;
};

class CaptureSink : public log::Sink {
 public:
  void write(const log::Event& e) override {
    Captured c{e.level, std::string(e.target), {}, {}, {}, {}};
    for (const auto& f : e.fields) {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&f.value)) text = *s;
      if (const auto* d = std::get_if<log::DisplayText>(&f.value)) text = d->text;
      if (f.name == "message") c.message = text;
      if (f.name == "cmd") c.cmd = text;
      if (f.name == "error") c.error = text;
    }
    for (const auto& s : e.spans) c.spans.push_back(s.name);
    std::lock_guard l(m);
    events.push_back(std::move(c));
  }
  std::vector<Captured> take() {
    std::lock_guard l(m);
    return std::exchange(events, {});
  }

 private:
  std::mutex m;
  std::vector<Captured> events;
};

std::shared_ptr<CaptureSink> capture() {
  static std::shared_ptr<CaptureSink> sink = [] {
    auto s = std::make_shared<CaptureSink>();
    proxy_utils::LogSinks sinks;
    sinks.sinks.push_back(s);
    sinks.level = "trace";
    auto installed = proxy_utils::install_logging(std::move(sinks), "qnl_tpm=trace");
    EXPECT_TRUE(installed.has_value());
    return s;
  }();
  return sink;
}

TEST(TpmWorkerLog, EventsOfOneWorkersLife) {
  auto sink = capture();
  sink->take();
  {
    auto handle = start_worker_with(std::make_unique<TpmWorkerState>(nullptr, nullptr),
                                    [](TpmWorkerState&, TpmWorkerCommand c) -> TpmReply {
                                      if (std::holds_alternative<cmd::RandomBytes>(c)) return resp::RandomBytes{};
                                      return std::unexpected(qnl_error::Error("no such object").context("outer text"));
                                    });
    ASSERT_TRUE(handle.has_value());
    qnl_runtime::Runtime rt(2);
    EXPECT_TRUE(rt.block_on(call(*handle, cmd::RandomBytes{1})).has_value());
    EXPECT_FALSE(rt.block_on(call(*handle, cmd::FlushObject{})).has_value());
    EXPECT_FALSE(rt.block_on(call(*handle, cmd::GetTpmInfo{})).has_value());
  }
  auto events = sink->take();
  std::vector<std::tuple<log::Level, std::string, std::string, std::string>> seen;
  for (const auto& e : events) {
    if (e.target != "qnl_tpm::tpm::worker") continue;
    seen.emplace_back(e.level, e.message, e.cmd, e.error);
    ASSERT_FALSE(e.spans.empty());
    EXPECT_EQ(e.spans.front(), "tpm_worker_loop");
  }
  using L = log::Level;
  const std::vector<std::tuple<L, std::string, std::string, std::string>> expected = {
      {L::Debug, "TPM worker thread running, ready to process commands", "", ""},
      {L::Trace, "Processing TPM command", "RandomBytes", ""},
      {L::Trace, "TPM command completed", "RandomBytes", ""},
      {L::Trace, "Processing TPM command", "FlushObject", ""},
      {L::Debug, "TPM command failed", "FlushObject", "outer text"},
      {L::Trace, "Processing TPM command", "GetTpmInfo", ""},
      {L::Error, "TPM command failed", "GetTpmInfo", "outer text"},
      {L::Debug, "TPM worker thread shutting down", "", ""},
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
