#include <gtest/gtest.h>

#include "qnl_posture/query_cache.hpp"

using namespace qnl_posture;
using namespace std::chrono_literals;

namespace {

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  QueryCache::Clock fn() {
    return [this] { return now; };
  }
};

HostQueryAnswer answer(const HostQueryKind& q, std::string host, std::int64_t ms) {
  auto a = HostQueryAnswer::make(q, HostData(HostData::Hostname{std::move(host)}), "hostinfo");
  a.collected_at = ms;
  return a;
}

TEST(QueryCache, LifetimeTable) {
  using S = SecurityQuery;
  struct Row {
    HostQueryKind query;
    std::chrono::seconds life;
  };
  const Row rows[] = {
      {SelfInfoQuery::Process, 5s},
      {SelfInfoQuery::UserContext, 5s},
      {SelfInfoQuery::Ancestry, 60s},
      {SystemQuery::OsInfo, 300s},
      {SystemQuery::Hostname, 300s},
      {SystemQuery::Uptime, 60s},
      {SystemQuery::TotalMemory, 60s},
      {ProcessQuery::ByPid{1, false}, 5s},
      {ProcessQuery::SecurityContext{1}, 5s},
      {ProcessQuery::All{}, 2s},
      {ProcessQuery::ByNames{}, 2s},
      {ApplicationQuery::ByName{"x"}, 300s},
      {BootQuery::SecureBoot, 600s},
      {BootQuery::PcrSnapshot, 60s},
      {S::VolumeEncryption{}, 300s},
      {S::SecurityModules{}, 300s},
      {S::SystemSecurity{}, 300s},
      {S::EnvironmentVariables{}, 60s},
      {S::FileInfo{FileTarget::Path{"/etc/hosts"}, {}, false, false}, 60s},
      {S::FileInfo{FileTarget::Glob{"/etc/*"}, {}, false, false}, 0s},
      {S::FileContents{"/etc/hosts", 10, ContentOffset::Head}, 0s},
      {S::FileInfoAndContents{FileTarget::Path{"/etc/hosts"}, {}, false, false, 10, ContentOffset::Head}, 0s},
      {S::RegistryQuery{}, 0s},
      {S::ConfQuery{"/etc/a.toml", "k", std::nullopt, ConfOp::Get}, 0s},
      {S::Firewall{}, 300s},
      {S::Antivirus{}, 300s},
      {S::InstalledServices{}, 300s},
      {S::ApplicationNotarization{}, 300s},
      {NetworkQuery::Interfaces{}, 30s},
      {NetworkQuery::Connections{}, 5s},
      {NetworkQuery::ProcessConnections{1}, 5s},
      {HardwareQuery::Cpu, 600s},
      {HardwareQuery::GpuInfo, 600s},
      {HardwareQuery::Virtualization, 600s},
      {HardwareQuery::System, 60s},
      {HardwareQuery::Tpm, 60s},
      {UsersQuery::LoggedIn{}, 60s},
      {SqlQuery{"select 1"}, 0s},
  };
  QueryCache cache(CacheLifetimes::provider_defaults());
  for (const auto& r : rows) EXPECT_EQ(cache.lifetime_of(r.query), r.life) << render(r.query);
  // The fixed lifetimes do not come from the slots: all-zero slots keep them.
  QueryCache zero(CacheLifetimes{});
  EXPECT_EQ(zero.lifetime_of(S::Firewall{}), 300s);
  EXPECT_EQ(zero.lifetime_of(S::EnvironmentVariables{}), 60s);
  EXPECT_EQ(zero.lifetime_of(SystemQuery::OsInfo), 0s);
}

TEST(QueryCache, ExpiresAtExactlyItsLifetime) {
  FakeClock clock;
  QueryCache cache(CacheLifetimes::provider_defaults(), clock.fn());
  HostQueryKind os = SystemQuery::OsInfo;
  EXPECT_FALSE(cache.get(os));  // empty cache: a miss
  cache.insert(os, answer(os, "first", 111));
  clock.now += 299s + 999ms;
  auto hit = cache.get(SystemQuery::OsInfo);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collected_at, 111);
  EXPECT_FALSE(hit->cached);  // as stored; the provider marks the copy it hands out
  EXPECT_EQ(std::get<HostData::Hostname>(hit->data).name, "first");
  clock.now += 1ms;  // exactly 300 s after the store
  EXPECT_FALSE(cache.get(os));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.misses(), 2u);
  EXPECT_EQ(cache.expired(), 1u);
}

TEST(QueryCache, StoreRules) {
  FakeClock clock;
  QueryCache cache(CacheLifetimes::provider_defaults(), clock.fn());
  using S = SecurityQuery;
  const HostQueryKind never[] = {S::FileContents{"/etc/hosts", 10, ContentOffset::Head},
                                 S::RegistryQuery{RegistryHive::Hklm, "SOFTWARE", std::nullopt},
                                 S::ConfQuery{"/etc/a.toml", "k", ConfFormat::Toml, ConfOp::Get},
                                 S::FileInfo{FileTarget::Glob{"/etc/*"}, {}, false, false}, SqlQuery{"select 1"}};
  for (const auto& q : never) {
    cache.insert(q, answer(q, "x", 1));
    EXPECT_FALSE(cache.get(q)) << render(q);
  }
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.misses(), 5u);

  // A second store of one query replaces the answer and its expiry; paths compare by component.
  HostQueryKind path_a = S::FileInfo{FileTarget::Path{"C:/Windows//System32/"}, {}, false, false};
  HostQueryKind path_b = S::FileInfo{FileTarget::Path{"C:\\Windows\\System32"}, {}, false, false};
  cache.insert(path_a, answer(path_a, "old", 1));
  clock.now += 50s;
  cache.insert(path_b, answer(path_b, "new", 2));
  EXPECT_EQ(cache.size(), 1u);
  clock.now += 59s;
  auto hit = cache.get(path_a);
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<HostData::Hostname>(hit->data).name, "new");
  // Other queries' entries are untouched by a lookup.
  HostQueryKind cpu = HardwareQuery::Cpu;
  cache.insert(cpu, answer(cpu, "cpu", 3));
  clock.now += 1s;
  EXPECT_FALSE(cache.get(path_b));
  EXPECT_TRUE(cache.get(cpu));
}

TEST(HostQueryAnswer, CollectedAtInMilliseconds) {
  auto t = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'999'999'999LL));
  auto a = HostQueryAnswer::make(HardwareQuery::Cpu, HostData(HostData::Uptime{7}), "hostinfo", t);
  EXPECT_EQ(a.collected_at, 1'700'000'000'999LL);
  EXPECT_EQ(a.source, "hostinfo");
  EXPECT_FALSE(a.cached);
  EXPECT_EQ(render(a.query), "Hardware(Cpu)");
}

}  // namespace
