#pragma once
// The signals nonce pool: cloud-issued nonces (UUIDs, held as their 16 bytes), one per evidence
// bundle an agent scan sends. The agent-scan monitor owns the pool and lends it to each run; a run
// restocks it before it builds bundles and takes the most recently added nonce for each bundle.
//
//   authenticator::SignalsNoncePool pool;
//   co_await authenticator::restock_signals_nonce_pool(pool, cloud, session);  // 10 more when <= 2 left
//   if (auto nonce = pool.take()) ...;                                       // the newest, removed
//
// A restock never fails towards the caller: a failed fetch is logged (WARN "Failed to restock
// signals nonce pool" {error, available}) and leaves the pool as it was; a fetch logs DEBUG
// "Restocked signals nonce pool" {added, total}. Log target authenticator::cloud_proxy::nonce_pool.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "authenticator/cloud_proxy/client.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_core/session.hpp"

namespace authenticator {

// A restock fetches only when the pool holds this many nonces or fewer.
inline constexpr std::size_t kNoncePoolLowWater = 2;
// A restock always asks for this many.
inline constexpr std::uint32_t kNonceRestockCount = 10;

class SignalsNoncePool {
 public:
  // Removes and returns the nonce added last; nothing when the pool is empty.
  std::optional<qnl_wire::Uuid> take();
  // Appends in order, without a duplicate check.
  void add(const std::vector<qnl_wire::Uuid>& nonces);
  std::size_t size() const { return nonces_.size(); }
  bool empty() const { return nonces_.empty(); }

 private:
  std::vector<qnl_wire::Uuid> nonces_;  // oldest first
};

// GET api/signals/nonce?count=<count> with the session's token and a proof over the whole URL
// (query included). Failures, each over its cause: "failed to build signals nonce URL", "failed to
// generate DPoP proof for signals nonce fetch", "failed to fetch signals nonces", "signals nonce
// fetch failed (<code> <reason>): <body decoded as text>", "failed to parse signals nonce batch
// response" (also for an entry that is no UUID).
qnl_runtime::Task<qnl_error::Result<std::vector<qnl_wire::Uuid>>> fetch_signals_nonces(const CloudProxyClient& cloud,
                                                                                     qv_ai_core::SessionHandle session,
                                                                                     std::uint32_t count);

// Fetches `kNonceRestockCount` nonces when the pool holds `kNoncePoolLowWater` or fewer.
qnl_runtime::Task<void> restock_signals_nonce_pool(SignalsNoncePool& pool, const CloudProxyClient& cloud,
                                                   qv_ai_core::SessionHandle session);

}  // namespace authenticator
