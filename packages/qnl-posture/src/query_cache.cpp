#include "qnl_posture/query_cache.hpp"

namespace qnl_posture {

using namespace std::chrono_literals;

QNL_WIRE_VARIANT_MEMBERS_DEFINE(HostData)

HostQueryAnswer HostQueryAnswer::make(HostQueryKind query, HostData data, std::string source,
                                      std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return HostQueryAnswer{std::move(source), std::move(query), std::move(data), static_cast<std::int64_t>(ms), false};
}

CacheLifetimes CacheLifetimes::provider_defaults() {
  constexpr std::array<int, 19> secs{5, 60, 300, 300, 5, 2, 300, 600, 60, 300, 300, 300, 30, 5, 5, 600, 600, 0, 60};
  CacheLifetimes l;
  for (std::size_t i = 0; i < secs.size(); ++i) l.slots[i] = std::chrono::seconds(secs[i]);
  return l;
}

QueryCache::QueryCache(CacheLifetimes lifetimes, Clock clock) : lifetimes_(lifetimes), clock_(std::move(clock)) {}

std::chrono::nanoseconds QueryCache::lifetime_of(const HostQueryKind& q) const {
  const auto& s = lifetimes_.slots;
  switch (q.index()) {
    case 0: return std::get<SelfInfoQuery>(q) == SelfInfoQuery::Ancestry ? s[1] : s[0];
    case 1:
      switch (std::get<SystemQuery>(q)) {
        case SystemQuery::OsInfo: return s[2];
        case SystemQuery::Hostname: return s[3];
        default: return s[18];
      }
    case 2: {
      const auto& p = std::get<ProcessQuery>(q);
      return std::holds_alternative<ProcessQuery::ByPid>(p) || std::holds_alternative<ProcessQuery::SecurityContext>(p)
                 ? s[4]
                 : s[5];
    }
    case 3: return s[6];
    case 4: return std::get<BootQuery>(q) == BootQuery::SecureBoot ? s[7] : s[8];
    case 5: {
      using S = SecurityQuery;
      const auto& v = std::get<SecurityQuery>(q);
      if (std::holds_alternative<S::VolumeEncryption>(v)) return s[9];
      if (std::holds_alternative<S::SecurityModules>(v)) return s[10];
      if (std::holds_alternative<S::SystemSecurity>(v)) return s[11];
      if (std::holds_alternative<S::EnvironmentVariables>(v)) return 60s;
      if (const auto* f = std::get_if<S::FileInfo>(&v))
        return std::holds_alternative<FileTarget::Path>(f->target) ? std::chrono::nanoseconds(60s) : 0ns;
      if (std::holds_alternative<S::FileContents>(v) || std::holds_alternative<S::FileInfoAndContents>(v) ||
          std::holds_alternative<S::RegistryQuery>(v) || std::holds_alternative<S::ConfQuery>(v))
        return 0ns;
      return 300s;
    }
    case 6: {
      const auto& n = std::get<NetworkQuery>(q);
      if (std::holds_alternative<NetworkQuery::Interfaces>(n)) return s[12];
      if (std::holds_alternative<NetworkQuery::Connections>(n)) return s[13];
      return s[14];
    }
    case 7:
      switch (std::get<HardwareQuery>(q)) {
        case HardwareQuery::Cpu:
        case HardwareQuery::GpuInfo: return s[15];
        case HardwareQuery::Virtualization: return s[16];
        default: return s[18];
      }
    case 8: return s[18];
    default: return s[17];
  }
}

std::optional<HostQueryAnswer> QueryCache::get(const HostQueryKind& q) {
  auto it = entries_.find(q);
  if (it == entries_.end()) {
    ++misses_;
    return std::nullopt;
  }
  if (clock_() < it->second.expires_at) {
    ++hits_;
    return it->second.answer;
  }
  entries_.erase(it);
  ++misses_;
  ++expired_;
  return std::nullopt;
}

void QueryCache::insert(const HostQueryKind& q, HostQueryAnswer answer) {
  auto life = lifetime_of(q);
  if (life == 0ns) return;
  auto expires = clock_() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(life);
  auto it = entries_.find(q);
  if (it != entries_.end()) {
    it->second = Entry{std::move(answer), expires};
  } else {
    entries_.emplace(q, Entry{std::move(answer), expires});
  }
}

}  // namespace qnl_posture
