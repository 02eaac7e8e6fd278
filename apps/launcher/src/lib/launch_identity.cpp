// The identity steps of a launch: the enrollment check, the credential choice, the sign-in and the
// chosen credential's active row.

#include "launcher/credentials/acme_sync.hpp"
#include "launcher/credentials/enrollment_providers.hpp"
#include "launcher/credentials/selector.hpp"
#include "launcher/launch_run.hpp"
#include "lib/stderr_text.hpp"
#include "term_style/style.hpp"

namespace launcher {

namespace {

using qnl_error::Error;

std::string storage_text(const qv_ai_storage::StorageError& e) { return qv_ai_storage::to_string(e); }

// The profile's credential store and its rows of the cloud proxy key (the configured URL's text,
// with its "/").
struct ProxyRows {
  qv_ai_storage::CredentialDb db;
  std::vector<qv_ai_storage::CredentialRow> rows;
};

qnl_runtime::Task<qnl_error::Result<ProxyRows>> open_proxy_rows(const LauncherConfig& config) {
  auto opening = credentials::open_credential_store(config.profile);
  auto db = co_await std::move(opening);
  if (!db) co_return std::unexpected(std::move(db.error()));
  const std::string key = config.cloud_proxy_base_url.href();
  auto listing = db->list_credentials_for_proxy(key);
  auto rows = co_await std::move(listing);
  if (!rows) co_return std::unexpected(Error(storage_text(rows.error())).context("Failed to list credentials"));
  co_return ProxyRows{std::move(*db), std::move(*rows)};
}

}  // namespace

qnl_runtime::Task<qnl_error::Result<bool>> ensure_enrolled(const LauncherConfig& config, bool headless,
                                                           bool show_progress,
                                                           credentials::EnrollmentRunOptions options) {
  bool has_active = false;
  {
    auto listing = open_proxy_rows(config);
    auto store = co_await std::move(listing);
    if (!store) co_return std::unexpected(std::move(store.error()));
    for (const auto& row : store->rows) {
      has_active = has_active || row.status == qv_ai_storage::CredentialStatus::Active;
    }
  }
  if (has_active) {
    // A launch's configuration carries no ACME directory, so this is for callers that give one.
    if (config.acme_directory_url) {
      auto retrying = credentials::retry_acme_sync(config, options.services);
      co_await std::move(retrying);
    }
    co_return false;
  }
  auto enrolling = credentials::run_enrollment(config, headless, show_progress, std::move(options));
  auto enrolled = co_await std::move(enrolling);
  if (!enrolled) co_return std::unexpected(std::move(enrolled.error()));
  co_return true;
}

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> choose_launch_credential(std::optional<qnl_wire::Uuid> given,
                                                                              const LauncherConfig& config,
                                                                              bool headless) {
  if (given) co_return *given;
  auto listing = open_proxy_rows(config);
  auto store = co_await std::move(listing);
  if (!store) co_return std::unexpected(std::move(store.error()));
  std::vector<credentials::CredentialChoice> entries;
  for (const auto& row : store->rows) {
    if (row.status != qv_ai_storage::CredentialStatus::Active) continue;
    entries.push_back({row.tenant_display_name, row.email, row.display_name, row.id, row.tenant_id, row.is_default});
  }
  const auto choice = credentials::choose_credential(entries);
  if (std::holds_alternative<credentials::CredentialSelection::NoCredential>(choice.value)) {
    co_return qnl_error::fail("no active credential found");
  }
  if (const auto* chosen = std::get_if<credentials::CredentialSelection::Chosen>(&choice.value)) {
    if (entries.size() == 1 && !entries.front().is_default) {
      // A failure to mark it leaves the launch as it is.
      const std::string key = config.cloud_proxy_base_url.href();
      auto marking = store->db.set_default_credential(key, chosen->id);
      (void)co_await std::move(marking);
    }
    co_return chosen->id;
  }
  const auto& many = std::get<credentials::CredentialSelection::Ambiguous>(choice.value);
  if (headless) {
    co_return qnl_error::fail(
        "multiple credentials found but no default set; use 'tarnu credential default <id>' to set one, or pass "
        "--credential-id");
  }
  co_return credentials::prompt_select_credential(many.entries);
}

qnl_runtime::Task<qnl_error::Result<void>> sign_in(const AuthClient& client, qnl_wire::Uuid credential_id,
                                                   bool silent) {
  using term_style::Style;
  if (!silent) {
    write_stderr(term_style::paint("\u25CF", {Style::Cyan}) + " " + term_style::paint("Authenticating...", {Style::Dim}) +
                 "\n");
  }
  auto signing = client.create_auth_session(credential_id);
  auto signed_in = co_await std::move(signing);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  if (!silent) {
    write_stderr(term_style::paint("\u2713", {Style::Green}) + " " + term_style::paint("Authenticated", {Style::Green}) +
                 "\n");
  }
  co_return qnl_error::Result<void>{};
}

qnl_runtime::Task<qnl_error::Result<qv_ai_storage::CredentialRow>> find_active_credential(
    const LauncherConfig& config, qnl_wire::Uuid credential_id) {
  auto opening = credentials::open_credential_store(config.profile);
  auto db = co_await std::move(opening);
  if (!db) co_return std::unexpected(std::move(db.error()));
  auto reading = db->get_credential(credential_id);
  auto row = co_await std::move(reading);
  if (!row) co_return std::unexpected(Error(storage_text(row.error())).context("Failed to list credentials"));
  if (!*row || (*row)->status != qv_ai_storage::CredentialStatus::Active) {
    co_return qnl_error::fail("No active credential found");
  }
  co_return std::move(**row);
}

}  // namespace launcher
