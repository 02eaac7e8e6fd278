#include "qnl_hostinfo/collector_events.hpp"

#include <cassert>
#include <vector>

namespace qnl_hostinfo::events {

std::span<const CollectorEvent* const> all_collector_events() {
  static constexpr std::array<const CollectorEvent*, 25> kAll{
      &kWmiUserQuery,        &kUserQueryTruncated, &kLocalUsersQueried,     &kLocalUserWmiFailed,
      &kLocalUsersTruncated, &kGroupQueryFailed,   &kMdmTier1JoinFailed,    &kMdmTier1Failed,
      &kMdmTier2JoinFailed,  &kMdmTier2Failed,     &kMdmTier3JoinFailed,    &kMdmTier3Failed,
      &kMdmTier4Failed,      &kMdmTier5JoinFailed, &kMdmTier5Failed,        &kFirewallStart,
      &kFirewallProfiles,    &kFirewallRulesFailed, &kFirewallRulesPanicked, &kRulesetHashFailed,
      &kFirewallDone,        &kDefenderUnavailable, &kDriversEnumerated,    &kDriverSignaturesDone,
      &kFileContentPermissionDenied};
  return kAll;
}

void emit(const CollectorEvent& e, std::initializer_list<proxy_utils::log::Field> values, const char* file,
          unsigned line) {
  namespace log = proxy_utils::log;
  if (!log::enabled(e.level, e.target)) return;
  std::vector<log::Field> fields;
  fields.reserve(values.size() + 1);
  fields.push_back(log::message(e.message));
  std::size_t i = 0;
  for (const auto& v : values) {
    // A site's values name its declared fields, in order.
    assert(i < e.fields.size() && v.name == e.fields[i]);
    fields.push_back(v);
    ++i;
  }
  log::dispatch(log::Event{e.level, e.target, file, static_cast<std::uint32_t>(line), std::move(fields), {}});
}

}  // namespace qnl_hostinfo::events
