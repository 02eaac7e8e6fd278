#pragma once
// A task started in the background whose end can be watched. Releasing the handle neither
// cancels nor awaits the task.
//
//   auto handle = qnl_runtime::spawn_task(co_await boost::asio::this_coro::executor, work());
//   handle.finished();        // true once the task ended
//   co_await handle.join();   // waits for its end
//
// As with `Runtime::spawn`, an exception that escapes the task ends the process.

#include <exception>
#include <memory>
#include <utility>

#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/watch.hpp"

namespace qnl_runtime {

class TaskHandle {
 public:
  explicit TaskHandle(WatchReceiver<bool> ended) : ended_(std::make_shared<WatchReceiver<bool>>(std::move(ended))) {}

  bool finished() const { return ended_->sender_gone(); }
  Task<void> join() const {
    WatchReceiver<bool> ended(*ended_);
    while (co_await ended.changed()) {
    }
  }

 private:
  std::shared_ptr<WatchReceiver<bool>> ended_;
};

namespace detail {
// The end of a background task: nothing, or the exception it let escape reported and the process
// ended.
void end_background_task(std::exception_ptr e);

// The sender lives in the task's frame: its release at the end is what `TaskHandle` watches.
inline Task<void> run_then_signal(Task<void> task, WatchSender<bool> ended) {
  (void)ended;
  co_await std::move(task);
}
}  // namespace detail

inline TaskHandle spawn_task(Executor executor, Task<void> task) {
  auto [tx, rx] = watch(false);
  asio::co_spawn(own_strand(executor), detail::run_then_signal(std::move(task), std::move(tx)), detail::end_background_task);
  return TaskHandle(std::move(rx));
}

}  // namespace qnl_runtime
