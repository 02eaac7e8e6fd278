#include "qnl_exec_signals/identity_cache.hpp"

#include <bit>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "proxy_utils/log.hpp"

namespace qnl_exec_signals {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::identity_cache";

struct Shard {
  mutable std::shared_mutex m;
  std::unordered_map<std::uint32_t, std::vector<EntityIdentity>> lists;
};

std::uint64_t random_key() {
  std::uint64_t k = 0;
  qnl_wire::fill_random({reinterpret_cast<std::uint8_t*>(&k), sizeof k});
  return k;
}

// A keyed mix of the pid (splitmix64's finaliser over pid ^ key).
std::uint64_t keyed_hash(std::uint32_t pid, std::uint64_t key) {
  std::uint64_t z = (pid ^ key) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

struct IdentityCache::State {
  explicit State(std::size_t max) : shards(shard_count()), key(random_key()), max_pids(max == 0 ? 1 : max) {}
  Shard& shard_of(std::uint32_t pid) { return shards[keyed_hash(pid, key) & (shards.size() - 1)]; }

  std::vector<Shard> shards;
  std::uint64_t key;
  std::size_t max_pids;
  // The pids in the order they were added; only ever locked alone or before a shard's lock.
  std::mutex order_m;
  std::deque<std::uint32_t> order;
};

std::size_t IdentityCache::shard_count() {
  static const std::size_t n = [] {
    unsigned p = std::thread::hardware_concurrency();
    if (p == 0) return std::size_t{4};
    return std::max<std::size_t>(2, std::bit_ceil(static_cast<std::size_t>(p) * 4));
  }();
  return n;
}

IdentityCache::IdentityCache(std::size_t max_pids) : state_(std::make_shared<State>(max_pids)) {}

IdentityCache new_identity_cache() { return IdentityCache(); }

void IdentityCache::insert(EntityIdentity identity) const {
  TLOG_INFO(kTarget, "Entity identity cached", plog::field("pid", identity.pid), plog::field("cae_id", identity.cae_id),
            plog::field("definition", identity.definition),
            plog::field("ancestry_action", qnl_wire::wire_name(identity.ancestry_action)));
  const std::uint32_t pid = identity.pid;
  bool created = false;
  {
    Shard& s = state_->shard_of(pid);
    std::unique_lock lock(s.m);
    auto [it, added] = s.lists.try_emplace(pid);
    it->second.push_back(std::move(identity));
    created = added;
  }
  if (!created) return;
  std::lock_guard order_lock(state_->order_m);
  state_->order.push_back(pid);
  while (state_->order.size() > state_->max_pids) {
    const std::uint32_t victim = state_->order.front();
    state_->order.pop_front();
    Shard& s = state_->shard_of(victim);
    std::unique_lock lock(s.m);
    s.lists.erase(victim);
  }
}

std::optional<std::vector<EntityIdentity>> IdentityCache::get(std::uint32_t pid) const {
  Shard& s = state_->shard_of(pid);
  std::shared_lock lock(s.m);
  auto it = s.lists.find(pid);
  if (it == s.lists.end()) return std::nullopt;
  return it->second;
}

std::size_t IdentityCache::pid_count() const {
  std::size_t n = 0;
  for (auto& s : state_->shards) {
    std::shared_lock lock(s.m);
    n += s.lists.size();
  }
  return n;
}

}  // namespace qnl_exec_signals
