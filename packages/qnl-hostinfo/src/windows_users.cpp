#include "qnl_hostinfo/windows_users.hpp"

#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_row.hpp"
#include "qnl_hostinfo/wql_text.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
namespace win32 = qnl_platform::win32;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_users";
constexpr std::uint32_t kUserNameUnits = 257;  // UNLEN + 1
constexpr std::uint64_t kDomainLimit = 1000;

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

std::string replaced(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : std::string()) + parts[i];
  return out;
}

// The connection and the rows of one query; a query failure as Platform `prefix` + its text.
template <class Row>
std::expected<std::vector<Row>, HostCollectorError> rows_of(qnl_platform::Wmi& wmi, std::string_view wql,
                                                            std::string_view prefix) {
  auto session = wmi_connect_cimv2_checked(wmi);
  if (!session) return std::unexpected(std::move(session.error()));
  auto rows = text_query<Row>(*session.value().connection, wql);
  if (!rows) return std::unexpected(platform(std::string(prefix) + rows.error().message()));
  return std::move(*rows);
}

}  // namespace

std::expected<std::string, HostCollectorError> current_user_name(qnl_platform::SystemFacts& system) {
  std::u16string buffer(kUserNameUnits, u'\0');
  std::uint32_t size = kUserNameUnits;
  if (win32::Status rc = system.user_name(buffer.data(), &size); rc != 0)
    return std::unexpected(platform("GetUserNameW failed: " + win32::system_error_text(rc)));
  buffer.resize(size == 0 ? 0 : std::min<std::uint32_t>(size - 1, kUserNameUnits));
  auto name = qnl_platform::utf16_to_string(buffer);
  if (!name) return std::unexpected(platform("invalid UTF-16 username: " + name.error()));
  return std::move(*name);
}

std::optional<std::string> extract_wmi_name_value(std::string_view path) {
  constexpr std::string_view kKey = "Name=\"";
  auto start = path.find(kKey);
  if (start == std::string_view::npos) return std::nullopt;
  start += kKey.size();
  auto end = path.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(start, end - start));
}

std::expected<std::string, HostCollectorError> build_domain_user_filter(const std::optional<std::string>& name,
                                                                        const std::optional<std::string>& domain,
                                                                        const std::optional<std::string>& sid,
                                                                        bool include_disabled) {
  if (!name && !domain && !sid)
    return std::unexpected(
        HostCollectorError::with_text(HostCollectorError::Kind::InvalidData, "Domain query requires at least one filter"));
  std::vector<std::string> clauses{"LocalAccount=False"};
  if (name) {
    if (name->find_first_of("*?") != std::string::npos)
      clauses.push_back("Name LIKE '" + escape_wql_string(replaced(replaced(*name, '*', '%'), '?', '_')) + "'");
    else
      clauses.push_back("Name='" + escape_wql_string(*name) + "'");
  }
  if (domain) clauses.push_back("Domain='" + escape_wql_string(*domain) + "'");
  if (sid) {
    if (sid->find('*') != std::string::npos)
      clauses.push_back("SID LIKE '" + escape_wql_string(replaced(*sid, '*', '%')) + "'");
    else
      clauses.push_back("SID='" + escape_wql_string(*sid) + "'");
  }
  if (!include_disabled) clauses.push_back("Disabled=False");
  return join(clauses, " AND ");
}

std::string quote_wql_values(const std::vector<std::string>& values) {
  std::vector<std::string> quoted;
  quoted.reserve(values.size());
  for (const auto& v : values) quoted.push_back("'" + escape_wql_string(v) + "'");
  return join(quoted, ", ");
}

std::string_view short_user_name(std::string_view name) {
  auto slash = name.rfind('\\');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string group_user_query(std::string_view user) {
  return "SELECT GroupComponent FROM Win32_GroupUser WHERE PartComponent LIKE '%Name=\"" + escape_wql_string(user) +
         "\"%'";
}

UserAccounts user_accounts_from_rows(const std::vector<Win32UserAccountRow>& rows) {
  UserAccounts out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    pe::WindowsUserAccount a;
    a.name = r.Name;
    a.sid = r.SID;
    if (!r.Domain.empty()) {
      a.domain = r.Domain;
      if (r.Domain != r.Name) a.full_name = r.Domain + "\\" + r.Name;
    }
    a.local_account = r.LocalAccount;
    a.enabled = !r.Disabled;
    a.lockout = r.Lockout;
    a.password_changeable = r.PasswordChangeable;
    a.password_expires = r.PasswordExpires;
    a.password_required = r.PasswordRequired;
    a.account_type = pe::WindowsAccountType::User;
    a.description = r.Description;
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::string> group_names_from_rows(const std::vector<Win32GroupUserRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (auto name = extract_wmi_name_value(r.GroupComponent)) out.push_back(std::move(*name));
  return out;
}

std::vector<pe::GroupMembership> group_memberships_from_names(const std::vector<std::string>& names) {
  std::vector<pe::GroupMembership> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(pe::GroupMembership{n, "", std::nullopt, pe::GroupScope::Unknown});
  return out;
}

std::expected<UserAccounts, HostCollectorError> query_user_accounts(qnl_platform::Wmi& wmi, std::string_view condition,
                                                                    std::uint64_t max_results) {
  auto session = wmi_connect_cimv2_checked(wmi);
  if (!session) return std::unexpected(std::move(session.error()));
  std::string wql = std::string(kUserAccountQueryHead) + std::string(condition);
  TLOG_DEBUG(kTarget, "Executing WMI user query", log::field("query", wql));
  auto rows = text_query<Win32UserAccountRow>(*session->connection, wql);
  if (!rows) return std::unexpected(platform("WMI query failed: " + rows.error().message()));
  auto accounts = user_accounts_from_rows(*rows);
  if (max_results != 0 && accounts.size() > max_results) {
    TLOG_WARN(kTarget, "Truncating user query results to max_results limit", log::field("total_users", accounts.size()),
              log::field("limit", max_results));
    accounts.resize(max_results);
  }
  return accounts;
}

std::expected<UserAccounts, HostCollectorError> query_local_users(qnl_platform::Wmi& wmi, const LocalUsersFilter& f) {
  auto listed = [&]() -> std::expected<UserAccounts, HostCollectorError> {
    auto session = wmi_connect_cimv2_checked(wmi);
    if (!session) return std::unexpected(std::move(session.error()));
    std::vector<std::string> clauses{"LocalAccount=True"};
    if (!f.include_disabled) clauses.push_back("Disabled=False");
    if (!f.include_system)
      for (const char* builtin : {"Name<>'Guest'", "Name<>'DefaultAccount'", "Name<>'WDAGUtilityAccount'"})
        clauses.push_back(builtin);
    std::string wql = std::string(kUserAccountQueryHead) + join(clauses, " AND ");
    TLOG_DEBUG(kTarget, "Executing WMI user query", log::field("query", wql));
    auto rows = text_query<Win32UserAccountRow>(*session->connection, wql);
    if (!rows) return std::unexpected(platform("WMI query failed: " + rows.error().message()));
    return user_accounts_from_rows(*rows);
  }();
  if (!listed) {
    TLOG_WARN(kTarget, "WMI local user query failed, falling back to NetUserEnum", log::error(listed.error().message()));
    return std::unexpected(platform("NetUserEnum fallback not yet implemented - WMI query failed"));
  }
  if (f.max_results != 0 && listed->size() > f.max_results) {
    TLOG_WARN(kTarget, "Truncating local user results to max_results limit", log::field("total_users", listed->size()),
              log::field("limit", f.max_results));
    listed->resize(f.max_results);
  }
  TLOG_DEBUG(kTarget, "Successfully queried local users via WMI", log::field("user_count", listed->size()),
             log::field("include_disabled", f.include_disabled), log::field("include_system", f.include_system));
  return listed;
}

std::expected<UserAccounts, HostCollectorError> query_domain_users(qnl_platform::Wmi& wmi, const DomainUsersFilter& f) {
  auto condition = build_domain_user_filter(f.username_filter, f.domain_filter, f.sid_filter, f.include_disabled);
  if (!condition) return std::unexpected(std::move(condition.error()));
  return query_user_accounts(wmi, *condition, std::min(f.max_results, kDomainLimit));
}

std::expected<UserAccounts, HostCollectorError> query_logged_in_users(qnl_platform::Wmi& wmi) {
  auto profiles = rows_of<Win32UserProfileRow>(wmi, kLoadedProfilesQuery, "WMI UserProfile query failed: ");
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  if (profiles->empty()) return UserAccounts{};
  std::vector<std::string> sids;
  for (const auto& p : *profiles) sids.push_back(p.SID);
  auto accounts = query_user_accounts(wmi, "SID IN (" + quote_wql_values(sids) + ")", 0);
  if (!accounts) return accounts;
  for (auto& a : *accounts)
    a.active_session = pe::SessionInfo{0, pe::WindowsSessionType::Unknown, pe::SessionConnectionState::Active,
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  return accounts;
}

std::expected<UserAccounts, HostCollectorError> query_user_by_name(qnl_platform::Wmi& wmi, std::string_view username) {
  return query_user_accounts(wmi, "Name='" + escape_wql_string(short_user_name(username)) + "'", 0);
}

std::expected<UserAccounts, HostCollectorError> query_current_user_groups(qnl_platform::Wmi& wmi,
                                                                          qnl_platform::SystemFacts& system) {
  auto full = current_user_name(system);
  if (!full) return std::unexpected(std::move(full.error()));
  std::string user(short_user_name(*full));
  auto accounts = query_user_accounts(wmi, "Name='" + escape_wql_string(user) + "'", 0);
  if (!accounts || accounts->empty()) return accounts;
  auto groups = rows_of<Win32GroupUserRow>(wmi, group_user_query(user), "WMI GroupUser query failed: ");
  if (!groups) {
    TLOG_WARN(kTarget, "WMI group query failed; groups will be absent from claim", log::error(groups.error().message()),
              log::field("username", user));
    return accounts;
  }
  accounts->front().groups = group_memberships_from_names(group_names_from_rows(*groups));
  return accounts;
}

}  // namespace qnl_hostinfo
