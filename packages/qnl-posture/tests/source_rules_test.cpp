// The hostinfo source on a recorded machine: the registry arm, the absent-record rules and the
// glob pattern check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_posture/provider.hpp"

namespace {

using namespace qnl_posture;
using proxy_utils::LogCapture;
using qnl_hostinfo::HostCollectorError;
using qnl_runtime::Task;
using ::testing::ElementsAre;
namespace pe = qnl_posture_evidence;

class SourceOnRecordedMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_posture=trace");
    LogCapture::clear();
    dir.reg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n\"UBR\"=dword:0000131a\n"
        "[HKEY_LOCAL_MACHINE\\SECURITY\\Policy]\n");
    dir.toml("[[faults]]\nkey = 'HKLM\\SECURITY\\Policy'\ncode = 5\n");
    auto m = dir.load();
    ASSERT_TRUE(m) << m.error();
    source = std::make_shared<HostInfoAdapter>(*m);
  }
  // The answer's data, or the error text through a provider with this one source.
  std::expected<HostData, std::string> ask(HostQueryKind q) {
    PostureProvider provider({source});
    auto r = rt.block_on(provider.query(std::move(q)));
    if (!r) return std::unexpected(r.error().message());
    return r->data;
  }

  qnl_runtime::Runtime rt{1};
  qnl_platform_testing::MachineDir dir;
  std::shared_ptr<HostInfoAdapter> source;
};

TEST_F(SourceOnRecordedMachine, RegistryQueries) {
  auto ubr = ask(SecurityQuery::RegistryQuery{RegistryHive::Hklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "UBR"});
  ASSERT_TRUE(ubr) << ubr.error();
  const auto& r = std::get<HostData::RegistryQuery>(*ubr).result;
  EXPECT_TRUE(r.exists);
  EXPECT_EQ(r.value, pe::RegistryValue(std::in_place_index<3>, 4890u));
  EXPECT_TRUE(LogCapture::lines().empty() || LogCapture::lines().back().find("WARN") == std::string::npos);

  LogCapture::clear();
  auto denied = ask(SecurityQuery::RegistryQuery{RegistryHive::Hklm, "SECURITY\\Policy", std::nullopt});
  ASSERT_TRUE(denied) << denied.error();  // a key that cannot be opened is no failed query
  const auto& d = std::get<HostData::RegistryQuery>(*denied).result;
  EXPECT_FALSE(d.exists);
  EXPECT_EQ(d.value, std::nullopt);
  EXPECT_EQ(d.key_path, "SECURITY\\Policy");
  std::vector<std::string> warnings;
  for (const auto& l : LogCapture::lines())
    if (l.starts_with("WARN")) warnings.push_back(l);
  EXPECT_THAT(warnings, ElementsAre("WARN qnl_posture::source: Registry query failed error=Platform error: "
                                    "RegOpenKeyExW failed for SECURITY\\Policy: error code 5 hive=Hklm "
                                    "key_path=SECURITY\\Policy"));
}

TEST_F(SourceOnRecordedMachine, AbsentRecords) {
  pe::host::OsInfo os;
  os.total_memory = std::nullopt;
  bool fail_os = false;
  source->wire_os_info([&os, &fail_os]() -> Task<std::expected<pe::host::OsInfo, HostCollectorError>> {
    if (fail_os) co_return std::unexpected(HostCollectorError::with_text(HostCollectorError::Kind::Platform, "wmi down"));
    co_return os;
  });
  source->wire_cpu([]() -> Task<std::expected<std::optional<pe::CpuInfo>, HostCollectorError>> { co_return std::nullopt; });
  source->wire_gpu(
      []() -> Task<std::expected<std::optional<pe::GpuInfoClaim>, HostCollectorError>> { co_return std::nullopt; });
  source->wire_hardware(
      []() -> Task<std::expected<std::optional<pe::HardwareInfo>, HostCollectorError>> { co_return std::nullopt; });

  EXPECT_EQ(std::get<HostData::Hostname>(*ask(SystemQuery::Hostname)).name, "unknown");
  EXPECT_EQ(std::get<HostData::TotalMemory>(*ask(SystemQuery::TotalMemory)).bytes, 0u);
  EXPECT_TRUE(std::holds_alternative<HostData::OsInfo>(*ask(SystemQuery::OsInfo)));
  struct Refused {
    HostQueryKind query;
    std::string text;
  } refused[] = {
      {HardwareQuery::Cpu, "all sources failed: hostinfo: query not supported: CPU info not available"},
      {HardwareQuery::GpuInfo, "all sources failed: hostinfo: query not supported: GPU info not available on this platform"},
      {HardwareQuery::System, "all sources failed: hostinfo: query not supported: Hardware info not available"},
      {HardwareQuery::Virtualization,
       "all sources failed: hostinfo: query not supported: Virtualization info not available"},
      {HardwareQuery::Tpm, "all sources failed: hostinfo: query not supported: Hardware(Tpm)"},
  };
  for (const auto& r : refused) EXPECT_EQ(ask(r.query).error(), r.text) << render(r.query);

  os.hostname = "";  // a present name is answered as it is, even empty
  os.total_memory = 17179869184u;
  os.virtualization = pe::VirtualizationInfo{};
  EXPECT_EQ(std::get<HostData::Hostname>(*ask(SystemQuery::Hostname)).name, "");
  EXPECT_EQ(std::get<HostData::TotalMemory>(*ask(SystemQuery::TotalMemory)).bytes, 17179869184u);
  EXPECT_TRUE(std::holds_alternative<HostData::Virtualization>(*ask(HardwareQuery::Virtualization)));
  fail_os = true;  // the default applies only to a successful collection
  EXPECT_EQ(ask(SystemQuery::Hostname).error(), "all sources failed: hostinfo: Platform error: wmi down");
}

TEST_F(SourceOnRecordedMachine, GlobPatternsAreCheckedBeforeCollecting) {
  auto file_info = [](std::string pattern) -> HostQueryKind {
    return SecurityQuery::FileInfo{FileTarget::Glob{std::move(pattern)}, {}, false, false};
  };
  EXPECT_EQ(ask(file_info("C:\\Users\\*\\a***.txt")).error(),
            "all sources failed: hostinfo: internal error: Invalid glob pattern 'C:\\Users\\*\\a***.txt': Pattern "
            "syntax error near position 14: wildcards are either regular `*` or recursive `**`");
  EXPECT_THAT(LogCapture::lines(),
              testing::Contains("DEBUG qnl_posture::source: Expanding glob pattern: C:\\Users\\*\\a***.txt"));
  auto none = ask(file_info("C:\\Users\\**\\*.t[x]t"));  // this machine has no files: no match
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(std::get<HostData::FileInfo>(*none).files.empty());
}

TEST(GlobPattern, SyntaxErrors) {
  struct Case {
    std::string pattern;
    std::optional<std::string> error;
  } cases[] = {
      {"**", std::nullopt},
      {"a/**/b", std::nullopt},
      {"a/**", std::nullopt},
      {"[]]", std::nullopt},
      {"[!a]x", std::nullopt},
      {"***", "Pattern syntax error near position 2: wildcards are either regular `*` or recursive `**`"},
      {"a**/b", "Pattern syntax error near position 0: recursive wildcards must form a single path component"},
      {"a/**b", "Pattern syntax error near position 4: recursive wildcards must form a single path component"},
      {"\xC3\xA9[a", "Pattern syntax error near position 1: invalid range pattern"},  // positions count characters
      {"[!]", "Pattern syntax error near position 0: invalid range pattern"},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_pattern_error(c.pattern), c.error) << c.pattern;
}

}  // namespace
