#pragma once
// A new pack set from the cloud brought into the pack store, and the exec-signals policy rebuilt
// from it and published to every holder of the policy channel.
//
//   auto applied = co_await authenticator::apply_pack_update(store, publisher, std::move(response));
//   if (!applied) ...;   // nothing was written and the published policy stands: retry later
//
// Every delivered pack is converted, written as its TOML bundle and compiled in memory first; a
// pack that fails rejects the whole set (ERROR "Delivered pack rejected; keeping the stored packs
// and the current policy" {pack_id, error: the whole chain}) before anything is written. The new
// set then replaces the stored one in one store transaction (packs stored in delivery order,
// those no longer delivered removed after INFO "Removing pack no longer delivered by backend"
// {pack_id}), so a failure or a kill leaves the old set whole. The packs are then loaded back and
// the policy built and published (INFO "Exec-signals policy reloaded from updated packs"); when
// that load or build fails the previous policy stays published (ERROR "Failed to load merged
// packs after update" / "Failed to build ExecPolicy after pack update" {error}) and the call still
// succeeds, as the store holds the new set. Target `authenticator::pack_refresh`.
//
// Failures, outermost context first: "converting delivered pack '<id>'", "serializing pack
// '<id>'", "parsing bundle TOML for pack '<id>'", "compiling delivered pack '<id>'", "listing
// stored packs for cleanup", "storing the delivered pack set" (over the store's own chain).

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "authenticator/cloud_proxy/records.hpp"
#include "authenticator/http/exec_policy.hpp"
#include "qnl_error/error.hpp"
#include "qnl_pack_store/pack_store.hpp"
#include "qnl_runtime/sync.hpp"

namespace authenticator {

// The pack that rejected a delivered set, and why.
struct PackRejection {
  std::string pack_id;
  qnl_error::Error error;
};

// Converts, writes and compiles every pack in memory, in delivery order; the first failure ends
// it. Nothing is stored.
qnl_runtime::Task<std::expected<std::vector<qnl_pack_store::PackToStore>, PackRejection>> prepare_delivered_packs(
    std::vector<DeliveredPack> packs);

qnl_runtime::Task<qnl_error::Result<void>> apply_pack_update(std::shared_ptr<PackStore> store,
                                                             ExecPolicyPublisher& publisher,
                                                             CurrentPacksResponse response);

}  // namespace authenticator
