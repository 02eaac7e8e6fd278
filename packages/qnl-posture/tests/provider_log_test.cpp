// The provider's log events: cache hit, miss and store at trace, a failing source at warn.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture/provider.hpp"

using namespace qnl_posture;
using proxy_utils::LogCapture;
using qnl_hostinfo::HostCollectorError;
using qnl_runtime::Task;

namespace {

// Answers when `fail` is false, fails with a collector error otherwise.
class Source final : public HostInfoSource {
 public:
  explicit Source(std::string n, bool f) : source_name(std::move(n)), fail(f) {}
  std::string source_name;
  bool fail;
  std::string name() const override { return source_name; }
  Task<bool> supports(HostQueryKind) override { co_return true; }
  Task<QueryOutcome> execute(HostQueryKind q) override {
    if (fail)
      co_return std::unexpected(
          HostQueryError::host_info(HostCollectorError::with_text(HostCollectorError::Kind::Platform, "no wmi")));
    HostData data = HostData::Uptime{7};
    co_return HostQueryAnswer::make(std::move(q), std::move(data), source_name);
  }
  std::vector<std::string> categories() const override { return {"System"}; }
};

std::vector<std::string> lines_of(std::string_view target) {
  std::vector<std::string> out;
  for (auto& l : LogCapture::lines())
    if (l.find(" " + std::string(target) + ":") != std::string::npos) out.push_back(l);
  return out;
}

TEST(PostureProviderLog, MissStoreHitAndFailingSource) {
  LogCapture::install("qnl_posture=trace");
  LogCapture::clear();
  qnl_runtime::Runtime rt{1};
  std::vector<std::shared_ptr<HostInfoSource>> sources{std::make_shared<Source>("broken", true),
                                                       std::make_shared<Source>("good", false)};
  PostureProvider provider{std::move(sources)};
  ASSERT_TRUE(rt.block_on(provider.query(SystemQuery::OsInfo)));
  ASSERT_TRUE(rt.block_on(provider.query(SystemQuery::OsInfo)));
  EXPECT_THAT(lines_of("qnl_posture::provider"),
              ::testing::ElementsAre(
                  "TRACE qnl_posture::provider: Cache miss, executing query query=System(OsInfo)",
                  "WARN qnl_posture::provider: Source failed to execute query source=broken error=hostinfo error: Platform error: no wmi",
                  "TRACE qnl_posture::provider: Query executed and cached query=System(OsInfo) source=good",
                  "TRACE qnl_posture::provider: Cache hit query=System(OsInfo)"));
}

TEST(PostureProviderLog, InstalledServicesAnsweredWithoutCollecting) {
  LogCapture::install("qnl_posture=trace");
  LogCapture::clear();
  qnl_runtime::Runtime rt{1};
  HostInfoAdapter source(qnl_platform::linux_host());
  HostQueryKind q = SecurityQuery::InstalledServices{};
  ASSERT_TRUE(rt.block_on(source.execute(std::move(q))));
  EXPECT_THAT(LogCapture::lines(),
              ::testing::ElementsAre(
                  "DEBUG qnl_posture::source: Installed services enumeration not supported on this platform"));
}

}  // namespace
