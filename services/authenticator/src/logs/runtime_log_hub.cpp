#include "authenticator/logs/runtime_log_hub.hpp"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "qnl_runtime/task_handle.hpp"
#include "qnl_runtime/wake.hpp"

namespace authenticator {

std::size_t RequestContextHash::operator()(const RequestContext& c) const noexcept {
  std::array<char, 32> key;
  std::memcpy(key.data(), c.credential_id.bytes.data(), 16);
  std::memcpy(key.data() + 16, c.instance_id.bytes.data(), 16);
  return std::hash<std::string_view>{}(std::string_view(key.data(), key.size()));
}

std::shared_ptr<RuntimeLogHub> RuntimeLogHub::create(std::size_t capacity) {
  return std::make_shared<RuntimeLogHub>(capacity);
}

RuntimeLogHub::RuntimeLogHub(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), live_(qnl_runtime::broadcast<RuntimeLogMessage>(kRuntimeLogChannelCapacity)) {}

qnl_runtime::Task<void> RuntimeLogHub::record(RuntimeLogMessage message) {
  if (message.entry.seq == 0) message.entry.seq = next_seq_.fetch_add(1);
  {
    auto guard = co_await mutex_.lock();
    auto& ring = rings_[message.context];
    ring.push_back(message.entry);
    while (ring.size() > capacity_) ring.pop_front();
  }
  live_.send(std::move(message));
}

qnl_runtime::Task<std::vector<RuntimeLogEntry>> RuntimeLogHub::snapshot(qnl_wire::Uuid credential_id,
                                                                       qnl_wire::Uuid instance_id, std::size_t limit) {
  const RequestContext key{credential_id, instance_id};
  std::vector<RuntimeLogEntry> out;
  auto guard = co_await mutex_.lock();
  auto it = rings_.find(key);
  if (it == rings_.end()) co_return out;
  const auto& ring = it->second;
  const std::size_t skip = ring.size() > limit ? ring.size() - limit : 0;
  out.assign(ring.begin() + static_cast<std::ptrdiff_t>(skip), ring.end());
  co_return out;
}

// ---- the channel ----------------------------------------------------------------------------

// A bounded queue with one consumer. Offers never wait: a full or closed queue drops the message.
struct RuntimeLogQueue {
  std::mutex mutex;
  std::deque<RuntimeLogMessage> items;
  bool closed = false;
  qnl_runtime::WakeSignal ready;

  bool offer(RuntimeLogMessage m) {
    {
      std::lock_guard lock(mutex);
      if (closed || items.size() >= kRuntimeLogChannelCapacity) return false;
      items.push_back(std::move(m));
    }
    ready.wake();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.wake();
  }
};

// The sending side: the queue closes when the last handle on it goes.
struct RuntimeLogSender {
  std::shared_ptr<RuntimeLogQueue> queue;
  ~RuntimeLogSender() {
    if (queue) queue->close();
  }
};

class RuntimeLogReceiver {
 public:
  explicit RuntimeLogReceiver(std::shared_ptr<RuntimeLogQueue> q) : queue_(std::move(q)) {}
  // The next message; none once the channel is closed and empty.
  qnl_runtime::Task<std::optional<RuntimeLogMessage>> recv() {
    while (true) {
      {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->items.empty()) {
          std::optional<RuntimeLogMessage> m(std::move(queue_->items.front()));
          queue_->items.pop_front();
          co_return m;
        }
        if (queue_->closed) co_return std::nullopt;
      }
      if (!co_await queue_->ready.wait()) co_return std::nullopt;
    }
  }

 private:
  std::shared_ptr<RuntimeLogQueue> queue_;
};

namespace {
std::shared_mutex slot_mutex;
std::shared_ptr<RuntimeLogSender> slot;  // under slot_mutex
}  // namespace

qnl_runtime::Task<void> runtime_log_recorder(std::shared_ptr<RuntimeLogReceiver> channel,
                                            std::shared_ptr<RuntimeLogHub> hub) {
  while (true) {
    std::optional<RuntimeLogMessage> message = co_await channel->recv();
    if (!message) break;
    RuntimeLogMessage next = std::move(*message);
    co_await hub->record(std::move(next));
  }
}

void init_runtime_log_channel(qnl_runtime::Executor executor, std::shared_ptr<RuntimeLogHub> hub) {
  auto queue = std::make_shared<RuntimeLogQueue>();
  auto receiver = std::make_shared<RuntimeLogReceiver>(queue);
  auto sender = std::make_shared<RuntimeLogSender>();
  sender->queue = std::move(queue);
  qnl_runtime::spawn_task(executor, runtime_log_recorder(std::move(receiver), std::move(hub)));
  std::shared_ptr<RuntimeLogSender> previous;
  {
    std::unique_lock lock(slot_mutex);
    previous = std::exchange(slot, std::move(sender));
  }
  // Released outside the lock: the previous channel closes when this was its last handle.
}

void close_runtime_log_channel() {
  std::shared_ptr<RuntimeLogSender> previous;
  {
    std::unique_lock lock(slot_mutex);
    previous = std::exchange(slot, nullptr);
  }
}

bool offer_runtime_log_entry(RuntimeLogMessage message) {
  std::shared_ptr<RuntimeLogSender> sender;
  {
    std::shared_lock lock(slot_mutex);
    sender = slot;
  }
  if (!sender) return false;
  return sender->queue->offer(std::move(message));
}

}  // namespace authenticator
