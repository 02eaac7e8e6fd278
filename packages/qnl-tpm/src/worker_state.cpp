#include "worker_state.hpp"

#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <limits>

namespace qnl_tpm {

std::uint64_t following_session_id(std::uint64_t id) {
  return id == std::numeric_limits<std::uint64_t>::max() ? 1 : id + 1;
}

std::uint64_t TpmWorkerState::take_session_id() {
  const std::uint64_t id = next_session_id_;
  next_session_id_ = following_session_id(id);
  return id;
}

void TpmWorkerState::track_created(ESYS_TR handle) { created_.push_back(handle); }

void TpmWorkerState::track_opened(ESYS_TR handle) { opened_.push_back(handle); }

void TpmWorkerState::forget(ESYS_TR handle) {
  std::erase(created_, handle);
  std::erase(opened_, handle);
  std::erase(auth_sessions, handle);
  std::erase_if(policy_sessions, [&](const auto& kv) { return kv.second.handle == handle; });
}

void TpmWorkerState::close() noexcept {
  if (context != nullptr) {
    std::vector<ESYS_TR> flush = created_;
    for (ESYS_TR s : auth_sessions) flush.push_back(s);
    for (const auto& [id, s] : policy_sessions) flush.push_back(s.handle);
    std::sort(flush.begin(), flush.end());
    flush.erase(std::unique(flush.begin(), flush.end()), flush.end());
    for (ESYS_TR h : flush) (void)Esys_FlushContext(context, h);
    for (ESYS_TR h : opened_) {
      ESYS_TR copy = h;
      (void)Esys_TR_Close(context, &copy);
    }
    Esys_Finalize(&context);
    context = nullptr;
  }
  created_.clear();
  opened_.clear();
  auth_sessions.clear();
  policy_sessions.clear();
  if (tcti_ != nullptr) {
    Tss2_TctiLdr_Finalize(&tcti_);
    tcti_ = nullptr;
  }
}

}  // namespace qnl_tpm
