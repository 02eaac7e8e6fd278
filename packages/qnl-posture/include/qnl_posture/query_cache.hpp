#pragma once
// The answer cache of the posture provider: an answer is kept for a lifetime chosen by its query
// (its kind and sub-query), so the same query asked again within that time is answered from
// memory. A lifetime of zero means the answer is never kept (file contents, registry and
// configuration values, globs, SQL). The cache only stores and looks up; it is not thread-safe
// (the provider holds its lock around each call, never while a source runs).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "qnl_posture/answer.hpp"
#include "qnl_posture/host_query.hpp"

namespace qnl_posture {

// The 19 lifetime slots the cache is made with; the table of which query takes which slot is
// fixed (lifetime_of).
struct CacheLifetimes {
  std::array<std::chrono::nanoseconds, 19> slots{};
  // 5, 60, 300, 300, 5, 2, 300, 600, 60, 300, 300, 300, 30, 5, 5, 600, 600, 0, 60 seconds.
  static CacheLifetimes provider_defaults();
};

class QueryCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit QueryCache(CacheLifetimes lifetimes, Clock clock = &std::chrono::steady_clock::now);

  // How long an answer to `q` is kept (zero: not kept).
  std::chrono::nanoseconds lifetime_of(const HostQueryKind& q) const;

  // A copy of a valid entry's answer, as stored; nothing on a miss. An entry looked up at or
  // after its expiry is a miss and is removed.
  std::optional<HostQueryAnswer> get(const HostQueryKind& q);
  // Keeps `answer` for the lifetime of `q`, replacing an entry of the same query; does nothing
  // for a lifetime of zero. Counters are not changed.
  void insert(const HostQueryKind& q, HostQueryAnswer answer);

  std::uint64_t hits() const { return hits_; }
  std::uint64_t misses() const { return misses_; }
  std::uint64_t expired() const { return expired_; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    HostQueryAnswer answer;
    std::chrono::steady_clock::time_point expires_at;
  };
  CacheLifetimes lifetimes_;
  Clock clock_;
  std::unordered_map<HostQueryKind, Entry, HostQueryHash> entries_;
  std::uint64_t hits_ = 0, misses_ = 0, expired_ = 0;
};

}  // namespace qnl_posture
