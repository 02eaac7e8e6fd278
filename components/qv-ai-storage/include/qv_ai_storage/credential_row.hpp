#pragma once
// One row of the table `credentials` as the rest of the system sees it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_wire/codecs.hpp"

namespace qv_ai_storage {

enum class CredentialStatus { Active, Suspended, Revoked };
enum class CredentialKind { Oauth, Social, Token };

// "active", "suspended", "revoked" / "oauth", "social", "token".
std::string_view to_string(CredentialStatus s);
std::string_view to_string(CredentialKind k);
// Exact, case-sensitive matches of the words above.
std::optional<CredentialStatus> credential_status_from_str(std::string_view s);
std::optional<CredentialKind> credential_kind_from_str(std::string_view s);

struct CredentialRow {
  qnl_wire::Uuid id;
  qnl_wire::Uuid user_id;
  qnl_wire::Uuid tenant_id;
  std::string private_key_id;  // a key identifier: "<scheme>://<rest>", checked by `parse_key_id`
  CredentialStatus status = CredentialStatus::Active;
  CredentialKind enrolled_via = CredentialKind::Oauth;
  qnl_wire::UtcTimestamp enrolled_at;
  std::string cloud_proxy_url;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> tenant_display_name;
  bool is_default = false;
  std::optional<qnl_wire::Uuid> device_id;
  std::string environment;  // not stored; empty on every row read

  friend bool operator==(const CredentialRow&, const CredentialRow&) = default;
};

// Checks a key identifier: "missing scheme (expected <scheme>://)", "invalid scheme",
// "url parse error: {error}", "empty opaque part after scheme".
std::expected<std::string, std::string> parse_key_id(std::string text);

// enrolled_at as stored: RFC 3339 in UTC with "+00:00", a fraction of 3, 6 or 9 digits only when
// the sub-second part is not zero.
std::string format_enrolled_at(qnl_wire::UtcTimestamp t);
// That form, or one of SQLite's date-and-time texts: date, ' ' or 'T', hours and minutes,
// optional seconds and fraction, optional "Z" or offset (UTC when absent).
std::expected<qnl_wire::UtcTimestamp, std::string> parse_enrolled_at(std::string_view text);

}  // namespace qv_ai_storage
