#pragma once
// The exec-signals policy of the local service: the rule-pack store opened at start-up and the
// policy built from its active packs, published to the background monitors through a
// latest-value channel (receivers read the current policy at any time, are woken by a newer one,
// and see the channel closed once its sender is gone).

#include <filesystem>
#include <memory>

#include "qnl_runtime/watch.hpp"

namespace qnl_pack_store {
class PackStore;
}
namespace qv_ai_core {
class ExecPolicy;
}

namespace authenticator {

// The exec-signals engine built from the active rule packs.
using ExecPolicy = qv_ai_core::ExecPolicy;
// The rule-pack store.
using PackStore = qnl_pack_store::PackStore;

using SharedExecPolicy = std::shared_ptr<const ExecPolicy>;  // null: no policy
using ExecPolicyPublisher = qnl_runtime::WatchSender<SharedExecPolicy>;
using ExecPolicyReceiver = qnl_runtime::WatchReceiver<SharedExecPolicy>;

struct ExecSignalsPolicy {
  std::shared_ptr<PackStore> pack_store;  // null when the store could not be opened
  SharedExecPolicy policy;                // null when none could be built
};

// Opens the pack store at `packs_db_path` (its folder is not created) and builds the policy from
// its active packs; never fails. Logs (target `authenticator::http::state`): WARN "Failed to open
// exec-signals pack store" (no store, no policy), DEBUG "No active packs in store yet" (the
// loader failed: store, no policy), WARN "Failed to build ExecPolicy from detection packs" (store,
// no policy), INFO "Exec-signals policy loaded from pack store" (store and policy).
qnl_runtime::Task<ExecSignalsPolicy> load_exec_signals_policy(std::filesystem::path packs_db_path);

}  // namespace authenticator
