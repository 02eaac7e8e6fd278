#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <set>

#include "qnl_posture/provider.hpp"

using namespace qnl_posture;
using namespace std::chrono_literals;
using qnl_hostinfo::HostCollectorError;
using qnl_runtime::Task;

namespace {

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

// Answers every query it supports with the number of times it ran, or fails when told to.
class CountingSource final : public HostInfoSource {
 public:
  std::string source_name = "fake";
  std::set<std::size_t> refused_kinds;
  bool fail = false;
  int runs = 0;

  std::string name() const override { return source_name; }
  Task<bool> supports(HostQueryKind q) override { co_return !refused_kinds.contains(q.index()); }
  Task<QueryOutcome> execute(HostQueryKind q) override {
    ++runs;
    if (fail)
      co_return std::unexpected(
          HostQueryError::host_info(HostCollectorError::with_text(HostCollectorError::Kind::Platform, "x")));
    HostData data = HostData::Uptime{static_cast<std::uint64_t>(runs)};
    auto a = HostQueryAnswer::make(std::move(q), std::move(data), source_name);
    a.collected_at = runs;
    co_return a;
  }
  std::vector<std::string> categories() const override { return {"System"}; }
};

struct Fixture {
  qnl_runtime::Runtime rt{1};
  FakeClock clock;
  std::shared_ptr<CountingSource> source = std::make_shared<CountingSource>();
  PostureProvider provider{{source}, [this] { return clock.now; }};

  QueryOutcome ask(HostQueryKind q) { return rt.block_on(provider.query(std::move(q))); }
};

TEST(PostureProvider, CachedUntilTheLifetimeEnds) {
  Fixture f;
  auto first = f.ask(SystemQuery::OsInfo);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->cached);
  f.clock.now += 299s;
  auto second = f.ask(SystemQuery::OsInfo);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->cached);
  EXPECT_EQ(second->collected_at, first->collected_at);
  EXPECT_EQ(f.source->runs, 1);
  f.clock.now += 1s;  // exactly 300 s: a miss
  auto third = f.ask(SystemQuery::OsInfo);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->cached);
  EXPECT_EQ(f.source->runs, 2);
}

TEST(PostureProvider, NeverStoredQueriesRunEveryTime) {
  using S = SecurityQuery;
  const HostQueryKind queries[] = {S::FileContents{"/etc/hosts", 10, ContentOffset::Head},
                                   S::RegistryQuery{RegistryHive::Hklm, "SOFTWARE", std::nullopt},
                                   S::ConfQuery{"/etc/a.toml", "k", std::nullopt, ConfOp::Get},
                                   S::FileInfo{FileTarget::Glob{"/etc/*"}, {}, false, false}};
  for (const auto& q : queries) {
    Fixture f;
    ASSERT_TRUE(f.ask(q));
    auto again = f.ask(q);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->cached);
    EXPECT_EQ(f.source->runs, 2) << render(q);
  }
}

TEST(PostureProvider, FailuresAreNotCached) {
  Fixture f;
  f.source->fail = true;
  auto failed = f.ask(HardwareQuery::Cpu);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), HostQueryError::Kind::AllSourcesFailed);
  // The collector's failure is handed on with its own text.
  EXPECT_EQ(failed.error().message(), "all sources failed: fake: Platform error: x");
  f.source->fail = false;
  auto ok = f.ask(HardwareQuery::Cpu);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->cached);
  EXPECT_EQ(f.source->runs, 2);
}

TEST(PostureProvider, SourcesInOrder) {
  qnl_runtime::Runtime rt{1};
  auto a = std::make_shared<CountingSource>();
  auto b = std::make_shared<CountingSource>();
  a->source_name = "a";
  b->source_name = "b";
  a->fail = b->fail = true;
  PostureProvider provider({a, b});
  auto both = rt.block_on(provider.query(SystemQuery::Uptime));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "all sources failed: a: Platform error: x, b: Platform error: x");
  b->fail = false;
  auto second = rt.block_on(provider.query(SystemQuery::Uptime));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->source, "b");
  a->refused_kinds = b->refused_kinds = {1};
  auto none = rt.block_on(provider.query(SystemQuery::TotalMemory));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no data source available for query: System(TotalMemory)");
}

TEST(PostureProvider, BatchKeepsSlots) {
  qnl_runtime::Runtime rt{1};
  auto hostinfo = std::make_shared<HostInfoAdapter>(qnl_platform::linux_host());
  hostinfo->route(route_of(SystemQuery::Uptime), [](HostQueryKind) -> Task<std::expected<HostData, HostCollectorError>> {
    co_return HostData(HostData::Uptime{7});
  });
  PostureProvider provider({hostinfo});
  std::vector<HostQueryKind> batch{SystemQuery::Uptime, ApplicationQuery::Installed{std::nullopt, 5},
                                   SecurityQuery::InstalledServices{}};
  auto out = rt.block_on(provider.query_batch(std::move(batch)));
  ASSERT_EQ(out.size(), 3u);
  ASSERT_TRUE(out[0]);
  EXPECT_EQ(std::get<HostData::Uptime>(out[0]->data).secs, 7u);
  ASSERT_FALSE(out[1]);
  EXPECT_EQ(out[1].error().message(),
            "no data source available for query: Applications(Installed { filter: None, limit: Some(5) })");
  ASSERT_TRUE(out[2]);
  EXPECT_TRUE(std::holds_alternative<HostData::InstalledServices>(out[2]->data));
}

// A source whose answers wait until every query of the batch has started: only a batch that runs
// its queries at once completes.
class BarrierSource final : public HostInfoSource {
 public:
  explicit BarrierSource(std::size_t expected) : expected_(expected) {}
  std::string name() const override { return "barrier"; }
  Task<bool> supports(HostQueryKind) override { co_return true; }
  Task<QueryOutcome> execute(HostQueryKind q) override {
    ++started_;
    auto ex = co_await qnl_runtime::asio::this_coro::executor;
    qnl_runtime::asio::steady_timer t(ex);
    for (int i = 0; i < 200 && started_ < expected_; ++i) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(qnl_runtime::asio::use_awaitable);
    }
    if (started_ < expected_) co_return std::unexpected(HostQueryError::with_text(HostQueryError::Kind::Internal, "ran alone"));
    HostData data = HostData::Uptime{started_};
    co_return HostQueryAnswer::make(std::move(q), std::move(data), "barrier");
  }
  std::vector<std::string> categories() const override { return {}; }

 private:
  std::size_t expected_;
  std::size_t started_ = 0;
};

TEST(PostureProvider, BatchRunsTogether) {
  qnl_runtime::Runtime rt{1};
  PostureProvider provider({std::make_shared<BarrierSource>(3)});
  // Two equal queries are not merged: both reach the source.
  std::vector<HostQueryKind> batch{SystemQuery::Uptime, HardwareQuery::Cpu, SystemQuery::Uptime};
  auto out = rt.block_on(provider.query_batch(std::move(batch)));
  ASSERT_EQ(out.size(), 3u);
  for (const auto& o : out) ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(render(out[1]->query), "Hardware(Cpu)");
  EXPECT_TRUE(rt.block_on(provider.query_batch({})).empty());
}

TEST(HostInfoAdapter, LinuxHostWithoutCollectors) {
  qnl_runtime::Runtime rt{1};
  auto hostinfo = std::make_shared<HostInfoAdapter>(qnl_platform::linux_host());
  auto failing = [](HostQueryKind) -> Task<std::expected<HostData, HostCollectorError>> {
    co_return std::unexpected(HostCollectorError::with_text(HostCollectorError::Kind::InvalidData, "no interfaces"));
  };
  hostinfo->route(route_of(NetworkQuery::Interfaces{}), failing);
  // A Windows-only query stays refused on the Linux host even with a collector wired.
  hostinfo->route(route_of(HardwareQuery::Cpu), failing);
  PostureProvider provider({hostinfo});
  auto text = [&](HostQueryKind q) {
    auto r = rt.block_on(provider.query(std::move(q)));
    return r ? std::string("answer from ") + r->source : r.error().message();
  };
  EXPECT_EQ(text(HardwareQuery::Tpm), "all sources failed: hostinfo: query not supported: Hardware(Tpm)");
  // The OS identity is a fact every host has: answered on Linux too; virtualization stays Windows-only.
  EXPECT_EQ(text(SystemQuery::OsInfo), "answer from hostinfo");
  EXPECT_EQ(text(HardwareQuery::Virtualization),
            "all sources failed: hostinfo: query not supported: Hardware(Virtualization)");
  EXPECT_EQ(text(SecurityQuery::RegistryQuery{RegistryHive::Hklm, "SOFTWARE\\Microsoft", std::nullopt}),
            R"(all sources failed: hostinfo: query not supported: Security(RegistryQuery { hive: Hklm, key_path: "SOFTWARE\\Microsoft", value_name: None }))");
  EXPECT_EQ(text(SqlQuery{"select 1"}), R"(no data source available for query: Sql("select 1"))");
  EXPECT_EQ(text(SecurityQuery::ApplicationNotarization{}), "answer from hostinfo");
  // A wired collector that fails: its own text after the source's name.
  EXPECT_EQ(text(NetworkQuery::Interfaces{}), "all sources failed: hostinfo: Invalid data: no interfaces");
  EXPECT_EQ(text(HardwareQuery::Cpu), "all sources failed: hostinfo: query not supported: Hardware(Cpu)");
  auto caps = provider.capabilities();
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0].name, "hostinfo");
  EXPECT_EQ(caps[0].supported_categories,
            (std::vector<std::string>{"Self", "System", "Processes", "Security", "Boot", "Network", "Hardware", "Users"}));
}

TEST(HostInfoAdapter, WindowsOnlyQueries) {
  using S = SecurityQuery;
  struct Row {
    HostQueryKind query;
    bool windows_only;
  };
  const Row rows[] = {
      {SelfInfoQuery::UserContext, true},
      {SelfInfoQuery::Ancestry, false},
      {SystemQuery::OsInfo, false},
      {ProcessQuery::SecurityContext{1}, true},
      {ProcessQuery::ByPid{1, true}, false},
      {BootQuery::SecureBoot, true},
      {HardwareQuery::Cpu, true},
      {UsersQuery::LoggedIn{}, true},
      {NetworkQuery::Interfaces{}, false},
      {S::Firewall{}, true},
      {S::FileContents{"/etc/hosts", 1, ContentOffset::Head}, false},
      {S::ConfQuery{"/etc/a", "k", std::nullopt, ConfOp::Get}, false},
      {S::EnvironmentVariables{EnvScope(std::in_place_index<2>, qnl_posture_evidence::EnvScopeProcess{1})}, false},
      {S::EnvironmentVariables{EnvScope(std::in_place_index<0>)}, true},
  };
  for (const auto& r : rows) EXPECT_EQ(needs_windows_interface(r.query), r.windows_only) << render(r.query);
}

}  // namespace
