// The machine's readers as the hostinfo source awaits them: on the blocking pool, with a lost
// task reported by its prefix, and wired to Hardware Cpu and System and System Uptime.

#include <gtest/gtest.h>

#include <stdexcept>

#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_posture/machine_collectors.hpp"
#include "qnl_posture/provider.hpp"

namespace {

using namespace qnl_posture;
using qnl_hostinfo::HostCollectorError;
namespace pe = qnl_posture_evidence;

TEST(MachineCollectors, LostBlockingTaskBecomesAPlatformError) {
  qnl_runtime::Runtime rt{1};
  std::function<std::expected<int, HostCollectorError>()> throws = []() -> std::expected<int, HostCollectorError> {
    throw std::runtime_error("boom");
  };
  auto lost = rt.block_on(run_blocking_reader<int>("Blocking task panicked: ", std::move(throws)));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "Platform error: Blocking task panicked: task panicked with message \"boom\"");
  // A reader's own failure passes through unchanged.
  std::function<std::expected<int, HostCollectorError>()> fails = []() -> std::expected<int, HostCollectorError> {
    return std::unexpected(HostCollectorError::with_text(HostCollectorError::Kind::InvalidData, "bad"));
  };
  EXPECT_EQ(rt.block_on(run_blocking_reader<int>("GPU detection task panicked: ", std::move(fails))).error().message(),
            "Invalid data: bad");
}

TEST(MachineCollectors, WiredIntoTheSource) {
  qnl_platform_testing::MachineDir dir;
  dir.toml("[system]\ntick_count = 86400999\n");
  dir.write("wmi.toml", R"(
[[query]]
namespace = 'ROOT\CIMV2'
wql = 'SELECT Name,NumberOfCores,NumberOfLogicalProcessors FROM Win32_Processor '
[[query.rows]]
Name = { cim = "string", value = " Xeon " }
NumberOfCores = { cim = "uint32", value = 4 }
NumberOfLogicalProcessors = { cim = "uint32", value = 8 }

[[query]]
namespace = 'ROOT\CIMV2'
wql = 'SELECT PartOfDomain,Domain,Manufacturer,Model FROM Win32_ComputerSystem '
)");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  qnl_runtime::Runtime rt{1};
  PostureProvider provider({std::make_shared<HostInfoAdapter>(*m)});
  auto cpu = rt.block_on(provider.query(HardwareQuery::Cpu));
  ASSERT_TRUE(cpu) << cpu.error().message();
  const auto& info = std::get<HostData::Cpu>(cpu->data).info;
  EXPECT_EQ(info.model_name, "Xeon");
  EXPECT_EQ(info.physical_cores, 4u);
  EXPECT_EQ(info.logical_cores, 8u);

  auto uptime = rt.block_on(provider.query(SystemQuery::Uptime));
  ASSERT_TRUE(uptime) << uptime.error().message();
  EXPECT_EQ(std::get<HostData::Uptime>(uptime->data).secs, 86400u);  // truncated

  auto hw = rt.block_on(provider.query(HardwareQuery::System));
  ASSERT_FALSE(hw);
  EXPECT_EQ(hw.error().message(), "all sources failed: hostinfo: Platform error: No Win32_ComputerSystem results");
}

}  // namespace
