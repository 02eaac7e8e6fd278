#pragma once
// Expiry of the requests that the command-and-control channel has sent and whose response has
// not come: one pass over the pending table, taking out every entry at least `timeout` old.

#include <chrono>
#include <utility>
#include <vector>

namespace cli_config {

// `Map` is the pending table (a map from message id to a pending request whose `sent_at` is an
// instant of the monotonic clock), held exclusively by the caller. An entry whose age
// (`now` - `sent_at`, zero when `sent_at` is later than `now`) is at least `timeout` is removed in
// place and returned with its key; the rest stay untouched. The order of the result is the map's
// iteration order. Never fails and never waits.
template <class Map, class Clock = std::chrono::steady_clock>
std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> take_expired(
    Map& pending, typename Clock::time_point now, typename Clock::duration timeout) {
  std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> expired;
  for (auto it = pending.begin(); it != pending.end();) {
    const auto sent_at = it->second.sent_at;
    const auto age = sent_at > now ? Clock::duration::zero() : now - sent_at;
    if (age >= timeout) {
      expired.emplace_back(it->first, std::move(it->second));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

}  // namespace cli_config
