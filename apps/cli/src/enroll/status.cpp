// `tarnu enroll status`: the device identity, the device's ACME credentials and the user
// credentials of the profile, for people.

#include <cstdio>

#include <cli_config/paths.hpp>
#include <launcher/credentials/device_credstore.hpp>
#include <qv_ai_storage/credential_db.hpp>
#include <qv_ai_storage/errors.hpp>

#include "cli/enroll.hpp"
#include "enroll/internal.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

namespace cs = qv_ai_domain::credstore;
using term_style::paint;
using S = term_style::Style;

// "%Y-%m-%d" or "%Y-%m-%d %H:%M UTC" of a UTC instant.
std::string date_text(const qnl_wire::UtcTimestamp& t, bool with_time) {
  const auto c = qnl_wire::to_civil(t);
  char buf[48];
  if (with_time) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u UTC", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  }
  return buf;
}

qnl_wire::UtcTimestamp to_utc(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return {secs, static_cast<std::uint32_t>(rem)};
}

// Red when expired (at or before now), yellow within 30 days, green beyond.
S expiry_style(const qnl_wire::UtcTimestamp& expires, const qnl_wire::UtcTimestamp& now) {
  if (expires <= now) return S::Red;
  constexpr std::int64_t kThirtyDays = 30 * 24 * 3600;
  const qnl_wire::UtcTimestamp limit{now.seconds + kThirtyDays, now.nanos};
  return expires <= limit ? S::Yellow : S::Green;
}

// The first active key of that usage.
const cs::KeyReference* active_key_of(const cs::Credential& c, cs::KeyUsage::Index usage) {
  for (const auto& k : c.key_refs) {
    if (k.state == cs::KeyState::Active && k.usage.index() == usage) return &k;
  }
  return nullptr;
}

bool is_acme(const cs::Credential& c) { return c.enrollment_protocol && *c.enrollment_protocol == "acme"; }

std::string active_block(const cs::Credential& c, const qnl_wire::UtcTimestamp& now, bool color) {
  std::string out = "  Status       " + paint("active", {S::Green}, color) + "\n";
  if (c.activated_at) out += "  Activated    " + date_text(*c.activated_at, true) + "\n";
  if (!c.cert_refs.empty()) {
    const auto& expires = c.cert_refs.front().expires_at;
    out += "  Cert Exp.    " + paint(date_text(expires, false), {expiry_style(expires, now)}, color) + "\n";
  }
  if (const auto* k = active_key_of(c, cs::KeyUsage::Authentication)) {
    out += "  Cert Key     " + paint(k->key_id, {S::Dim}, color) + "\n";
  }
  if (const auto* k = active_key_of(c, cs::KeyUsage::AcmeAccount)) {
    out += "  Account Key  " + paint(k->key_id, {S::Dim}, color) + "\n";
  }
  out += "  ID           " + paint(cs::to_string(c.id), {S::Cyan}, color) + "\n";
  const auto synced = c.enrollment_metadata.find("server_synced_at");
  if (synced == c.enrollment_metadata.end()) {
    out += "  Server Sync  " + paint("not synced \u2014 run 'tarnu enroll' to retry", {S::Yellow}, color) + "\n";
  } else {
    out += "  Server Sync  " + paint(server_sync_text(synced->second), {S::Green}, color) + "\n";
  }
  if (auto tier = c.enrollment_metadata.find("server_rats_trust_tier"); tier != c.enrollment_metadata.end()) {
    out += "  Trust Tier   " + paint(tier->second, {S::Cyan}, color) + "\n";
  }
  return out;
}

std::string pending_block(const cs::Credential& c, bool color) {
  const auto& m = c.enrollment_metadata;
  const char* checkpoint = m.contains("acme_order_url")     ? "order placed"
                           : m.contains("acme_account_url") ? "account created"
                                                            : "keys created";
  return "  Status      " + paint("pending", {S::Yellow}, color) + "\n" + "  Checkpoint  " +
         paint(checkpoint, {S::Green}, color) + "\n" + "  ID          " + paint(cs::to_string(c.id), {S::Dim}, color) +
         "\n";
}

std::string_view status_word(qv_ai_storage::CredentialStatus s, S& style) {
  switch (s) {
    case qv_ai_storage::CredentialStatus::Active: style = S::Green; return "active";
    case qv_ai_storage::CredentialStatus::Suspended: style = S::Yellow; return "suspended";
    case qv_ai_storage::CredentialStatus::Revoked: style = S::Red; return "revoked";
  }
  style = S::Red;
  return "revoked";
}

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string format_short_full_id(std::string_view id, bool color) {
  std::string_view shown = id;
  if (id.size() > 8) {
    // Eight bytes, unless that would cut a character in two.
    const bool cuts = (static_cast<unsigned char>(id[8]) & 0xC0) == 0x80;
    if (!cuts) shown = id.substr(0, 8);
  }
  return paint(shown, {S::Cyan}, color) + "  (" + paint(id, {S::Dim}, color) + ")";
}

std::string server_sync_text(std::string_view synced_at) {
  // The instant in UTC: a value written with an offset is converted, never shown as its local
  // clock reading labelled UTC.
  auto t = qnl_wire::parse_rfc3339(synced_at);
  return "synced (" + (t ? date_text(*t, true) : std::string(synced_at)) + ")";
}

std::string render_device_identity(const std::optional<qnl_wire::Uuid>& device_id, bool color) {
  std::string out = paint("Device Identity", {S::Bold, S::Underline}, color) + "\n";
  out += "  UUID        " +
         (device_id ? format_short_full_id(qnl_wire::format_uuid(*device_id), color)
                    : paint("not initialized", {S::Yellow}, color)) +
         "\n\n";
  return out;
}

std::string render_device_credentials(const std::vector<cs::Credential>& credentials,
                                      std::chrono::system_clock::time_point now, bool color) {
  std::string out = paint("Device Credential", {S::Bold, S::Underline}, color) + "\n";
  std::vector<const cs::Credential*> active, pending;
  for (const auto& c : credentials) {
    if (!is_acme(c)) continue;
    if (c.state == cs::CredentialState::Active) active.push_back(&c);
    if (c.state == cs::CredentialState::Pending) pending.push_back(&c);
  }
  if (active.empty() && pending.empty()) {
    out += "  Status      " + paint("not enrolled", {S::Yellow}, color) + "\n";
    out += "  Hint        run 'tarnu enroll' to enroll this device\n\n";
    return out;
  }
  const auto utc_now = to_utc(now);
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (i > 0) out += "\n";
    out += active_block(*active[i], utc_now, color);
  }
  for (const auto* c : pending) {
    if (!active.empty()) out += "\n";
    out += pending_block(*c, color);
  }
  out += "\n";
  return out;
}

std::string render_user_credentials(const std::vector<qv_ai_storage::CredentialRow>& rows, bool color) {
  std::string out =
      paint("User Credentials  (" + std::to_string(rows.size()) + ")", {S::Bold, S::Underline}, color) + "\n";
  if (rows.empty()) return out + "  none\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (i > 0) out += "\n";
    out += "  " + paint(r.email ? *r.email : std::string("-"), {S::Bold}, color);
    if (r.is_default) out += "  " + paint("*default*", {S::Bold}, color);
    out += "\n";
    S style = S::Green;
    const auto word = status_word(r.status, style);
    out += "    Status    " + paint(word, {style}, color) + "\n";
    out += "    Enrolled  " + date_text(r.enrolled_at, false) + "\n";
    out += "    Device    " +
           (r.device_id ? format_short_full_id(qnl_wire::format_uuid(*r.device_id), color)
                        : paint("unbound", {S::Yellow}, color)) +
           "\n";
    out += "    ID        " + format_short_full_id(qnl_wire::format_uuid(r.id), color) + "\n";
  }
  out += "\n";
  return out;
}

qnl_runtime::Task<qnl_error::Result<int>> run_enroll_status(const cli_config::ResolvedConfig& config) {
  using qnl_error::Error;
  const std::string profile = config.profile;
  auto opening = qv_ai_storage::open_credential_db(cli_config::profile_state_dir(profile) / "local-proxy.db");
  auto db = co_await std::move(opening);
  if (!db) {
    co_return std::unexpected(Error(qv_ai_storage::to_string(db.error())).context("Failed to open credential store"));
  }
  auto identity_task = load_device_identity();
  auto identity = co_await std::move(identity_task);
  auto keys_task = init_enroll_key_provider();
  auto keys = co_await std::move(keys_task);
  auto digests_task = init_enroll_digest_provider();
  auto digests = co_await std::move(digests_task);

  std::vector<cs::Credential> device_credentials;
  if (identity && keys && digests) {
    auto store_task = launcher::credentials::open_device_credstore(profile, *keys, *digests);
    auto store = co_await std::move(store_task);
    if (store) {
      auto listed_task = launcher::credentials::list_device_credentials(**store, *identity);
      auto listed = co_await std::move(listed_task);
      if (listed) device_credentials = std::move(*listed);
    }
  }
  auto rows_task = db->list_credentials();
  auto rows = co_await std::move(rows_task);
  if (!rows) co_return std::unexpected(Error::from(std::move(rows.error())).context("Failed to list user credentials"));

  const bool color = term_style::color_enabled();
  write_out(render_device_identity(identity, color));
  write_out(render_device_credentials(device_credentials, std::chrono::system_clock::now(), color));
  write_out(render_user_credentials(*rows, color));
  co_return 0;
}

}  // namespace cli
