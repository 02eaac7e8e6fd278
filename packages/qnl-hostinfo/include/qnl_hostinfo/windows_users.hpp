#pragma once
// The accounts of a Windows machine from WMI (Win32_UserAccount, with Win32_UserProfile for the
// loaded profiles and Win32_GroupUser for group membership): the local accounts, accounts picked
// by name, domain or SID filters, the accounts whose profiles are loaded, one account by name and
// the current user with its groups. Each answers a list of `WindowsUserAccount`. Blocking (WMI);
// run them on the blocking pool.
//
//   auto users = query_local_users(machine.wmi(), {false, false, 2});   // at most two accounts
//   auto admins = query_domain_users(machine.wmi(), {"adm*", "CORP", std::nullopt, false, 0});
//
// Conditions are built here, every text put into a WQL literal with its apostrophes doubled.
// Events: "qnl_hostinfo::provider::windows_users".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace qnl_hostinfo {

using UserAccounts = std::vector<qnl_posture_evidence::WindowsUserAccount>;

// The fixed head of every account query; the condition follows it directly.
inline constexpr std::string_view kUserAccountQueryHead =
    "SELECT Name, SID, Domain, LocalAccount, Disabled, Lockout, PasswordChangeable, PasswordExpires, "
    "PasswordRequired, AccountType, Description FROM Win32_UserAccount WHERE ";
inline constexpr std::string_view kLoadedProfilesQuery =
    "SELECT SID FROM Win32_UserProfile WHERE Loaded=True AND Special=False";

// ---- helpers
// GetUserNameW: the account the process runs under, or Platform "GetUserNameW failed: ..." /
// "invalid UTF-16 username: ...".
std::expected<std::string, HostCollectorError> current_user_name(qnl_platform::SystemFacts& system);
// The value of the first Name="..." key of a WMI object path (no escapes); nothing without one.
std::optional<std::string> extract_wmi_name_value(std::string_view object_path);
// The condition of a domain account query: "LocalAccount=False", then the name (LIKE with * and ?
// as % and _), domain and SID (LIKE with * as %) clauses, then "Disabled=False" unless disabled
// accounts are wanted; InvalidData "Domain query requires at least one filter" without a filter.
std::expected<std::string, HostCollectorError> build_domain_user_filter(const std::optional<std::string>& name,
                                                                        const std::optional<std::string>& domain,
                                                                        const std::optional<std::string>& sid,
                                                                        bool include_disabled);
// Each value between apostrophes (apostrophes doubled), joined by ", ".
std::string quote_wql_values(const std::vector<std::string>& values);
// The part of a user name after its last backslash.
std::string_view short_user_name(std::string_view name);
// The group query of one (unescaped) user name.
std::string group_user_query(std::string_view user);

// ---- rows
// One account per row, in row order: domain absent when empty, full name "DOMAIN\name" when the
// domain is not empty and differs from the name, enabled = not Disabled, account type user.
UserAccounts user_accounts_from_rows(const std::vector<Win32UserAccountRow>& rows);
// The group names of Win32_GroupUser rows, rows without a name skipped.
std::vector<std::string> group_names_from_rows(const std::vector<Win32GroupUserRow>& rows);
std::vector<qnl_posture_evidence::GroupMembership> group_memberships_from_names(const std::vector<std::string>& names);

// ---- queries
// The fixed head + `condition`; at most `max_results` accounts (0: all) with a warning when cut.
// Failures: the connection's "Failed to connect to WMI: ...", Platform "WMI query failed: ...".
std::expected<UserAccounts, HostCollectorError> query_user_accounts(qnl_platform::Wmi& wmi, std::string_view condition,
                                                                    std::uint64_t max_results);

struct LocalUsersFilter {
  bool include_disabled = false;
  bool include_system = false;
  std::uint64_t max_results = 0;  // 0: no limit
};
// Any WMI failure is logged and answered with Platform "NetUserEnum fallback not yet implemented -
// WMI query failed" (no fallback exists).
std::expected<UserAccounts, HostCollectorError> query_local_users(qnl_platform::Wmi& wmi, const LocalUsersFilter& f);

struct DomainUsersFilter {
  std::optional<std::string> username_filter;
  std::optional<std::string> domain_filter;
  std::optional<std::string> sid_filter;
  bool include_disabled = false;
  std::uint64_t max_results = 0;  // capped at 1000; 0: no limit
};
std::expected<UserAccounts, HostCollectorError> query_domain_users(qnl_platform::Wmi& wmi, const DomainUsersFilter& f);
// Accounts of the loaded, non-special profiles, each with an active session of unknown type.
std::expected<UserAccounts, HostCollectorError> query_logged_in_users(qnl_platform::Wmi& wmi);
// The account of a name (a domain part before a backslash is dropped).
std::expected<UserAccounts, HostCollectorError> query_user_by_name(qnl_platform::Wmi& wmi, std::string_view username);
// The current user's account; the first account carries its groups (left as they were, with a
// warning, when the group query fails).
std::expected<UserAccounts, HostCollectorError> query_current_user_groups(qnl_platform::Wmi& wmi,
                                                                          qnl_platform::SystemFacts& system);

}  // namespace qnl_hostinfo
