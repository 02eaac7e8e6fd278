// The Windows version and edition rules, the CurrentVersion reading, the hypervisor signature and
// the Linux identity.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/system_readings.hpp"
#include "qnl_hostinfo/windows_os_info.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using VK = pe::WindowsVersion::Kind;
using EK = pe::WindowsEdition::Kind;

TEST(WindowsOsInfo, VersionAndEditionRules) {
  struct Version {
    std::uint32_t major;
    std::string_view build, product;
    pe::WindowsVersion expected;
  } versions[] = {
      {10, "22631", "Windows 10 Pro", {VK::Windows11, {}}},
      {10, "19045", "Windows 10 Enterprise", {VK::Windows10, {}}},
      {10, "17763", "Windows Server 2019 Datacenter", {VK::Server2019, {}}},
      {10, "26100", "Windows Server 2025 Standard", {VK::Windows11, {}}},  // the build rule first
      {10, "20348", "Windows Server 2022 Standard", {VK::Server2022, {}}},
      {10, "+22000", "x", {VK::Windows11, {}}},
      {10, "22000 ", "x", {VK::Windows10, {}}},
      {10, "", "x", {VK::Windows10, {}}},
      {10, "4294967296", "x", {VK::Windows10, {}}},
      {6, "22631", "Windows 7 Ultimate", {VK::Other, "Windows 7 Ultimate"}},
  };
  for (const auto& v : versions)
    EXPECT_EQ(classify_windows_version(v.major, v.build, v.product), v.expected) << v.build << " " << v.product;
  struct Edition {
    std::string_view id, product;
    pe::WindowsEdition expected;
  } editions[] = {
      {"Professional", "Windows 10 Pro", {EK::Pro, {}}},
      {"ENTERPRISE", "x", {EK::Enterprise, {}}},
      {"CoreSingleLanguage", "Windows 11 Home Single Language", {EK::Home, {}}},
      {"ServerStandardEval", "Windows Server 2022 Standard Evaluation", {EK::Other, "ServerStandardEval"}},
      {"ServerDatacenter", "x", {EK::ServerDatacenter, {}}},
      {"IoTEnterprise", "x", {EK::IoTEnterprise, {}}},
      {"Foo", "Windows Server Datacenter", {EK::ServerDatacenter, {}}},
  };
  for (const auto& e : editions) EXPECT_EQ(classify_windows_edition(e.id, e.product), e.expected) << e.id;
}

constexpr std::string_view kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n";

TEST(WindowsOsInfo, ReadsCurrentVersion) {
  LogCapture::install("qnl_hostinfo=debug");
  struct Case {
    std::string values;
    std::string expected;  // version/edition/build/kernel/display, or the error text
    std::size_t debug_events;
  } cases[] = {
      {"\"CurrentBuildNumber\"=\"22631\"\n\"ProductName\"=\"Windows 10 Pro\"\n\"EditionID\"=\"Professional\"\n"
       "\"UBR\"=dword:0000131a\n\"CurrentMajorVersionNumber\"=dword:0000000a\n\"CurrentMinorVersionNumber\"=dword:00000000\n",
       "windows11/Pro/22631.4890/10.0.22631/Windows 11 Pro", 0},
      {"\"CurrentBuildNumber\"=\"19045\"\n\"ProductName\"=\"Windows 10 Enterprise\"\n\"EditionID\"=\"Enterprise\"\n"
       "\"CurrentMajorVersionNumber\"=dword:0000000a\n",
       "windows10/Enterprise/19045/10.0.19045/Windows 10 Enterprise", 2},
      {"\"CurrentBuildNumber\"=\"19045\"\n\"ProductName\"=\"Windows 10 Enterprise\"\n\"EditionID\"=\"Enterprise\"\n",
       "Platform error: RegQueryValueEx DWORD query failed for CurrentMajorVersionNumber: The system cannot find the "
       "file specified. (0x80070002)",
       1},
  };
  for (const auto& c : cases) {
    MachineDir dir;
    dir.reg(std::string(kKey) + c.values);
    auto m = dir.load();
    ASSERT_TRUE(m) << m.error();
    LogCapture::clear();
    auto info = collect_windows_os_info((*m)->registry());
    std::string got = info ? info->version.fmt() + "/" +
                                 (info->edition.kind == EK::Pro ? "Pro" : info->edition.kind == EK::Enterprise ? "Enterprise" : "?") +
                                 "/" + info->build_number.value_or("-") + "/" + info->kernel_version.value_or("-") + "/" +
                                 info->display_version.value_or("-")
                           : info.error().message();
    EXPECT_EQ(got, c.expected);
    if (info) {
      EXPECT_EQ(info->update_version, info->display_version);
    }
    EXPECT_EQ(LogCapture::lines().size(), c.debug_events) << c.values;
  }
  MachineDir missing;
  missing.reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\n");
  missing.toml("");
  auto m = missing.load();
  ASSERT_TRUE(m);
  EXPECT_EQ(collect_windows_os_info((*m)->registry()).error().message(),
            "Platform error: Registry key not found: SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  // Without the key the identity falls back to the generic form.
  auto generic = read_windows_os_identity((*m)->registry());
  EXPECT_EQ(std::get<pe::UnknownOsIdentity>(generic), (pe::UnknownOsIdentity{"Windows", "0 ()", "Unknown"}));

  MachineDir denied;
  denied.reg(std::string(kKey) + "\"CurrentBuildNumber\"=\"22000\"\n");
  denied.toml("[[faults]]\nkey = 'HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion'\ncode = 5\n");
  m = denied.load();
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(collect_windows_os_info((*m)->registry()).error().message(),
            "Platform error: RegOpenKeyEx failed: Platform error: RegOpenKeyExW failed for SOFTWARE\\Microsoft\\Windows "
            "NT\\CurrentVersion: error code 5");

  MachineDir partial;
  partial.reg(std::string(kKey) + "\"CurrentBuildNumber\"=\"22000\"\n\"CurrentMajorVersionNumber\"=dword:0000000a\n");
  m = partial.load();
  ASSERT_TRUE(m);
  EXPECT_EQ(windows_os_version_text((*m)->registry()), "11 (22000)");
  EXPECT_EQ(std::get<pe::UnknownOsIdentity>(read_windows_os_identity((*m)->registry())),
            (pe::UnknownOsIdentity{"Windows", "11 (22000)", "22000"}));
}

// CPUID answers as machine.toml writes them.
std::string cpuid(std::string_view leaf1_ecx, std::string_view hv_leaf) {
  return "[cpuid]\n\"0\" = [0x16, 0, 0, 0]\n\"1\" = [0, 0, " + std::string(leaf1_ecx) + ", 0]\n\"40000000\" = " +
         std::string(hv_leaf) + "\n";
}

TEST(SystemReadings, HypervisorSignatures) {
  struct Case {
    std::string toml;
    std::optional<pe::VmType> expected;
  } cases[] = {
      {cpuid("0x80000000", "[0x40000006, 0x7263694D, 0x666F736F, 0x76482074]"), pe::VmType::Hyperv},  // "Microsoft Hv"
      {cpuid("0x80000000", "[0x40000001, 0x4B4D564B, 0x564B4D56, 0x0000004D]"), pe::VmType::Kvm},     // "KVMKVMKVM\0\0\0"
      {cpuid("0x80000000", "[0x40000010, 0x61774D56, 0x4D566572, 0x65726177]"), pe::VmType::Vmware},
      {cpuid("0x80000000", "[0x40000010, 0x61774D56, 0x00000000, 0x00000000]"), pe::VmType::Other},  // VMwa + other
      {cpuid("0x00000000", "[0x40000006, 0x7263694D, 0x666F736F, 0x76482074]"), std::nullopt},  // bit clear
      {cpuid("0x80000000", "[0, 0x7263694D, 0x666F736F, 0x76482074]"), std::nullopt},
      {"[cpuid]\n\"0\" = [0, 0, 0, 0]\n", std::nullopt},
      {"[system]\ncomputer_name = \"X\"\n", std::nullopt},  // no CPUID at all
  };
  for (const auto& c : cases) {
    MachineDir dir;
    dir.toml(c.toml);
    auto m = dir.load();
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(detect_hypervisor_by_cpuid((*m)->system()), c.expected) << c.toml;
  }
  MachineDir dir;
  dir.toml(cases[0].toml + "[system]\ntick_count = 59999\n");
  auto m = dir.load();
  ASSERT_TRUE(m);
  auto v = detect_hypervisor((*m)->system());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (pe::VirtualizationInfo{true, pe::VmType::Hyperv, {pe::VirtualizationDetectionMethod::Cpuid}, std::nullopt}));
  EXPECT_EQ(read_uptime_secs((*m)->system()), 59u);
}

TEST(SystemReadings, LinuxIdentity) {
  auto debian = linux_identity("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n"
                               "VERSION_CODENAME=bookworm\n",
                               "6.1.0-18-amd64");
  EXPECT_EQ(debian.distro, (pe::LinuxDistro{pe::LinuxDistro::Kind::Debian, {}}));
  EXPECT_EQ(debian.version, (qnl_wire::SemVer{12, 0, 0, {}, {}}));
  EXPECT_EQ(debian.kernel_version, "6.1.0-18-amd64");
  EXPECT_EQ(debian.codename, "bookworm");
  auto ubuntu = linux_identity("ID=ubuntu\nVERSION_ID=\"22.04\"\n", std::nullopt);
  EXPECT_EQ(ubuntu.distro.kind, pe::LinuxDistro::Kind::Ubuntu);
  EXPECT_EQ(ubuntu.version, (qnl_wire::SemVer{22, 4, 0, {}, {}}));
  EXPECT_EQ(ubuntu.codename, std::nullopt);
  auto other = linux_identity("ID='linuxmint'\nVERSION_ID=21.3.1\n", std::nullopt);
  EXPECT_EQ(other.distro, (pe::LinuxDistro{pe::LinuxDistro::Kind::Other, "linuxmint"}));
  EXPECT_EQ(other.version, (qnl_wire::SemVer{21, 3, 1, {}, {}}));
}

}  // namespace
