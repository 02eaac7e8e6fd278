#pragma once
// The exec-signals policy of the local service: the rule-pack store opened at start-up and the
// policy built from its active packs, published to the background monitors through a
// latest-value channel (receivers read the current policy at any time, are woken by a newer one,
// and see the channel closed once its sender is gone).

#include <filesystem>
#include <memory>

#include "qnl_runtime/watch.hpp"

namespace authenticator {

// The exec-signals engine built from the active rule packs.
struct ExecPolicy;
// The rule-pack store.
class PackStore;

using SharedExecPolicy = std::shared_ptr<const ExecPolicy>;  // null: no policy
using ExecPolicyPublisher = qnl_runtime::WatchSender<SharedExecPolicy>;
using ExecPolicyReceiver = qnl_runtime::WatchReceiver<SharedExecPolicy>;

struct ExecSignalsPolicy {
  std::shared_ptr<PackStore> pack_store;  // null when the store could not be opened
  SharedExecPolicy policy;                // null when none could be built
};

// Opens the pack store at `packs_db_path` and builds the policy from its active packs; never
// fails. This build has no rule-pack engine yet: it returns neither a store nor a policy.
qnl_runtime::Task<ExecSignalsPolicy> load_exec_signals_policy(std::filesystem::path packs_db_path);

}  // namespace authenticator
