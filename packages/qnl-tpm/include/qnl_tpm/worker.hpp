#pragma once
// The TPM worker: one operating-system thread ("tpm-worker") per TPM context, which alone owns
// the context and carries out requests one at a time, in arrival order, from a bounded queue of
// 64. Callers reach it through a `TpmContextHandle` (shared by copy) and `call`.
//
//   auto tpm = qnl_tpm::tpm_context_new();                 // opens the TCTI of tcti_config()
//   if (!tpm) return std::unexpected(tpm.error());
//   auto reply = co_await qnl_tpm::call(*tpm, qnl_tpm::cmd::RandomBytes{32});
//
// Releasing the last copy of a handle closes the queue; the worker answers what is still queued,
// flushes what its context created, closes the context and ends, and the release waits for it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "qnl_error/error.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_tpm/command.hpp"
#include "qnl_tpm/response.hpp"

namespace qnl_tpm {

inline constexpr std::size_t kWorkerQueueCapacity = 64;

// One queue element: the command and the sending end of its own reply slot.
struct TpmWorkerRequest {
  TpmWorkerCommand command;
  qnl_runtime::OneshotSender<TpmReply> reply;
};

struct WorkerJoinGuard;

class TpmContextHandle {
 public:
  TpmContextHandle(qnl_runtime::Sender<TpmWorkerRequest> requests, std::shared_ptr<WorkerJoinGuard> join)
      : join_(std::move(join)), requests_(std::move(requests)) {}

  // The sending end of the request queue. Sending through one handle from several tasks at once
  // is safe.
  qnl_runtime::Sender<TpmWorkerRequest>& requests() const { return requests_; }

 private:
  // Released in reverse order: the queue's sending end first, then the share of the join guard.
  std::shared_ptr<WorkerJoinGuard> join_;
  mutable qnl_runtime::Sender<TpmWorkerRequest> requests_;
};

// Opens a TPM context over `tcti` (a TCTI loader configuration) and starts its worker. Fails with
// the stack's error when the TCTI or the ESAPI context cannot be opened (no thread is left), or
// with the system's error when the thread cannot be created.
qnl_error::Result<TpmContextHandle> start_tpm_worker(const std::string& tcti);
qnl_error::Result<TpmContextHandle> start_tpm_worker();

// Sets TSS2_LOG to "all+NONE", silencing the stack's own logging (it would write to standard
// error). The process environment is written once, by the first call, before any worker starts;
// later calls leave it alone, so that no thread reads it while it changes.
void silence_tss_logging();

// Calls silence_tss_logging() and starts a worker over the TCTI of tcti_config(). Every call opens
// a separate context with its own worker.
qnl_error::Result<TpmContextHandle> tpm_context_new();

// Sends one command and waits for its reply. Waiting for room in the queue and for the reply
// suspends the caller. Fails with "worker send: channel closed" when the worker has ended and
// "worker recv: channel closed" when it ended without answering; the worker's own errors come back
// unchanged. `handle` must outlive the returned task. A caller that stops waiting does not cancel
// the command: the worker still carries it out and drops the reply.
qnl_runtime::Task<TpmReply> call(const TpmContextHandle& handle, TpmWorkerCommand command);

// Request adapters.
// FlushObject → nothing; "Unexpected worker response for FlushObject: " + rendering otherwise.
qnl_runtime::Task<qnl_error::Result<void>> flush_object(const TpmContextHandle& h, KeyHandle handle);
// ReadPublicName → (public area, name); "unexpected worker response for ReadPublicName: " + rendering.
qnl_runtime::Task<qnl_error::Result<resp::ReadPublicName>> read_public_name(const TpmContextHandle& h,
                                                                           KeyHandle handle);
// RandomBytes → at most `count` bytes; nothing is sent for 0.
qnl_runtime::Task<qnl_error::Result<Bytes>> random_bytes(const TpmContextHandle& h, std::uint64_t count);
// GetTpmInfo → the description; "unexpected worker response for GetTpmInfo: " + rendering.
qnl_runtime::Task<qnl_error::Result<TpmInfo>> get_tpm_info(const TpmContextHandle& h);
// LoadObject with copies of both parts of `blob` → the loaded object's handle; "Unexpected worker
// response for LoadObject: " + rendering. The object stays loaded until the caller flushes it.
qnl_runtime::Task<qnl_error::Result<KeyHandle>> load_object(const TpmContextHandle& h, const TpmObjectBlob& blob,
                                                            KeyHandle parent);

// An attestation key loaded in a context.
struct TpmAttestationKey {
  TpmPublic public_area;
  KeyHandle handle;
  bool flushed = false;  // set once the worker flushed the key
  std::optional<std::uint32_t> persistent_handle;  // not set by create_ak
  bool is_persistent = false;                      // not set by create_ak

  // FlushObject for the key; `flushed` becomes true only on Flushed. "Unexpected worker response
  // for FlushObject (AK): " + rendering otherwise.
  qnl_runtime::Task<qnl_error::Result<void>> flush(const TpmContextHandle& h);
};
// CreateAk with the default template (RSA 2048, RSASSA, SHA-256, attributes 0x00050072, no
// policy) → the key; "Unexpected worker response for CreateAk: " + rendering.
qnl_runtime::Task<qnl_error::Result<TpmAttestationKey>> create_ak(const TpmContextHandle& h);

}  // namespace qnl_tpm
