#pragma once
// The session key's lifetime: a lease held by the sessions that sign with the key. When the last
// one is released the key is deleted from the session key provider, on the runtime that made it.

#include <memory>
#include <string>

#include "foundation/key_provider.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qv_ai_core {

// Where released session keys go: the session key provider and the runtime to delete them on.
// Owned by the session manager; leases see it weakly, so keys outliving the manager stay put.
struct SessionKeyReaper {
  std::shared_ptr<const foundation::KeyProvider2> keys;
  qnl_runtime::Executor executor;
};

class SessionKeyLease {
 public:
  SessionKeyLease(std::weak_ptr<const SessionKeyReaper> reaper, std::string key_id)
      : reaper_(std::move(reaper)), key_id_(std::move(key_id)) {}
  ~SessionKeyLease();
  SessionKeyLease(const SessionKeyLease&) = delete;
  SessionKeyLease& operator=(const SessionKeyLease&) = delete;

  const std::string& key_id() const { return key_id_; }

 private:
  std::weak_ptr<const SessionKeyReaper> reaper_;
  std::string key_id_;
};

}  // namespace qv_ai_core
