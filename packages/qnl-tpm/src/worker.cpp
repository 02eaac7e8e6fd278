#include <pthread.h>
#include <tss2/tss2_tctildr.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm/platform.hpp"
#include "worker_internal.hpp"

namespace qnl_tpm {

// The join handle of a worker thread, shared by every copy of its context handle. The last share
// waits for the thread, unless it is released on the worker thread itself: the worker then ends
// on its own once the queue is closed and drained, and the thread is detached.
struct WorkerJoinGuard {
  std::mutex mutex;
  std::optional<std::thread> thread;

  ~WorkerJoinGuard() {
    std::lock_guard lock(mutex);
    if (!thread || !thread->joinable()) return;
    if (thread->get_id() == std::this_thread::get_id()) {
      thread->detach();
    } else {
      thread->join();
    }
  }
};

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_tpm::tpm::worker";

TpmReply run_one(const Dispatcher& dispatch, TpmWorkerState& state, TpmWorkerCommand command) {
  try {
    return dispatch(state, std::move(command));
  } catch (const std::exception& e) {
    return std::unexpected(qnl_error::Error(e.what()));
  } catch (...) {
    return std::unexpected(qnl_error::Error("TPM command failed with an unknown exception"));
  }
}

void worker_main(qnl_runtime::Receiver<TpmWorkerRequest> requests, std::unique_ptr<TpmWorkerState> state,
                 Dispatcher dispatch) {
  pthread_setname_np(pthread_self(), "tpm-worker");
  {
    log::SpanGuard span("tpm_worker_loop");
    TLOG_DEBUG(kTarget, "TPM worker thread running, ready to process commands");
    while (auto request = requests.blocking_recv()) {
      const std::string_view kind = name(request->command);
      TLOG_TRACE(kTarget, "Processing TPM command", log::field("cmd", kind));
      TpmReply reply = run_one(dispatch, *state, std::move(request->command));
      if (reply) {
        TLOG_TRACE(kTarget, "TPM command completed", log::field("cmd", kind));
      } else if (kind == "FlushObject") {
        TLOG_DEBUG(kTarget, "TPM command failed", log::field("cmd", kind), log::error(reply.error().message()));
      } else {
        TLOG_ERROR(kTarget, "TPM command failed", log::field("cmd", kind), log::error(reply.error().message()));
      }
      // A requester that has gone away is not an error: the result is dropped.
      (void)request->reply.send(std::move(reply));
    }
    TLOG_DEBUG(kTarget, "TPM worker thread shutting down");
  }
  requests.close();
  state.reset();
}

}  // namespace

qnl_error::Result<TpmContextHandle> start_worker_with(std::unique_ptr<TpmWorkerState> state, Dispatcher dispatch) {
  auto [tx, rx] = qnl_runtime::bounded<TpmWorkerRequest>(kWorkerQueueCapacity);
  auto guard = std::make_shared<WorkerJoinGuard>();
  try {
    std::lock_guard lock(guard->mutex);
    guard->thread.emplace(worker_main, std::move(rx), std::move(state), std::move(dispatch));
    // Named here as well as in the thread, so that it carries its name once start returns.
    pthread_setname_np(guard->thread->native_handle(), "tpm-worker");
  } catch (const std::system_error& e) {
    // The thread never started: its arguments, the opened context among them, are released here.
    return std::unexpected(qnl_error::Error(e.what()));
  }
  return TpmContextHandle(std::move(tx), std::move(guard));
}

qnl_error::Result<std::unique_ptr<TpmWorkerState>> open_tpm_state(const std::string& tcti_conf) {
  TSS2_TCTI_CONTEXT* tcti = nullptr;
  TSS2_RC rc = Tss2_TctiLdr_Initialize(tcti_conf.c_str(), &tcti);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  ESYS_CONTEXT* context = nullptr;
  rc = Esys_Initialize(&context, tcti, nullptr);
  if (rc != TSS2_RC_SUCCESS) {
    Tss2_TctiLdr_Finalize(&tcti);
    return std::unexpected(tss_error(rc));
  }
  return std::make_unique<TpmWorkerState>(context, tcti);
}

void silence_tss_logging() {
  // The environment is process-wide and the stack reads it from worker threads: it is written
  // once, by the first opener, before any worker of this process starts.
  static std::once_flag once;
  std::call_once(once, [] { ::setenv("TSS2_LOG", "all+NONE", 1); });
}

qnl_error::Result<TpmContextHandle> start_tpm_worker(const std::string& tcti) {
  log::SpanGuard span("start_tpm_worker");
  // The stack's own logging stays off: it would write to standard error.
  silence_tss_logging();
  auto state = [&] {
    log::SpanGuard platform("new_platform_context");
    log::SpanGuard tbs("tpm_context_tbs");
    return open_tpm_state(tcti);
  }();
  if (!state) return std::unexpected(std::move(state.error()));
  return start_worker_with(std::move(*state), handle_tpm_command);
}

qnl_error::Result<TpmContextHandle> start_tpm_worker() { return start_tpm_worker(tcti_config()); }

qnl_error::Result<TpmContextHandle> tpm_context_new() {
  log::SpanGuard span("tpm_context_new");
  silence_tss_logging();
  return start_tpm_worker();
}

namespace {
qnl_runtime::Task<TpmReply> call_impl(const TpmContextHandle& handle, TpmWorkerCommand command) {
  auto slot = qnl_runtime::oneshot<TpmReply>();
  // Handed over as a named value: g++ 12 destroys a temporary passed by value to a coroutine twice.
  TpmWorkerRequest request{std::move(command), std::move(slot.first)};
  bool sent = co_await handle.requests().send(std::move(request));
  if (!sent) co_return std::unexpected(qnl_error::Error("worker send: channel closed"));
  auto reply = co_await slot.second.recv();
  if (!reply) co_return std::unexpected(qnl_error::Error("worker recv: channel closed"));
  co_return std::move(*reply);
}
}  // namespace

qnl_runtime::Task<TpmReply> call(const TpmContextHandle& handle, TpmWorkerCommand command) {
  // Not a coroutine itself, so that the command reaches the coroutine as a named value.
  return call_impl(handle, std::move(command));
}

// ---------------------------------------------------------------------------------------------
// Adapters

qnl_runtime::Task<qnl_error::Result<void>> flush_object(const TpmContextHandle& h, KeyHandle handle) {
  auto r = co_await call(h, cmd::FlushObject{handle});
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (std::holds_alternative<resp::Flushed>(*r)) co_return qnl_error::Result<void>{};
  co_return std::unexpected(unexpected_response("Unexpected worker response for FlushObject: ", *r));
}

qnl_runtime::Task<qnl_error::Result<resp::ReadPublicName>> read_public_name(const TpmContextHandle& h,
                                                                           KeyHandle handle) {
  auto r = co_await call(h, cmd::ReadPublicName{handle});
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::ReadPublicName>(&*r)) co_return std::move(*v);
  co_return std::unexpected(unexpected_response("unexpected worker response for ReadPublicName: ", *r));
}

qnl_runtime::Task<qnl_error::Result<Bytes>> random_bytes(const TpmContextHandle& h, std::uint64_t count) {
  if (count == 0) co_return Bytes{};
  auto r = co_await call(h, cmd::RandomBytes{count});
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::RandomBytes>(&*r)) {
    Bytes out = std::move(v->value);
    if (out.size() > count) out.resize(count);
    co_return out;
  }
  co_return std::unexpected(qnl_error::Error("Unexpected worker response variant for RandomBytes"));
}

qnl_runtime::Task<qnl_error::Result<TpmInfo>> get_tpm_info(const TpmContextHandle& h) {
  auto r = co_await call(h, cmd::GetTpmInfo{});
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::TpmInfo>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("unexpected worker response for GetTpmInfo: ", *r));
}

namespace {
qnl_runtime::Task<qnl_error::Result<KeyHandle>> load_object_impl(const TpmContextHandle& h, TpmWorkerCommand command) {
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::ObjectLoaded>(&*r)) co_return v->value;
  co_return std::unexpected(unexpected_response("Unexpected worker response for LoadObject: ", *r));
}
}  // namespace

qnl_runtime::Task<qnl_error::Result<KeyHandle>> load_object(const TpmContextHandle& h, const TpmObjectBlob& blob,
                                                            KeyHandle parent) {
  TpmWorkerCommand command = cmd::LoadObject{TpmObjectBlob{blob.out_private, blob.out_public}, parent};
  return load_object_impl(h, std::move(command));
}

qnl_runtime::Task<qnl_error::Result<TpmAttestationKey>> create_ak(const TpmContextHandle& h) {
  auto r = co_await call(h, cmd::CreateAk{});
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::AkCreated>(&*r)) {
    TpmAttestationKey ak;
    ak.public_area = std::move(v->public_area);
    ak.handle = v->handle;
    co_return ak;
  }
  co_return std::unexpected(unexpected_response("Unexpected worker response for CreateAk: ", *r));
}

qnl_runtime::Task<qnl_error::Result<void>> TpmAttestationKey::flush(const TpmContextHandle& h) {
  auto r = co_await call(h, cmd::FlushObject{handle});
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (std::holds_alternative<resp::Flushed>(*r)) {
    flushed = true;
    co_return qnl_error::Result<void>{};
  }
  co_return std::unexpected(unexpected_response("Unexpected worker response for FlushObject (AK): ", *r));
}

}  // namespace qnl_tpm
