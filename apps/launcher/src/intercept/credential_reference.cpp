#include "launcher/credential_reference.hpp"

#include "cli_config/paths.hpp"
#include "qv_ai_storage/credential_db.hpp"

namespace launcher {

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_credential_reference_in(std::filesystem::path db_path,
                                                                                     std::string reference) {
  using R = qnl_error::Result<qnl_wire::Uuid>;
  if (auto id = qnl_wire::parse_uuid(reference)) co_return R(*id);
  auto db = co_await qv_ai_storage::open_credential_db(std::move(db_path));
  if (!db) co_return R(std::unexpected(qnl_error::Error::from(std::move(db.error())).context("Failed to open credential store")));
  auto rows = co_await db->list_credentials();
  if (!rows) co_return R(std::unexpected(qnl_error::Error::from(std::move(rows.error())).context("Failed to list credentials")));
  std::optional<qnl_wire::Uuid> found;
  for (const auto& row : *rows) {
    const std::string text = qnl_wire::format_uuid(row.id);
    if (text.substr(0, text.find('-')) != reference) continue;
    if (found) co_return R(std::unexpected(qnl_error::Error("'" + reference + "' matches multiple credentials")));
    found = row.id;
  }
  if (!found) co_return R(std::unexpected(qnl_error::Error("Credential " + reference + " not found")));
  co_return R(*found);
}

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_credential_reference(std::string profile,
                                                                                  std::string reference) {
  auto path = cli_config::profile_state_dir(profile) / "local-proxy.db";
  auto resolved = co_await resolve_credential_reference_in(std::move(path), std::move(reference));
  co_return resolved;
}

}  // namespace launcher
