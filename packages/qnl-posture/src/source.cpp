#include "qnl_posture/source.hpp"

#include <cstdlib>

#include "proxy_utils/log.hpp"

namespace qnl_posture {

HostPlatform platform_from_environment() {
  const char* fixture = std::getenv("TARNU_HOST_FIXTURE");
  return fixture && *fixture ? HostPlatform::RecordedMachine : HostPlatform::LinuxHost;
}

QueryRoute route_of(const HostQueryKind& q) {
  QueryRoute r{q.index(), 0};
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_enum_v<V>) {
          r.sub = static_cast<std::size_t>(v);
        } else if constexpr (std::is_same_v<V, SqlQuery>) {
          r.sub = 0;
        } else {
          r.sub = static_cast<const typename V::Value&>(v).index();
        }
      },
      static_cast<const HostQueryVariant&>(q));
  return r;
}

bool needs_windows_interface(const HostQueryKind& q) {
  switch (q.index()) {
    case 0: return std::get<SelfInfoQuery>(q) == SelfInfoQuery::UserContext;
    case 1: return false;  // the OS identity, host name, memory and uptime
    case 2: return std::holds_alternative<ProcessQuery::SecurityContext>(std::get<ProcessQuery>(q));
    case 4:  // Boot
    case 7:  // Hardware
    case 8:  // Users
      return true;
    case 5: {
      using S = SecurityQuery;
      const auto& v = std::get<SecurityQuery>(q);
      if (std::holds_alternative<S::FileInfo>(v) || std::holds_alternative<S::FileContents>(v) ||
          std::holds_alternative<S::FileInfoAndContents>(v) || std::holds_alternative<S::ConfQuery>(v))
        return false;
      if (const auto* e = std::get_if<S::EnvironmentVariables>(&v)) return e->scope.index() != 2;  // Process scope
      return true;
    }
    default: return false;  // Network; Applications and Sql are refused before
  }
}

HostInfoAdapter::HostInfoAdapter(HostPlatform platform) : platform_(platform) {}

qnl_runtime::Task<bool> HostInfoAdapter::supports(HostQueryKind query) {
  co_return query.index() != 3 && query.index() != 9;
}

std::vector<std::string> HostInfoAdapter::categories() const {
  return {"Self", "System", "Processes", "Security", "Boot", "Network", "Hardware", "Users"};
}

qnl_runtime::Task<QueryOutcome> HostInfoAdapter::execute(HostQueryKind query) {
  using S = SecurityQuery;
  auto unsupported = [](const HostQueryKind& q) { return std::unexpected(HostQueryError::unsupported_query(render(q))); };
  // No collector at all: refused, or answered at once with the record absent.
  if (query.index() == 3 || query.index() == 9 ||
      (query.index() == 7 && std::get<HardwareQuery>(query) == HardwareQuery::Tpm))
    co_return unsupported(query);
  if (query.index() == 5) {
    const auto& s = std::get<SecurityQuery>(query);
    if (std::holds_alternative<S::ApplicationNotarization>(s)) {
      HostData data = HostData::ApplicationNotarization{};
      co_return HostQueryAnswer::make(std::move(query), std::move(data), name());
    }
    if (std::holds_alternative<S::InstalledServices>(s)) {
      TLOG_DEBUG("qnl_posture::source", "Installed services enumeration not supported on this platform");
      HostData data = HostData::InstalledServices{};
      co_return HostQueryAnswer::make(std::move(query), std::move(data), name());
    }
  }
  if (platform_ == HostPlatform::LinuxHost && needs_windows_interface(query)) co_return unsupported(query);
  auto it = collectors_.find(route_of(query));
  if (it == collectors_.end()) co_return unsupported(query);
  HostQueryKind asked = query;
  auto data = co_await it->second(std::move(asked));
  if (!data) co_return std::unexpected(HostQueryError::host_info(std::move(data.error())));
  co_return HostQueryAnswer::make(std::move(query), std::move(*data), name());
}

}  // namespace qnl_posture
