#pragma once
// The log events of the Windows collectors: each a fixed site (level, target, message and field
// names), its values supplied where it is emitted. Collectors report a lost source of data (a WMI
// query, a registry tier, a background task) through these and return what they have. The
// default filter passes only ERROR events of the `qnl_hostinfo` targets, so none of these is
// written unless the filter is raised.
//
//   if (events::enabled(events::kGroupQueryFailed))
//     events::emit(events::kGroupQueryFailed, {log::error(e.message()), log::field("username", name)});

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "proxy_utils/log.hpp"

namespace qnl_hostinfo::events {

struct CollectorEvent {
  proxy_utils::log::Level level;
  std::string_view target;
  std::string_view message;
  std::array<std::string_view, 5> fields{};  // unused slots stay empty
};

inline constexpr std::string_view kUsersTarget = "qnl_hostinfo::provider::windows_users";
inline constexpr std::string_view kMdmTarget = "qnl_hostinfo::provider::windows_mdm";
inline constexpr std::string_view kFirewallTarget = "qnl_hostinfo::provider::windows_firewall";
inline constexpr std::string_view kAntivirusTarget = "qnl_hostinfo::provider::windows_antivirus";
inline constexpr std::string_view kDriverSignatureTarget = "qnl_hostinfo::provider::windows_driver_signature";
inline constexpr std::string_view kFileContentsTarget = "qnl_hostinfo::file_contents";

namespace detail {
using L = proxy_utils::log::Level;
}

// User accounts.
inline constexpr CollectorEvent kWmiUserQuery{detail::L::Debug, kUsersTarget, "Executing WMI user query", {"query"}};
inline constexpr CollectorEvent kUserQueryTruncated{detail::L::Warn, kUsersTarget,
                                                    "Truncating user query results to max_results limit",
                                                    {"total_users", "limit"}};
inline constexpr CollectorEvent kLocalUsersQueried{detail::L::Debug, kUsersTarget,
                                                   "Successfully queried local users via WMI",
                                                   {"user_count", "include_disabled", "include_system"}};
inline constexpr CollectorEvent kLocalUserWmiFailed{detail::L::Warn, kUsersTarget,
                                                    "WMI local user query failed, falling back to NetUserEnum",
                                                    {"error"}};
inline constexpr CollectorEvent kLocalUsersTruncated{detail::L::Warn, kUsersTarget,
                                                     "Truncating local user results to max_results limit",
                                                     {"total_users", "limit"}};
inline constexpr CollectorEvent kGroupQueryFailed{detail::L::Warn, kUsersTarget,
                                                  "WMI group query failed; groups will be absent from claim",
                                                  {"error", "username"}};

// MDM enrollment tiers ("join failed": the tier's background task ended without a result).
inline constexpr CollectorEvent kMdmTier1JoinFailed{detail::L::Warn, kMdmTarget,
                                                    "Tier 1 (cert store) spawn_blocking join failed", {"error"}};
inline constexpr CollectorEvent kMdmTier1Failed{detail::L::Warn, kMdmTarget, "Tier 1 (cert store) MDM detection failed",
                                                {"error"}};
inline constexpr CollectorEvent kMdmTier2JoinFailed{detail::L::Warn, kMdmTarget,
                                                    "Tier 2 (enrollments registry) join failed", {"error"}};
inline constexpr CollectorEvent kMdmTier2Failed{detail::L::Warn, kMdmTarget,
                                                "Tier 2 (enrollments registry) MDM detection failed", {"error"}};
inline constexpr CollectorEvent kMdmTier3JoinFailed{detail::L::Warn, kMdmTarget, "Tier 3 (AAD join registry) join failed",
                                                    {"error"}};
inline constexpr CollectorEvent kMdmTier3Failed{detail::L::Warn, kMdmTarget,
                                                "Tier 3 (AAD join registry) detection failed", {"error"}};
inline constexpr CollectorEvent kMdmTier4Failed{detail::L::Warn, kMdmTarget,
                                                "Tier 4 (WMI domain info) MDM detection failed", {"error"}};
inline constexpr CollectorEvent kMdmTier5JoinFailed{detail::L::Warn, kMdmTarget, "Tier 5 (PolicyManager) join failed",
                                                    {"error"}};
inline constexpr CollectorEvent kMdmTier5Failed{detail::L::Warn, kMdmTarget, "Tier 5 (PolicyManager) detection failed",
                                                {"error"}};

// Firewall.
inline constexpr CollectorEvent kFirewallStart{
    detail::L::Debug,
    kFirewallTarget,
    "Starting Windows firewall query",
    {"include_port_summaries", "include_rules", "max_rules", "include_network_segments", "has_digest_provider"}};
inline constexpr CollectorEvent kFirewallProfiles{detail::L::Info, kFirewallTarget,
                                                  "Windows Firewall profile query complete",
                                                  {"status", "domain_enabled", "private_enabled", "public_enabled"}};
inline constexpr CollectorEvent kFirewallRulesFailed{detail::L::Warn, kFirewallTarget,
                                                     "Firewall rule query failed, returning partial data", {"error"}};
inline constexpr CollectorEvent kFirewallRulesPanicked{
    detail::L::Warn, kFirewallTarget, "Firewall rule query task panicked, returning partial data", {"error"}};
inline constexpr CollectorEvent kRulesetHashFailed{detail::L::Warn, kFirewallTarget, "Failed to compute ruleset hash",
                                                   {"error"}};
inline constexpr CollectorEvent kFirewallDone{
    detail::L::Info,
    kFirewallTarget,
    "Windows Firewall query complete",
    {"rule_count", "has_port_summary", "has_network_segments", "has_ruleset_hash"}};

// Antivirus, drivers, file contents.
inline constexpr CollectorEvent kDefenderUnavailable{detail::L::Warn, kAntivirusTarget,
                                                     "Defender details unavailable (third-party AV may be active)",
                                                     {"error"}};
inline constexpr CollectorEvent kDriversEnumerated{detail::L::Info, kDriverSignatureTarget,
                                                   "Enumerated loaded kernel-mode drivers",
                                                   {"driver_count", "raw_address_count"}};
inline constexpr CollectorEvent kDriverSignaturesDone{
    detail::L::Info,
    kDriverSignatureTarget,
    "Driver signature verification complete",
    {"total_count", "valid_count", "invalid_count", "unsigned_count", "unknown_count"}};
inline constexpr CollectorEvent kFileContentPermissionDenied{detail::L::Warn, kFileContentsTarget,
                                                             "Permission denied reading file for content collection",
                                                             {"error", "path"}};

// Every event above, for checks over the whole list.
std::span<const CollectorEvent* const> all_collector_events();

// True when the installed filter records the event; check it before building the values.
inline bool enabled(const CollectorEvent& e) { return proxy_utils::log::enabled(e.level, e.target); }

// Emits the event with `values`, which name the event's fields, in its order.
void emit(const CollectorEvent& e, std::initializer_list<proxy_utils::log::Field> values,
          const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

}  // namespace qnl_hostinfo::events
