#include "authenticator/logs/request_context.hpp"

#include <chrono>

namespace authenticator {

namespace {

// Set only while one log call runs (never across a suspension point).
thread_local std::optional<RequestContext> bound;

class CaptureSink final : public proxy_utils::log::Sink {
 public:
  void write(const proxy_utils::log::Event& event) override {
    if (auto m = runtime_log_capture(event)) offer_runtime_log_entry(std::move(*m));
  }
};

}  // namespace

RequestContextGuard::RequestContextGuard(const std::optional<RequestContext>& context) : previous_(bound) {
  bound = context;
}

RequestContextGuard::~RequestContextGuard() { bound = previous_; }

std::optional<RequestContext> current_request_context() { return bound; }

std::optional<RuntimeLogMessage> runtime_log_capture(const proxy_utils::log::Event& event) {
  using proxy_utils::log::Level;
  if (!bound) return std::nullopt;
  if (event.level != Level::Info && event.level != Level::Warn && event.level != Level::Error) return std::nullopt;
  if (!event.target.starts_with("authenticator::")) return std::nullopt;
  std::string message = proxy_utils::render_runtime_text(event);
  if (message.empty()) return std::nullopt;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  RuntimeLogMessage m;
  m.entry.ts = qnl_wire::UtcTimestamp{nanos / 1'000'000'000, static_cast<std::uint32_t>(nanos % 1'000'000'000)};
  m.entry.level = std::string(proxy_utils::log::level_lower(event.level));
  m.entry.target = std::string(event.target);
  m.entry.message = std::move(message);
  m.context = *bound;
  return m;
}

std::shared_ptr<proxy_utils::log::Sink> runtime_log_capture_sink() { return std::make_shared<CaptureSink>(); }

}  // namespace authenticator
