#pragma once
// The worker thread behind a TpmContextHandle, with the dispatcher as a parameter so that the
// queue, ordering and shutdown behaviour can be exercised without a TPM.

#include <functional>
#include <memory>

#include "dispatch.hpp"
#include "qnl_tpm/worker.hpp"
#include "worker_state.hpp"

namespace qnl_tpm {

using Dispatcher = std::function<TpmReply(TpmWorkerState&, TpmWorkerCommand)>;

// Starts a "tpm-worker" thread that owns `state` and answers each request with `dispatch`.
qnl_error::Result<TpmContextHandle> start_worker_with(std::unique_ptr<TpmWorkerState> state, Dispatcher dispatch);

// Opens the ESAPI context over `tcti` without starting a worker.
qnl_error::Result<std::unique_ptr<TpmWorkerState>> open_tpm_state(const std::string& tcti);

}  // namespace qnl_tpm
