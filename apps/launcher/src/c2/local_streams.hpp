#pragma once
// The launcher's readers of the local service's event streams (posture, runtime logs): the next
// item of a stream or the launcher's shutdown signal, whichever comes first, and the pause before
// they subscribe again, cut short by the same signal.

#include <chrono>
#include <optional>
#include <string>

#include "qnl_runtime/race.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/watch.hpp"
#include "qv_ai_c2/sse_stream.hpp"

namespace launcher::c2 {

struct StreamStep {
  enum class Kind : std::uint8_t { Shutdown, Ended, Failed, Event } kind;
  std::optional<qv_ai_c2::SseEvent> event;  // for Event
  std::string error;                        // for Failed: the stream error's text
};

// A change of the shutdown signal (or its sender gone) wins over a ready item.
inline qnl_runtime::Task<StreamStep> next_or_shutdown(qnl_runtime::WatchReceiver<bool>& shutdown,
                                                      qv_ai_c2::SseEventStream& events) {
  auto changed = shutdown.changed();
  auto next = events.next_event();
  auto first = co_await qnl_runtime::race(std::move(changed), std::move(next));
  if (first.index() == 0) co_return StreamStep{StreamStep::Kind::Shutdown, std::nullopt, {}};
  auto item = std::move(std::get<1>(first));
  if (!item) co_return StreamStep{StreamStep::Kind::Ended, std::nullopt, {}};
  if (!*item) co_return StreamStep{StreamStep::Kind::Failed, std::nullopt, qv_ai_c2::to_string(item->error())};
  co_return StreamStep{StreamStep::Kind::Event, std::move(**item), {}};
}

// True when the shutdown signal changed (or its sender is gone) first, false after `pause`.
inline qnl_runtime::Task<bool> sleep_or_shutdown(qnl_runtime::WatchReceiver<bool>& shutdown,
                                                 std::chrono::milliseconds pause) {
  auto changed = shutdown.changed();
  auto slept = qnl_runtime::sleep(pause);
  auto first = co_await qnl_runtime::race(std::move(changed), std::move(slept));
  co_return first.index() == 0;
}

}  // namespace launcher::c2
