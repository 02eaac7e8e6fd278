#include "cli/credential.hpp"

#include <cinttypes>
#include <cstdio>

#include <launcher/credential_reference.hpp>
#include <qnl_wire/text_helpers.hpp>
#include <qv_ai_storage/credential_db.hpp>

#include "term_style/style.hpp"

namespace cli {

namespace {

std::string first_group(const qnl_wire::Uuid& id) {
  std::string text = qnl_wire::format_uuid(id);
  text.resize(text.find('-'));
  return text;
}

// "2025-03-04 09:15 UTC".
std::string enrolled_at_cell(qnl_wire::UtcTimestamp t) {
  const qnl_wire::CivilTime c = qnl_wire::to_civil(qnl_wire::UtcTimestamp{t.seconds, 0});
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02u %02u:%02u UTC", c.year, c.month, c.day, c.hour, c.minute);
  return buf;
}

std::string_view status_name(qv_ai_storage::CredentialStatus s) {
  switch (s) {
    case qv_ai_storage::CredentialStatus::Active: return "Active";
    case qv_ai_storage::CredentialStatus::Suspended: return "Suspended";
    case qv_ai_storage::CredentialStatus::Revoked: return "Revoked";
  }
  return "Active";
}

qnl_wire::JsonValue text_or_null(const std::optional<std::string>& v) {
  return v ? qnl_wire::JsonValue(*v) : qnl_wire::JsonValue(nullptr);
}

}  // namespace

std::string short_credential_id(const qnl_wire::Uuid& id) { return first_group(id); }

std::string short_device_id(const std::optional<qnl_wire::Uuid>& id) { return id ? first_group(*id) : "-"; }

std::string key_type_label(std::string_view private_key_id) {
  const auto colon = private_key_id.find(':');
  if (colon == std::string_view::npos) return "-";
  const std::string_view scheme = private_key_id.substr(0, colon);
  if (scheme == "tpm") return "TPM";
  if (scheme == "ase") return "ASE";
  if (scheme == "aws-lc") return "Software";
  return std::string(scheme);
}

std::vector<CredentialRow> credentials_with_short_id(const std::vector<CredentialRow>& rows, std::string_view input) {
  return qnl_wire::filter_by_short_credential_id(rows, input,
                                                 [](const CredentialRow& r) { return qnl_wire::format_uuid(r.id); });
}

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> find_credential_by_short_id(const qv_ai_storage::CredentialDb& db,
                                                                                 std::string input) {
  auto found = co_await launcher::find_credential_by_short_id(db, std::move(input));
  co_return found;
}

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_credential_id(std::string profile, std::string input) {
  auto resolved = co_await launcher::resolve_credential_reference(std::move(profile), std::move(input));
  co_return resolved;
}

const std::vector<std::string>& credential_table_header() {
  static const std::vector<std::string> header{"ID",   "DEVICE", "TYPE",        "TENANT", "EMAIL",
                                               "NAME", "ENV",    "ENROLLED AT", "DEFAULT"};
  return header;
}

std::vector<std::string> credential_table_row(const CredentialRow& row,
                                              const std::map<std::string, std::string>& environments) {
  const auto env = environments.find(row.cloud_proxy_url);
  return {short_credential_id(row.id),
          short_device_id(row.device_id),
          key_type_label(row.private_key_id),
          row.tenant_display_name.value_or(qnl_wire::format_uuid(row.tenant_id)),
          row.email.value_or("-"),
          row.display_name.value_or("-"),
          env == environments.end() ? std::string("-") : env->second,
          enrolled_at_cell(row.enrolled_at),
          row.is_default ? "*" : ""};
}

std::vector<std::vector<std::string>> credential_table_rows(const std::vector<CredentialRow>& rows,
                                                           const std::map<std::string, std::string>& environments) {
  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(credential_table_row(row, environments));
  return out;
}

void credentials_to_output_maps(const std::vector<CredentialRow>& rows, std::vector<qnl_wire::JsonValue>& out) {
  for (const auto& row : rows) {
    qnl_wire::JsonValue m = qnl_wire::JsonValue::object();
    m.insert("id", qnl_wire::format_uuid(row.id));
    m.insert("user_id", qnl_wire::format_uuid(row.user_id));
    m.insert("tenant_id", qnl_wire::format_uuid(row.tenant_id));
    m.insert("tenant_name", text_or_null(row.tenant_display_name));
    m.insert("email", text_or_null(row.email));
    m.insert("display_name", text_or_null(row.display_name));
    m.insert("environment", row.environment);
    m.insert("cloud_proxy_url", row.cloud_proxy_url);
    m.insert("enrolled_at", qv_ai_storage::format_enrolled_at(row.enrolled_at));
    m.insert("status", status_name(row.status));
    m.insert("is_default", row.is_default);
    m.insert("device_id", row.device_id ? qnl_wire::JsonValue(qnl_wire::format_uuid(*row.device_id))
                                        : qnl_wire::JsonValue(nullptr));
    out.push_back(std::move(m));
  }
}

int print_command_error(const qnl_error::Error& error) {
  const std::string line = term_style::error_label() + " " + error.message() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace cli
