// The BitLocker findings of the running boot's log on recorded machines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/bitlocker_boot_log.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;

std::string sample(const std::string& name) {
  std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/tests/fixtures/wbcl/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<qnl_platform::Machine> machine_with(const std::string& log) {
  static std::vector<std::unique_ptr<MachineDir>> dirs;  // kept for the test process
  dirs.push_back(std::make_unique<MachineDir>());
  auto& d = *dirs.back();
  d.toml("[system]\nwindows_dir = 'C:\\Windows'\n");
  if (!log.empty()) d.write("fs/C/Windows/Logs/MeasuredBoot/0000000001-0000000000.log", log);
  else d.write("fs/C/Windows/Logs/MeasuredBoot/notes.txt", "x");
  return *d.load();
}

TEST(BitLockerBootLog, UnlockEventAndPcrEntries) {
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  auto m = machine_with(sample("sha1-sha256.log"));
  EXPECT_EQ(scan_bitlocker_unlock_event(*m), true);
  auto entries = read_wbcl_pcr_entries(*m);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(*entries, (std::vector<PcrBankEntry>{{"sha256", 7}, {"sha256", 11}}));
  EXPECT_THAT(LogCapture::lines("windows_bitlocker"),
              testing::Contains("DEBUG qnl_hostinfo::provider::windows_bitlocker: Found BitLocker unlock event (EV_IPL "
                                "on PCR 11)"));
}

TEST(BitLockerBootLog, Failures) {
  auto sha1 = machine_with(sample("sha1-only.log"));
  EXPECT_EQ(read_wbcl_pcr_entries(*sha1).error().text(),
            "WBCL PCR replay failed: Missing digest for algorithm Sha256 at PCR 0");
  auto none = machine_with("");
  EXPECT_EQ(scan_bitlocker_unlock_event(*none).error().text(), "WBCL streaming failed: No WBCL files found");
  MachineDir bare;
  auto no_windows = *bare.load();
  EXPECT_EQ(scan_bitlocker_unlock_event(*no_windows).error().text(), "Failed to get Windows directory");
  EXPECT_EQ(read_wbcl_pcr_entries(*no_windows).error().text(), "WBCL path unavailable: Failed to get Windows directory");
  auto bad = machine_with(sample("hostile/unknown-algorithm-before-spec-id.log"));
  EXPECT_EQ(scan_bitlocker_unlock_event(*bad).error().text(),
            "WBCL record parse error: Unsupported: Unknown digest algorithm before SpecID: 0x0014");
}

}  // namespace
