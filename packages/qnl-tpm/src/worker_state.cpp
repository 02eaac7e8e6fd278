#include "worker_state.hpp"

#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace qnl_tpm {

std::uint64_t following_session_id(std::uint64_t id) {
  return id == std::numeric_limits<std::uint64_t>::max() ? 1 : id + 1;
}

std::uint64_t TpmWorkerState::take_session_id() {
  const std::uint64_t id = next_session_id_;
  next_session_id_ = following_session_id(id);
  return id;
}

namespace {
void flush_entry(ESYS_CONTEXT* context, const PolicySignedEntry& e) {
  if (context == nullptr) return;
  for (ESYS_TR h : {e.signer_key, e.auth_session, e.policy_session}) {
    if (h != ESYS_TR_NONE) (void)Esys_FlushContext(context, h);
  }
}
}  // namespace

std::size_t TpmWorkerState::store_policy_signed(PolicySignedEntry entry) {
  std::size_t flushed = 0;
  if (auto same = take_policy_signed(entry.id)) {
    flush_entry(context, *same);
    ++flushed;
  }
  policy_signed_sessions.push_back(entry);
  while (policy_signed_sessions.size() > kMaxWaitingPolicySigned) {
    flush_entry(context, policy_signed_sessions.front());
    policy_signed_sessions.erase(policy_signed_sessions.begin());
    ++flushed;
  }
  return flushed;
}

std::optional<PolicySignedEntry> TpmWorkerState::take_policy_signed(std::uint64_t id) {
  auto it = std::find_if(policy_signed_sessions.begin(), policy_signed_sessions.end(),
                         [&](const PolicySignedEntry& e) { return e.id == id; });
  if (it == policy_signed_sessions.end()) return std::nullopt;
  PolicySignedEntry e = *it;
  policy_signed_sessions.erase(it);
  return e;
}

std::size_t TpmWorkerState::flush_policy_signed() {
  std::vector<PolicySignedEntry> taken = std::exchange(policy_signed_sessions, {});
  for (const auto& e : taken) flush_entry(context, e);
  return taken.size();
}

void TpmWorkerState::track_created(ESYS_TR handle) { created_.push_back(handle); }

void TpmWorkerState::track_opened(ESYS_TR handle) { opened_.push_back(handle); }

void TpmWorkerState::forget(ESYS_TR handle) {
  std::erase(created_, handle);
  std::erase(opened_, handle);
  std::erase(auth_sessions, handle);
}

void TpmWorkerState::close() noexcept {
  if (context != nullptr) {
    std::vector<ESYS_TR> flush = created_;
    for (ESYS_TR s : auth_sessions) flush.push_back(s);
    for (const auto& e : policy_signed_sessions) {
      for (ESYS_TR h : {e.signer_key, e.auth_session, e.policy_session}) flush.push_back(h);
    }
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
  policy_signed_sessions.clear();
  if (tcti_ != nullptr) {
    Tss2_TctiLdr_Finalize(&tcti_);
    tcti_ = nullptr;
  }
}

}  // namespace qnl_tpm
