#include "qv_ai_storage/credential_row.hpp"

#include "qnl_net/url.hpp"

namespace qv_ai_storage {

std::string_view to_string(CredentialStatus s) {
  switch (s) {
    case CredentialStatus::Active: return "active";
    case CredentialStatus::Suspended: return "suspended";
    case CredentialStatus::Revoked: return "revoked";
  }
  return {};
}

std::string_view to_string(CredentialKind k) {
  switch (k) {
    case CredentialKind::Oauth: return "oauth";
    case CredentialKind::Social: return "social";
    case CredentialKind::Token: return "token";
  }
  return {};
}

std::optional<CredentialStatus> credential_status_from_str(std::string_view s) {
  if (s == "active") return CredentialStatus::Active;
  if (s == "suspended") return CredentialStatus::Suspended;
  if (s == "revoked") return CredentialStatus::Revoked;
  return std::nullopt;
}

std::optional<CredentialKind> credential_kind_from_str(std::string_view s) {
  if (s == "oauth") return CredentialKind::Oauth;
  if (s == "social") return CredentialKind::Social;
  if (s == "token") return CredentialKind::Token;
  return std::nullopt;
}

std::expected<std::string, std::string> parse_key_id(std::string text) {
  auto sep = text.find("://");
  if (sep == std::string::npos) return std::unexpected("missing scheme (expected <scheme>://)");
  if (sep == 0) return std::unexpected("invalid scheme");
  if (auto url = qnl_net::Url::parse(text); !url) return std::unexpected("url parse error: " + qnl_net::to_string(url.error()));
  if (sep + 3 == text.size()) return std::unexpected("empty opaque part after scheme");
  return text;
}

std::string format_enrolled_at(qnl_wire::UtcTimestamp t) {
  return qnl_wire::format_rfc3339(t, qnl_wire::OffsetStyle::PlusZero);
}

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

std::expected<qnl_wire::UtcTimestamp, std::string> parse_enrolled_at(std::string_view s) {
  const std::string bad = "invalid date and time: \"" + std::string(s) + "\"";
  unsigned year, month, day, hour, minute, second = 0;
  if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day)) {
    return std::unexpected(bad);
  }
  if (s.size() < 16 || (s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute)) {
    return std::unexpected(bad);
  }
  std::size_t pos = 16;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(s, pos + 1, 2, second)) return std::unexpected(bad);
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t n = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        ++n;
        ++pos;
      }
      if (n == 0) return std::unexpected(bad);
      for (std::size_t k = n; k < 9; ++k) nanos *= 10;
    }
  }
  std::int64_t offset_seconds = 0;
  if (pos < s.size()) {
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
      ++pos;
    } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
      unsigned oh, om;
      if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) return std::unexpected(bad);
      offset_seconds = (static_cast<std::int64_t>(oh) * 3600 + om * 60) * (s[pos] == '+' ? 1 : -1);
      pos += 6;
    } else {
      return std::unexpected(bad);
    }
  }
  static constexpr unsigned days_in[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days_in[month - 1] || hour > 23 || minute > 59 || second > 60) {
    return std::unexpected(bad);
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::unexpected(bad);
  auto t = qnl_wire::from_civil(year, month, day, hour, minute, second, nanos);
  t.seconds -= offset_seconds;
  return t;
}

}  // namespace qv_ai_storage
