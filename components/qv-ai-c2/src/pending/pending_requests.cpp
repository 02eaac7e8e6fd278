#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "cli_config/pending_requests.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_error/diagnostic.hpp"
#include "qnl_runtime/interval.hpp"
#include "qnl_runtime/race.hpp"
#include "qv_ai_c2/pending.hpp"

namespace qv_ai_c2 {

namespace {
constexpr std::string_view kTarget = "qv_ai_c2::pending";
using Clock = std::chrono::steady_clock;
namespace log = proxy_utils::log;

struct Entry {
  qnl_runtime::OneshotSender<PendingReply> reply;
  std::string method;
  Clock::time_point sent_at;
};

log::Field id_field(const MessageId& id) { return log::field("id", log::DebugText{debug_string(id)}); }
log::Field elapsed_field(Clock::time_point since) {
  return log::field("elapsed", log::DebugText{qnl_error::diag_duration(Clock::now() - since)});
}
}  // namespace

struct PendingRequests::State {
  std::mutex mutex;
  std::map<MessageId, Entry> requests;
  std::chrono::nanoseconds timeout;
};

PendingRequests::PendingRequests(std::chrono::nanoseconds timeout) : st_(std::make_shared<State>()) {
  st_->timeout = timeout;
}

std::chrono::nanoseconds PendingRequests::timeout() const { return st_->timeout; }

std::size_t PendingRequests::size() const {
  std::lock_guard lock(st_->mutex);
  return st_->requests.size();
}

qnl_runtime::OneshotReceiver<PendingReply> PendingRequests::register_request(const MessageId& id, std::string method) {
  auto [tx, rx] = qnl_runtime::oneshot<PendingReply>();
  std::lock_guard lock(st_->mutex);
  Entry entry{std::move(tx), method, Clock::now()};
  auto [it, inserted] = st_->requests.insert_or_assign(id, std::move(entry));
  if (!inserted) TLOG_WARN(kTarget, "Duplicate request ID inserted", id_field(id));
  TLOG_TRACE(kTarget, "Registered pending request", id_field(id), log::field("method", method));
  return std::move(rx);
}

bool PendingRequests::complete(const MessageId& id, Message response) {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(st_->mutex);
    if (auto it = st_->requests.find(id); it != st_->requests.end()) {
      entry.emplace(std::move(it->second));
      st_->requests.erase(it);
    }
  }
  if (!entry) {
    TLOG_TRACE(kTarget, "No pending request found for response", id_field(id));
    return false;
  }
  TLOG_DEBUG(kTarget, "Completing pending request", id_field(id), log::field("method", entry->method),
             elapsed_field(entry->sent_at));
  entry->reply.send(PendingReply(std::move(response)));
  return true;
}

bool PendingRequests::fail(const MessageId& id, ChannelError error) {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(st_->mutex);
    if (auto it = st_->requests.find(id); it != st_->requests.end()) {
      entry.emplace(std::move(it->second));
      st_->requests.erase(it);
    }
  }
  if (!entry) return false;
  TLOG_DEBUG(kTarget, "Failing pending request", id_field(id), log::field("method", entry->method),
             log::error(to_string(error)));
  entry->reply.send(PendingReply(std::unexpected(std::move(error))));
  return true;
}

std::size_t PendingRequests::cleanup_expired() {
  const auto now = Clock::now();
  std::vector<std::pair<MessageId, Entry>> expired;
  {
    std::lock_guard lock(st_->mutex);
    expired = cli_config::take_expired(st_->requests, now, std::chrono::duration_cast<Clock::duration>(st_->timeout));
  }
  if (expired.empty()) return 0;
  TLOG_DEBUG(kTarget, "Cleaning up expired pending requests", log::field("count", expired.size()),
             log::field("timeout", log::DebugText{qnl_error::diag_duration(st_->timeout)}));
  for (auto& [id, entry] : expired) {
    TLOG_DEBUG(kTarget, "Request timed out", id_field(id), log::field("method", entry.method),
               elapsed_field(entry.sent_at));
    entry.reply.send(PendingReply(std::unexpected(ChannelError(ChannelError::Timeout{st_->timeout}))));
  }
  return expired.size();
}

void PendingRequests::fail_all(const ChannelError& error) {
  std::map<MessageId, Entry> taken;
  {
    std::lock_guard lock(st_->mutex);
    taken.swap(st_->requests);
  }
  if (taken.empty()) return;
  TLOG_DEBUG(kTarget, "Failing all pending requests on shutdown", log::field("count", taken.size()));
  const auto* simple = error.get<ChannelError::Simple>();
  const auto kind = simple && *simple == ChannelError::Simple::Cancelled ? ChannelError::Simple::Cancelled
                                                                         : ChannelError::Simple::Closed;
  for (auto& [id, entry] : taken) {
    TLOG_TRACE(kTarget, "Failing request on shutdown", id_field(id), log::field("method", entry.method));
    entry.reply.send(PendingReply(std::unexpected(ChannelError(kind))));
  }
}

qnl_runtime::Task<void> run_pending_cleanup(PendingRequests pending, qnl_runtime::WatchReceiver<bool> shutdown,
                                            std::chrono::nanoseconds period) {
  qnl_runtime::Interval every(std::chrono::duration_cast<Clock::duration>(period), qnl_runtime::MissedTick::Skip);
  for (;;) {
    auto stop = shutdown.changed();
    auto tick = every.tick();
    auto first = co_await qnl_runtime::race(std::move(stop), std::move(tick));
    if (first.index() == 0) {
      TLOG_TRACE(kTarget, "Cleanup task shutting down");
      co_return;
    }
    if (const auto n = pending.cleanup_expired(); n > 0) {
      TLOG_DEBUG(kTarget, "Cleaned up expired pending requests", log::field("expired", n));
    }
  }
}

}  // namespace qv_ai_c2
