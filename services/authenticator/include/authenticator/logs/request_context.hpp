#pragma once
// The runtime log's request context: the credential and agent instance a piece of the service's
// work is done for. Code that handles a request passes the context to its log calls explicitly;
// the context is bound to the calling thread only for the duration of that one (synchronous)
// call, so two requests interleaved on one thread never see each other's context and a task
// started from a request has none of its own.
//
//   RLOG_ERROR(ctx, "authenticator::handlers::channel", "Cloud channel SSE connect failed", log::error(e));
//
// The capture (installed by the service's logging) turns every INFO, WARN or ERROR event whose
// target begins with "authenticator::" and that is logged under a context into a runtime-log
// entry (message text, then the other fields as name=value) and offers it to the runtime-log
// channel without waiting: a full or missing channel drops it.

#include <memory>
#include <optional>

#include "authenticator/logs/runtime_log_hub.hpp"
#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"

namespace authenticator {

class RequestContextGuard {
 public:
  explicit RequestContextGuard(const std::optional<RequestContext>& context);
  ~RequestContextGuard();
  RequestContextGuard(const RequestContextGuard&) = delete;
  RequestContextGuard& operator=(const RequestContextGuard&) = delete;

 private:
  std::optional<RequestContext> previous_;
};

// The context bound to the calling thread right now.
std::optional<RequestContext> current_request_context();

// The capture, as a sink of the process's logging.
std::shared_ptr<proxy_utils::log::Sink> runtime_log_capture_sink();
// The capture's step for one event (for tests): the entry it would offer, if any.
std::optional<RuntimeLogMessage> runtime_log_capture(const proxy_utils::log::Event& event);

}  // namespace authenticator

#define RLOG_EVENT(ctx, lvl, target, msg, ...)                         \
  do {                                                                 \
    ::authenticator::RequestContextGuard rlog_guard_(ctx);             \
    TLOG_EVENT(lvl, target, msg __VA_OPT__(, ) __VA_ARGS__);           \
  } while (0)
#define RLOG_INFO(ctx, target, msg, ...) RLOG_EVENT(ctx, ::proxy_utils::log::Level::Info, target, msg __VA_OPT__(, ) __VA_ARGS__)
#define RLOG_WARN(ctx, target, msg, ...) RLOG_EVENT(ctx, ::proxy_utils::log::Level::Warn, target, msg __VA_OPT__(, ) __VA_ARGS__)
#define RLOG_ERROR(ctx, target, msg, ...) RLOG_EVENT(ctx, ::proxy_utils::log::Level::Error, target, msg __VA_OPT__(, ) __VA_ARGS__)
