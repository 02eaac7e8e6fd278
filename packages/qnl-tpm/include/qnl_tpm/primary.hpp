#pragma once
// The storage primary key of a TPM context, obtained by strategy: created transient every time,
// taken from a persistent slot, taken from the slot with a transient fallback, or taken from the
// slot after creating and persisting it there when the slot is empty. A slot that holds some
// other key is never evicted: the strategy then falls back to a transient primary. A storage
// primary is never persisted into an endorsement-key slot.

#include <cstdint>
#include <optional>

#include "qnl_error/error.hpp"
#include "qnl_tpm/worker.hpp"

namespace qnl_tpm {

// A primary with where it lives: `persistent` is the slot it was found in or persisted to, and
// absent for a transient primary. A key created under the primary records this as its parent, so
// that it is loaded under the same parent later (a transient fallback primary is recreated from
// the same parameters; a persistent one is opened in its slot).
struct ObtainedPrimary {
  TpmPrimary primary;
  std::optional<PersistentSlot> persistent;
};

qnl_runtime::Task<qnl_error::Result<ObtainedPrimary>> obtain_primary(const TpmContextHandle& h, TpmPrimaryRequest request);
// The same without the location.
qnl_runtime::Task<qnl_error::Result<TpmPrimary>> get_primary(const TpmContextHandle& h, TpmPrimaryRequest request);

// The usable primary at a persistent handle (one of the slots' handles); fails otherwise.
qnl_runtime::Task<qnl_error::Result<TpmPrimary>> use_persistent_primary(const TpmContextHandle& h, std::uint32_t handle);
// CreatePrimary → the transient primary.
qnl_runtime::Task<qnl_error::Result<TpmPrimary>> create_primary(const TpmContextHandle& h, TpmPrimaryParams params);
// CreateAndPersistPrimary into the slot of `persistent_handle` → the persistent primary.
qnl_runtime::Task<qnl_error::Result<TpmPrimary>> create_and_persist_primary(const TpmContextHandle& h,
                                                                           TpmPrimaryRequest request,
                                                                           std::uint32_t persistent_handle);

}  // namespace qnl_tpm
