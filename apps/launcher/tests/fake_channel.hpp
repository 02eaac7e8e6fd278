#pragma once
// A channel connector for the launch tests: it records what the launch asked of it and hands out a
// channel that only counts its shutdowns, or refuses as a local service with the flag off does.

#include <memory>
#include <optional>

#include "launcher/agent_launch.hpp"

struct RecordedChannel {
  int connects = 0;
  int shutdowns = 0;
  std::optional<launcher::ChannelSettings> settings;
};

class FakeChannel final : public launcher::AgentChannel {
 public:
  explicit FakeChannel(RecordedChannel& r) : r_(r) {}
  qnl_runtime::Task<void> shutdown() override {
    ++r_.shutdowns;
    co_return;
  }

 private:
  RecordedChannel& r_;
};

class FakeConnector final : public launcher::ChannelConnector {
 public:
  FakeConnector(RecordedChannel& r, bool fail) : r_(r), fail_(fail) {}
  qnl_runtime::Task<qnl_error::Result<std::unique_ptr<launcher::AgentChannel>>> connect(
      const launcher::AuthClient&, launcher::ChannelSettings settings, qnl_wire::JsonValue,
      launcher::HandlerContext) override {
    ++r_.connects;
    r_.settings = settings;
    if (fail_) co_return std::unexpected(qnl_error::Error("agent_c2 feature flag disabled"));
    co_return std::unique_ptr<launcher::AgentChannel>(std::make_unique<FakeChannel>(r_));
  }

 private:
  RecordedChannel& r_;
  bool fail_;
};
