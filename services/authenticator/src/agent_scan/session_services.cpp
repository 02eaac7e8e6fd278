#include "authenticator/agent_scan/session_services.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_posture/provider.hpp"
#include "qv_ai_core/session_manager.hpp"
#include "qv_ai_storage/credential_db.hpp"
#include "qv_ai_storage/errors.hpp"

namespace authenticator {

namespace {
namespace plog = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "authenticator::agent_scan";
}  // namespace

std::optional<ActiveCredential> choose_active_credential(const std::vector<qv_ai_storage::CredentialRow>& rows) {
  const qv_ai_storage::CredentialRow* first = nullptr;
  for (const auto& row : rows) {
    if (row.status != qv_ai_storage::CredentialStatus::Active) continue;
    if (row.is_default) return ActiveCredential{row.id, row.private_key_id};
    if (!first) first = &row;
  }
  if (!first) return std::nullopt;
  return ActiveCredential{first->id, first->private_key_id};
}

qnl_runtime::Task<std::optional<ActiveCredential>> find_active_credential(qv_ai_storage::CredentialDb db,
                                                                          std::string cloud_proxy_url) {
  auto list = db.list_credentials_for_proxy(cloud_proxy_url);
  auto rows = co_await std::move(list);
  if (!rows) {
    TLOG_WARN(kTarget, "Credential store query failed", plog::error(qv_ai_storage::to_string(rows.error())),
              plog::field("cloud_proxy_url", cloud_proxy_url));
    co_return std::nullopt;
  }
  co_return choose_active_credential(*rows);
}

qnl_runtime::Task<std::optional<qv_ai_core::SharedSession>> acquire_session(
    std::shared_ptr<qv_ai_core::GuardedSessionManager> sessions, ActiveCredential credential) {
  auto get = sessions->get_or_create_session(credential.id);
  auto session = co_await std::move(get);
  if (!session) {
    TLOG_WARN(kTarget, "Session acquisition failed", plog::field("credential_id", qnl_wire::format_uuid(credential.id)),
              plog::error(session.error().message()));
    co_return std::nullopt;
  }
  co_return std::move(*session);
}

qnl_runtime::Task<void> reauthenticate_session(std::shared_ptr<qv_ai_core::GuardedSessionManager> sessions,
                                               ActiveCredential credential) {
  auto refresh = sessions->refresh_session(credential.id);
  auto session = co_await std::move(refresh);
  if (!session) TLOG_DEBUG(kTarget, "Session reauth after failure", plog::error(session.error().message()));
}

qnl_posture::HostQueryKind file_info_and_contents_query(std::string_view target, std::uint64_t limit_bytes) {
  using Target = qnl_posture::FileTarget;
  Target file = target.find('*') != std::string_view::npos ? Target(Target::Glob{std::string(target)})
                                                           : Target(Target::Path{std::filesystem::path(target)});
  qnl_posture::SecurityQuery::FileInfoAndContents q{std::move(file), {foundation::DigestAlgorithm::Sha256}, false, false,
                                                     limit_bytes, qnl_posture::ContentOffset::Head};
  return qnl_posture::HostQueryKind(std::move(q));
}

std::vector<pe::FileContents> sendable_file_contents(std::vector<pe::FileContents> records) {
  std::erase_if(records, [](const pe::FileContents& r) {
    return !r.exists && r.error != pe::FileContentsError::PermissionDenied;
  });
  return records;
}

qnl_runtime::Task<std::vector<pe::FileContents>> query_file_info_and_contents(
    std::shared_ptr<qnl_posture::PostureProvider> provider, std::string target, std::uint64_t limit_bytes) {
  auto query = file_info_and_contents_query(target, limit_bytes);
  auto ask = provider->query(std::move(query));
  auto answer = co_await std::move(ask);
  if (!answer) {
    TLOG_WARN(kTarget, "FileInfoAndContents query failed", plog::error(answer.error().message()),
              plog::field("pattern", target));
    co_return std::vector<pe::FileContents>{};
  }
  auto* both = std::get_if<qnl_posture::HostData::FileInfoAndContents>(&answer->data);
  if (!both) co_return std::vector<pe::FileContents>{};
  co_return sendable_file_contents(std::move(both->lists.second));
}

}  // namespace authenticator
