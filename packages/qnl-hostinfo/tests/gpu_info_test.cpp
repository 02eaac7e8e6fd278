// The graphics adapters: PNP ids, driver dates, the join of a controller row with its signed
// driver, DXGI adapter and NVIDIA device, the DXGI and NVML probes against recorded machines.

#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/collector_support.hpp"
#include "qnl_hostinfo/nvml_probe.hpp"
#include "qnl_hostinfo/windows_gpu_info.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;

constexpr std::string_view kRtx = R"(PCI\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1\4&1)";

TEST(GpuTexts, PnpDeviceIds) {
  using O = std::optional<std::uint32_t>;
  struct Case {
    std::string_view id;
    PnpDeviceIds want;
  } cases[] = {
      {kRtx, {0x10DE, 0x2684, 0x10DE, 0x16F1, 0xA1}},
      {R"(PCI\VEN_10DE&DEV_2484&SUBSYS_146B10DE&REV_A1\4&2)", {0x10DE, 0x2484, 0x10DE, 0x146B, 0xA1}},
      {R"(PCI\ven_10de&DEV_+2684\x)", {O{}, 0x2684, O{}, O{}, O{}}},  // prefixes by exact case; '+' allowed
      {R"(PCI\VEN_XYZ&DEV_1&VEN_8086\x)", {0x8086, 0x1, O{}, O{}, O{}}},  // a later piece overwrites
      {R"(PCI\VEN_8086&VEN_ZZ\x)", {O{}, O{}, O{}, O{}, O{}}},            // ... also with nothing
      {R"(PCI\SUBSYS_&SUBSYS_123456789)", {}},                            // too short / too large
      {R"(ROOT\BASICDISPLAY\0000)", {}},
      {"PCIVEN_10DE", {}},  // no backslash
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pnp_device_ids(c.id), c.want) << c.id;

  EXPECT_EQ(driver_date_to_iso("20230915000000.000000-000"), "2023-09-15");
  EXPECT_EQ(driver_date_to_iso("20240115"), "2024-01-15");
  EXPECT_EQ(driver_date_to_iso("2024011"), std::nullopt);
  EXPECT_EQ(driver_date_to_iso("2024O115"), std::nullopt);

  EXPECT_EQ(mac_bytes_to_hex(std::vector<std::uint8_t>{0x0A, 0xFF, 0x00}), (std::vector<std::string>{"0a", "ff", "00"}));
  EXPECT_TRUE(mac_bytes_to_hex({}).empty());
  EXPECT_EQ(numbers_to_decimal_texts({0, 18446744073709551615ull}),
            (std::vector<std::string>{"0", "18446744073709551615"}));
  EXPECT_EQ(pair_with_lowercase({"SLEEP", "Ärger"}),
            (std::vector<std::pair<std::string, std::string>>{{"SLEEP", "sleep"}, {"Ärger", "ärger"}}));
}

Win32_VideoController row(std::optional<std::string> pnp, std::optional<std::uint32_t> ram = std::nullopt) {
  Win32_VideoController r;
  r.Name = "card";
  r.PNPDeviceID = std::move(pnp);
  r.AdapterRAM = ram;
  return r;
}

DxgiAdapterInfo adapter(std::uint32_t vendor, std::uint32_t device, std::uint64_t memory, bool software = false,
                        std::uint64_t luid = 7) {
  DxgiAdapterInfo a;
  a.description = "adapter";
  a.vendor_id = vendor;
  a.device_id = device;
  a.dedicated_video_memory = memory;
  a.is_software = software;
  a.adapter_luid = luid;
  return a;
}

TEST(GpuEntries, MemorySourceAndIntegration) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  struct Case {
    std::string what;
    std::vector<DxgiAdapterInfo> dxgi;
    std::optional<std::uint32_t> ram;
    std::optional<std::uint64_t> vram;
    std::optional<VramSource> source;
    std::optional<bool> integrated;
    bool hardware;
  } cases[] = {
      {"DXGI above 4 GiB wins", {adapter(0x10DE, 0x2684, 24 * kGiB)}, 0xFFF00000u, 24 * kGiB, VramSource::Dxgi, false, true},
      {"DXGI 0 with AdapterRAM", {adapter(0x10DE, 0x2684, 0)}, 1u << 30, kGiB, VramSource::Wmi, true, true},
      {"DXGI 0, AdapterRAM 0", {adapter(0x10DE, 0x2684, 0)}, 0u, std::nullopt, std::nullopt, true, true},
      {"no DXGI, no AdapterRAM", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"no DXGI, largest AdapterRAM", {}, 0xFFFFFFFFu, 0xFFFFFFFFull, VramSource::Wmi, false, false},
      {"software adapter matched", {adapter(0x10DE, 0x2684, kGiB, true)}, std::nullopt, kGiB, VramSource::Dxgi, false, false},
  };
  for (const auto& c : cases) {
    auto tables = make_gpu_join_tables(c.dxgi, {}, {});
    auto e = build_gpu_entry(row(std::string(kRtx), c.ram), tables);
    EXPECT_EQ(e.vram_bytes, c.vram) << c.what;
    EXPECT_EQ(e.vram_source, c.source) << c.what;
    EXPECT_EQ(e.is_integrated, c.integrated) << c.what;
    EXPECT_EQ(e.is_hardware, c.hardware) << c.what;
    EXPECT_EQ(e.adapter_luid.has_value(), !c.dxgi.empty()) << c.what;
  }
}

TEST(GpuEntries, JoinsSigningDxgiAndNvml) {
  NvmlDeviceInfo n1, n2;
  n1.vendor_id = n2.vendor_id = 0x10DE;
  n1.device_id = n2.device_id = 0x2684;
  n1.uuid = "GPU-1";
  n2.uuid = "GPU-2";
  n1.ecc_enabled = false;
  n1.driver_version = "551.23";
  Win32_PnPSignedDriver s1, s2;
  s1.DeviceID = s2.DeviceID = std::string(kRtx);
  s1.Signer = "first";
  s2.Signer = "second";
  s2.IsSigned = true;
  auto tables = make_gpu_join_tables({adapter(0x10DE, 0x2684, 1, false, 1), adapter(0x10DE, 0x2684, 2, false, 2)},
                                     {n1, n2}, {s1, s2});
  // Two identical cards both take the first adapter and device; the later signing row wins; the
  // PNP id matches trimmed and upper-cased.
  for (int i = 0; i < 2; ++i) {
    auto e = build_gpu_entry(row(" pci\\ven_10de&dev_2684&subsys_16f110de&rev_a1\\4&1  "), tables);
    auto exact = build_gpu_entry(row(std::string(kRtx)), tables);
    EXPECT_EQ(e.driver_signer, "second");
    EXPECT_EQ(e.driver_is_signed, true);
    EXPECT_FALSE(e.vendor_id);  // lower-case prefixes give no ids
    EXPECT_EQ(exact.adapter_luid, 1u);
    EXPECT_EQ(exact.vram_bytes, 1u);
    EXPECT_EQ(exact.nvml_uuid, "GPU-1");
    EXPECT_EQ(exact.nvml_ecc_enabled, false);
    EXPECT_EQ(exact.nvml_driver_version, "551.23");
  }
  // A row without ids is not looked up and not seen; its signing still is.
  Win32_PnPSignedDriver basic;
  basic.DeviceID = R"(ROOT\BASICDISPLAY\0000)";
  basic.Signer = "Microsoft Windows";
  auto t2 = make_gpu_join_tables({adapter(0, 0, 5)}, {}, {basic});
  auto e = build_gpu_entry(row(R"(ROOT\BASICDISPLAY\0000)"), t2);
  EXPECT_TRUE(t2.seen.empty());
  EXPECT_FALSE(e.adapter_luid);
  EXPECT_EQ(e.driver_signer, "Microsoft Windows");
}

class GpuMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  qnl_platform::Machine& load(const std::string& gpu, const std::string& wmi = "") {
    if (!gpu.empty()) dir.write("gpu.toml", gpu);
    dir.write("wmi.toml", wmi);
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    machine = *m;
    return *machine;
  }
  std::vector<std::string> lines(std::string_view level) {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::lines())
      if (l.starts_with(level)) out.push_back(l);
    return out;
  }
  MachineDir dir;
  std::shared_ptr<qnl_platform::Machine> machine;
};

constexpr std::string_view kControllers = R"(
[[namespace]]
name = 'ROOT\CIMV2'
[[query]]
namespace = 'ROOT\CIMV2'
wql = 'SELECT Name,AdapterRAM,PNPDeviceID,DriverVersion,DriverDate,Status FROM Win32_VideoController '
[[query.rows]]
Name = { cim = "string", value = "NVIDIA GeForce RTX 4090" }
AdapterRAM = { cim = "uint32", value = -1048576 }
PNPDeviceID = { cim = "string", value = 'PCI\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1\4&1' }
DriverVersion = { cim = "string" }
DriverDate = { cim = "datetime", value = "20240915000000.000000-000" }
Status = { cim = "string" }
)";

constexpr std::string_view kAdapters = R"(
[dxgi]
[[dxgi.adapter]]
description = "NVIDIA GeForce RTX 4090"
vendor_id = 0x10DE
device_id = 0x2684
dedicated_video_memory = 25757220864
luid_low = 2
luid_high = 1
[[dxgi.adapter]]
desc_hresult = 0x887A0001
[[dxgi.adapter]]
description = "Microsoft Basic Render Driver"
vendor_id = 0x1414
device_id = 0x008C
flags = 2
[[dxgi.adapter]]
description = "Unmatched hardware"
vendor_id = 0x1002
device_id = 0x73BF
dedicated_video_memory = 1024
)";

TEST_F(GpuMachines, CollectionJoinsTheSources) {
  auto& m = load(std::string(kAdapters), std::string(kControllers));
  auto info = collect_windows_gpu_info(m);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(*info);
  const auto& gpus = (*info)->gpus;
  ASSERT_EQ(gpus.size(), 2u);  // the controller, then the software adapter no row named
  EXPECT_EQ(gpus[0].vendor_id, 0x10DEu);
  EXPECT_EQ(gpus[0].subsys_vendor_id, 0x10DEu);
  EXPECT_EQ(gpus[0].subsys_device_id, 0x16F1u);
  EXPECT_EQ(gpus[0].revision, 0xA1u);
  EXPECT_EQ(gpus[0].vram_bytes, 25757220864u);
  EXPECT_EQ(gpus[0].vram_source, VramSource::Dxgi);
  EXPECT_EQ(gpus[0].adapter_luid, 0x100000002u);
  EXPECT_EQ(gpus[0].driver_date, "2024-09-15");
  EXPECT_FALSE(gpus[0].nvml_uuid);
  EXPECT_FALSE(gpus[0].driver_signer);  // the signed-driver query is not recorded
  EXPECT_EQ(gpus[1].name, "Microsoft Basic Render Driver");
  EXPECT_EQ(gpus[1].vram_bytes, 0u);
  EXPECT_EQ(gpus[1].is_integrated, false);
  EXPECT_FALSE(gpus[1].is_hardware);

  auto warns = lines("WARN");
  ASSERT_EQ(warns.size(), 3u);
  EXPECT_NE(warns[0].find("Win32_PnPSignedDriver query failed, driver signing info will be unavailable"), std::string::npos);
  EXPECT_NE(warns[1].find("DXGI GetDesc1 failed, skipping adapter"), std::string::npos);
  EXPECT_NE(warns[1].find("index=1"), std::string::npos);
  EXPECT_NE(warns[2].find("NVML: init failed unexpectedly"), std::string::npos);

  auto claim = to_gpu_claim(**info);
  ASSERT_EQ(claim.gpus.size(), 2u);
  EXPECT_EQ(claim.gpus[0].vendor_id, 0x10DEu);
  EXPECT_EQ(claim.gpus[0].driver_date, "2024-09-15");
}

TEST_F(GpuMachines, FailuresOfTheSources) {
  // WMI missing fails the collection; no controller and no software adapter is no information.
  auto& bare = load("");
  auto failed = collect_windows_gpu_info(bare);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("Failed to connect to WMI: ")) << failed.error();

  auto& empty = load("[dxgi]\nfactory_hresult = 0x80004005\n", R"(
[[query]]
namespace = 'ROOT\CIMV2'
wql = 'SELECT Name,AdapterRAM,PNPDeviceID,DriverVersion,DriverDate,Status FROM Win32_VideoController '
)");
  LogCapture::clear();
  auto none = collect_windows_gpu_info(empty);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(lines("DEBUG").size(), 1u);
  EXPECT_NE(lines("DEBUG")[0].find("Win32_VideoController returned no results"), std::string::npos);
  EXPECT_EQ(lines("WARN").size(), 3u);  // signed drivers, DXGI factory, NVML

  // An enumeration failure ends it, keeping the adapters before.
  auto& partial = load("[dxgi]\n[[dxgi.adapter]]\nvendor_id = 1\n[[dxgi.adapter]]\nenum_hresult = 0x80004005\n"
                       "[[dxgi.adapter]]\nvendor_id = 3\n");
  LogCapture::clear();
  auto adapters = enumerate_dxgi_adapters(partial.gpu());
  ASSERT_EQ(adapters.size(), 1u);
  ASSERT_EQ(lines("WARN").size(), 1u);
  EXPECT_NE(lines("WARN")[0].find("DXGI EnumAdapters1 failed"), std::string::npos);
}

TEST_F(GpuMachines, NvmlProbe) {
  auto& m = load(R"(
[nvml]
driver_version = "551.23"
[[nvml.device]]
bus_id = "00000000:01:00.0"
pci_device_id = 0x268410DE
uuid = "GPU-aaaa"
vbios_version = "95.02.18.80.5F"
[[nvml.device]]
pci_status = 15
[[nvml.device]]
bus_id = "00000000:02:00.0"
pci_device_id = 0x24B010DE
uuid_status = 999
serial = "1320221012345"
serial_status = 4
vbios_version = "94.02.42.00.0C"
ecc_current = 1
ecc_pending = 1
)");
  auto devices = collect_nvml_devices(m.gpu());
  ASSERT_EQ(devices.size(), 2u);  // the unreadable middle device left out, order kept
  EXPECT_EQ(devices[0].pci_bus_id, "00000000:01:00.0");
  EXPECT_EQ(devices[0].vendor_id, 0x10DEu);
  EXPECT_EQ(devices[0].device_id, 0x2684u);
  EXPECT_FALSE(devices[0].serial);       // not supported: silent
  EXPECT_FALSE(devices[0].ecc_enabled);  // not supported: silent
  EXPECT_EQ(devices[0].driver_version, "551.23");
  EXPECT_FALSE(devices[1].uuid);
  EXPECT_FALSE(devices[1].serial);
  EXPECT_EQ(devices[1].ecc_enabled, true);
  auto warns = lines("WARN");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_NE(warns[0].find("NVML: pci_info() failed, skipping device"), std::string::npos);
  EXPECT_NE(warns[0].find("index=1"), std::string::npos);
  EXPECT_NE(warns[1].find("NVML: uuid() failed"), std::string::npos);
  auto debugs = lines("DEBUG");
  ASSERT_EQ(debugs.size(), 1u);
  EXPECT_NE(debugs[0].find("NVML: serial() failed"), std::string::npos);

  // The driver version failing leaves every record without one; a count of 0 is silent.
  auto& no_driver = load("[nvml]\n[[nvml.device]]\nbus_id = \"b\"\n");
  LogCapture::clear();
  devices = collect_nvml_devices(no_driver.gpu());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0].driver_version);
  EXPECT_EQ(LogCapture::lines("NVML: sys_driver_version() failed").size(), 1u);
  auto& zero = load("[nvml]\n");
  LogCapture::clear();
  EXPECT_TRUE(collect_nvml_devices(zero.gpu()).empty());
  EXPECT_TRUE(LogCapture::lines().empty());

  // Initialisation: the driver or library missing is DEBUG, anything else WARN.
  for (auto [status, level] : {std::pair{9, "DEBUG"}, std::pair{12, "DEBUG"}, std::pair{1, "WARN"}}) {
    auto& m2 = load("[nvml]\ninit_status = " + std::to_string(status) + "\n");
    LogCapture::clear();
    EXPECT_TRUE(collect_nvml_devices(m2.gpu()).empty());
    ASSERT_EQ(LogCapture::lines().size(), 1u) << status;
    EXPECT_TRUE(LogCapture::lines()[0].starts_with(level)) << LogCapture::lines()[0];
  }
}

}  // namespace
