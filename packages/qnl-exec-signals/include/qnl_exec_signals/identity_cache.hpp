#pragma once
// The known entities the engine has identified processes as, per process id. One cache per
// engine, shared by its evaluations (copies of an `IdentityCache` share the same contents):
//
//   IdentityCache cache = new_identity_cache();
//   cache.insert(identity);                        // INFO "Entity identity cached"
//   auto list = cache.get(pid);                    // a copy: later inserts do not reach it
//
// Lists keep insertion order and duplicates. The map is split into shards, each behind its own
// reader-writer lock. The cache holds at most `max_pids` process ids (65,536 as the engine makes
// it): a new pid beyond that evicts the pid that was added first, so events from outside cannot
// grow it without end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/rule_pack_records.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_exec_signals {

struct EntityIdentity {
  std::string cae_id;
  std::string definition;  // the definition's title
  std::optional<std::filesystem::path> executable_path;  // absent for an unresolved command text
  qnl_wire::Uuid definition_id;
  qnl_wire::UtcTimestamp identified_at;
  std::uint32_t pid = 0;
  qnl_posture_evidence::RawPolicyAction ancestry_action = qnl_posture_evidence::RawPolicyAction::Allow;
  friend bool operator==(const EntityIdentity&, const EntityIdentity&) = default;
};

inline constexpr std::size_t kDefaultIdentityCachePids = 65'536;

class IdentityCache {
 public:
  explicit IdentityCache(std::size_t max_pids = kDefaultIdentityCachePids);

  // Appends the identity to its pid's list (creating the list).
  void insert(EntityIdentity identity) const;
  // A copy of the pid's list, or nothing.
  std::optional<std::vector<EntityIdentity>> get(std::uint32_t pid) const;
  // The number of process ids held.
  std::size_t pid_count() const;

  // Shards per cache: four times the machine's parallelism rounded up to a power of two (4 when
  // it cannot be read), fixed at the first use.
  static std::size_t shard_count();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

IdentityCache new_identity_cache();

}  // namespace qnl_exec_signals
