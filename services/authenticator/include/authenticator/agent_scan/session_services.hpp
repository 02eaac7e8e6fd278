#pragma once
// What the background tasks (agent scan, pack refresh) share to talk to the cloud: the credential
// they work for, its session, a new session after the cloud refused one, and file information and
// contents through the posture provider. None of them fails towards the caller: each logs its own
// failure and answers with nothing (target `authenticator::agent_scan`).
//
//   auto credential = co_await find_active_credential(db, "http://127.0.0.1:4000/");
//   if (!credential) ...;                                   // nothing enrolled and active here
//   auto session = co_await acquire_session(sessions, *credential);
//   ... a call answered 401 ...
//   co_await reauthenticate_session(sessions, *credential); // the next acquire gets the new one
//   auto files = co_await query_file_info_and_contents(provider, "~/.x/*.json", 65536);
//
// Events: WARN "Credential store query failed" {error, cloud_proxy_url}, WARN "Session acquisition
// failed" {credential_id, error}, DEBUG "Session reauth after failure" {error}, WARN
// "FileInfoAndContents query failed" {error, pattern}.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_core/session.hpp"
#include "qv_ai_storage/credential_row.hpp"

namespace qv_ai_core {
class GuardedSessionManager;
}
namespace qv_ai_storage {
class CredentialDb;
}
namespace qnl_posture {
class PostureProvider;
struct HostQueryKind;
}

namespace authenticator {

// The credential a background task works for.
struct ActiveCredential {
  qnl_wire::Uuid id;
  std::string private_key_id;
  friend bool operator==(const ActiveCredential&, const ActiveCredential&) = default;
};

// Of the rows enrolled against `cloud_proxy_url` (newest first), the active ones: the first marked
// default, else the newest.
std::optional<ActiveCredential> choose_active_credential(const std::vector<qv_ai_storage::CredentialRow>& rows);

qnl_runtime::Task<std::optional<ActiveCredential>> find_active_credential(qv_ai_storage::CredentialDb db,
                                                                          std::string cloud_proxy_url);

// The credential's live session (cached while not expired), else a new one.
qnl_runtime::Task<std::optional<qv_ai_core::SharedSession>> acquire_session(
    std::shared_ptr<qv_ai_core::GuardedSessionManager> sessions, ActiveCredential credential);

// Drops the credential's session and makes a new one; the caller gets it from `acquire_session`.
qnl_runtime::Task<void> reauthenticate_session(std::shared_ptr<qv_ai_core::GuardedSessionManager> sessions,
                                               ActiveCredential credential);

// The query sent for `target`: a glob when the text holds "*" anywhere, else a path; SHA-256,
// no IMA attribute, no signature check, `limit_bytes` from the start of each file.
qnl_posture::HostQueryKind file_info_and_contents_query(std::string_view target, std::uint64_t limit_bytes);

// The records worth sending of an answer: files that exist, and those whose read was refused.
std::vector<qnl_posture_evidence::FileContents> sendable_file_contents(
    std::vector<qnl_posture_evidence::FileContents> records);

// The file-contents records of `target` (kept by `sendable_file_contents`), in the answer's order;
// empty on failure or on an answer of another kind.
qnl_runtime::Task<std::vector<qnl_posture_evidence::FileContents>> query_file_info_and_contents(
    std::shared_ptr<qnl_posture::PostureProvider> provider, std::string target, std::uint64_t limit_bytes);

}  // namespace authenticator
