// `tarnu device-id`: the persistent device identity and the credential enrollment stored for the
// profile, all on standard error.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <cli_config/paths.hpp>
#include <qnl_device_id/device_id.hpp>
#include <qv_ai_storage/credential_db.hpp>
#include <qv_ai_storage/errors.hpp>

#include "cli/entry.hpp"
#include "cli/enroll.hpp"
#include "cli/output.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

using S = term_style::Style;
using term_style::paint;

struct CredentialSummary {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> tenant_display_name;
};
// None, the credential, or the message of the error that kept it from being read.
struct LocalCredential {
  std::optional<CredentialSummary> credential;
  std::optional<std::string> error;
};

// The profile of TARNU_PROFILE when it is set and valid text (even empty), else "default".
std::string device_id_profile() {
  const char* v = std::getenv("TARNU_PROFILE");
  if (v == nullptr || !qnl_wire::valid_utf8(v)) return "default";
  return v;
}

// The default credential, else the newest; the database is never created here.
qnl_runtime::Task<LocalCredential> load_local_credential(std::filesystem::path path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) co_return LocalCredential{};
  auto opening = qv_ai_storage::open_credential_db(path);
  auto db = co_await std::move(opening);
  if (!db) co_return LocalCredential{std::nullopt, qv_ai_storage::to_string(db.error())};
  auto listing = db->list_credentials();
  auto rows = co_await std::move(listing);
  if (!rows) co_return LocalCredential{std::nullopt, qv_ai_storage::to_string(rows.error())};
  if (rows->empty()) co_return LocalCredential{};
  const qv_ai_storage::CredentialRow* chosen = &rows->front();
  for (const auto& r : *rows) {
    if (r.is_default) {
      chosen = &r;
      break;
    }
  }
  co_return LocalCredential{CredentialSummary{qnl_wire::format_uuid(chosen->id), chosen->email, chosen->tenant_display_name},
                            std::nullopt};
}

std::string label_line(std::string_view label, std::string_view value, bool color) {
  std::string padded(label);
  if (padded.size() < 14) padded.append(14 - padded.size(), ' ');
  return "  " + paint(label, {S::Bold}, color) + padded.substr(label.size()) + " " + std::string(value) + "\n";
}

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

qnl_runtime::Task<int> show_device_identity() {
  const bool color = term_style::color_enabled();
  auto opening = qnl_device_id::open_device_id_storage(qnl_device_id::callers_device_id_config());
  auto storage = co_await std::move(opening);
  if (!storage) co_return print_error(qnl_error::Error::from(std::move(storage.error())));
  auto resolving = qnl_device_id::load_or_create_device_id(*storage);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return print_error(qnl_error::Error::from(std::move(resolved.error())));

  std::string out = paint("Device Identity", {S::Bold, S::Underline}, color) + "\n";
  out += label_line("Device ID:", qnl_wire::format_uuid(resolved->device_id), color);
  out += label_line("Source:", qnl_device_id::to_string(resolved->origin), color);
  out += label_line("Resolved at:", format_system_time_utc(resolved->resolved_at), color);
  if (!resolved->alternate_ids.empty()) {
    out += "\n" + paint("Alternate IDs", {S::Bold, S::Underline}, color) + "\n";
    for (const auto& a : resolved->alternate_ids) out += "  " + paint(a.name, {S::Bold}, color) + " = " + a.value + "\n";
  }

  const auto path = cli_config::profile_state_dir(device_id_profile()) / "local-proxy.db";
  auto loading = load_local_credential(path);
  const LocalCredential local = co_await std::move(loading);
  if (local.error) {
    out += "\n  " + paint("Warning:", {S::Yellow, S::Bold}, color) + " Could not read local credentials: " +
           *local.error + "\n";
  } else if (!local.credential) {
    out += "\n  " + paint("Info:", {S::Cyan, S::Bold}, color) + " No credentials enrolled yet.\n";
  } else {
    const auto& c = *local.credential;
    out += "\n" + paint("Enrolled Credential", {S::Bold, S::Underline}, color) + "\n";
    out += label_line("Cred ID:", c.id, color);
    if (c.email) out += label_line("Email:", *c.email, color);
    if (c.tenant_display_name) out += label_line("Tenant:", *c.tenant_display_name, color);
    out += "\n  " + paint("Note:", {S::Yellow, S::Bold}, color) +
           " The credential ID above was previously used as the device ID.\n"
           "  The persistent device ID above is now the canonical device identity.\n";
  }
  write_err(out);
  co_return 0;
}

}  // namespace cli
