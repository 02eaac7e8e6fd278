#include "launcher/credential_reference.hpp"

#include "cli_config/paths.hpp"
#include "qnl_wire/text_helpers.hpp"
#include "qv_ai_storage/credential_db.hpp"

namespace launcher {

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> find_credential_by_short_id(const qv_ai_storage::CredentialDb& db,
                                                                                 std::string reference) {
  using R = qnl_error::Result<qnl_wire::Uuid>;
  auto rows = co_await db.list_credentials();
  if (!rows) co_return R(std::unexpected(qnl_error::Error::from(std::move(rows.error())).context("Failed to list credentials")));
  const auto matches = qnl_wire::filter_by_short_credential_id(
      *rows, reference, [](const qv_ai_storage::CredentialRow& r) { return qnl_wire::format_uuid(r.id); });
  if (matches.empty()) co_return R(std::unexpected(qnl_error::Error("Credential " + reference + " not found")));
  if (matches.size() > 1) co_return R(std::unexpected(qnl_error::Error("'" + reference + "' matches multiple credentials")));
  co_return R(matches.front().id);
}

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_credential_reference_in(std::filesystem::path db_path,
                                                                                     std::string reference) {
  using R = qnl_error::Result<qnl_wire::Uuid>;
  if (auto id = qnl_wire::parse_uuid(reference)) co_return R(*id);
  auto db = co_await qv_ai_storage::open_credential_db(std::move(db_path));
  if (!db) co_return R(std::unexpected(qnl_error::Error::from(std::move(db.error())).context("Failed to open credential store")));
  auto found = co_await find_credential_by_short_id(*db, std::move(reference));
  co_return found;
}

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_credential_reference(std::string profile,
                                                                                  std::string reference) {
  auto path = cli_config::profile_state_dir(profile) / "local-proxy.db";
  auto resolved = co_await resolve_credential_reference_in(std::move(path), std::move(reference));
  co_return resolved;
}

}  // namespace launcher
