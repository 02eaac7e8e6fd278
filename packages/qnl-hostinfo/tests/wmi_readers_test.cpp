// The processor, domain, hardware and Device Guard readers against small recorded machines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/cpu_detection.hpp"
#include "qnl_hostinfo/hardware_placeholder.hpp"
#include "qnl_hostinfo/windows_wdac.hpp"
#include "qnl_hostinfo/windows_wmi_info.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;

constexpr std::string_view kCpu = "SELECT Name,NumberOfCores,NumberOfLogicalProcessors FROM Win32_Processor ";
constexpr std::string_view kSystem = "SELECT PartOfDomain,Domain,Manufacturer,Model FROM Win32_ComputerSystem ";
constexpr std::string_view kBoard = "SELECT SerialNumber,Product,Manufacturer FROM Win32_BaseBoard ";
constexpr std::string_view kBios = "SELECT SerialNumber,Version,ReleaseDate FROM Win32_BIOS ";
constexpr std::string_view kVbs = "SELECT VirtualizationBasedSecurityStatus,SecurityServicesRunning FROM Win32_DeviceGuard ";
constexpr std::string_view kUmci = "SELECT UserModeCodeIntegrityPolicyEnforcementStatus FROM Win32_DeviceGuard";

// One [[query]] of wmi.toml; each row is the body of a [[query.rows]] table.
std::string query(std::string_view wql, std::vector<std::string> rows, std::string_view ns = "ROOT\\CIMV2") {
  std::string out = "[[query]]\nnamespace = '" + std::string(ns) + "'\nwql = '" + std::string(wql) + "'\n";
  for (const auto& r : rows) out += "[[query.rows]]\n" + r + "\n";
  return out;
}
std::string failing(std::string_view wql, std::string_view hresult, std::string_view ns = "ROOT\\CIMV2") {
  return "[[query]]\nnamespace = '" + std::string(ns) + "'\nwql = '" + std::string(wql) + "'\nhresult = " +
         std::string(hresult) + "\n";
}
std::string text(std::string_view name, std::string_view value) {
  return std::string(name) + " = { cim = \"string\", value = \"" + std::string(value) + "\" }\n";
}
std::string null(std::string_view name, std::string_view cim = "string") {
  return std::string(name) + " = { cim = \"" + std::string(cim) + "\" }\n";
}
std::string u32(std::string_view name, long long v) {
  return std::string(name) + " = { cim = \"uint32\", value = " + std::to_string(v) + " }\n";
}
std::string system_row(std::string_view part_of_domain, std::string_view domain, std::string_view maker = "Dell Inc.",
                       std::string_view model = "Latitude 7420") {
  return "PartOfDomain = { cim = \"boolean\"" +
         (part_of_domain.empty() ? std::string() : ", value = " + std::string(part_of_domain)) + " }\n" +
         text("Domain", domain) + text("Manufacturer", maker) + text("Model", model);
}

std::shared_ptr<qnl_platform::Machine> machine_with(const std::string& wmi, MachineDir& dir) {
  dir.write("wmi.toml", wmi);
  auto m = dir.load();
  EXPECT_TRUE(m) << m.error();
  return m ? *m : nullptr;
}

class WmiReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  MachineDir dir;
};

TEST_F(WmiReaders, ProcessorSumsSockets) {
  auto m = machine_with(query(kCpu, {text("Name", "  Intel(R) Xeon(R) Gold 6230  ") + u32("NumberOfCores", 8) +
                                         u32("NumberOfLogicalProcessors", 16),
                                     text("Name", "Other") + u32("NumberOfCores", 8) + u32("NumberOfLogicalProcessors", 16)}),
                        dir);
  auto cpu = query_cpu_info_wmi(m->wmi());
  ASSERT_TRUE(cpu && *cpu);
  EXPECT_EQ((*cpu)->model_name, "Intel(R) Xeon(R) Gold 6230");
  EXPECT_EQ((*cpu)->physical_cores, 16u);
  EXPECT_EQ((*cpu)->logical_cores, 32u);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::cpu_detection: CPU info from WMI (aggregated across all "
                          "sockets) socket_count=2 name=Some(\"Intel(R) Xeon(R) Gold 6230\") physical_cores=16 "
                          "logical_cores=32"));
}

TEST_F(WmiReaders, ProcessorCountsAbsentOrZero) {
  struct Case {
    std::string rows;
    std::optional<std::uint32_t> physical, logical;
    std::optional<std::string> name;
  } cases[] = {
      {null("Name") + null("NumberOfCores", "uint32") + null("NumberOfLogicalProcessors", "uint32"), std::nullopt,
       std::nullopt, std::nullopt},
      {text("Name", "") + u32("NumberOfCores", 0) + u32("NumberOfLogicalProcessors", 4), std::nullopt, 4u, ""},
  };
  for (const auto& c : cases) {
    MachineDir d;
    auto m = machine_with(query(kCpu, {c.rows}), d);
    auto cpu = query_cpu_info_wmi(m->wmi());
    ASSERT_TRUE(cpu && *cpu) << c.rows;  // the record is there, its counts may not be
    EXPECT_EQ((*cpu)->physical_cores, c.physical) << c.rows;
    EXPECT_EQ((*cpu)->logical_cores, c.logical) << c.rows;
    EXPECT_EQ((*cpu)->model_name, c.name) << c.rows;
  }
  MachineDir none;
  auto m = machine_with(query(kCpu, {}), none);
  LogCapture::clear();
  auto cpu = query_cpu_info_wmi(m->wmi());
  ASSERT_TRUE(cpu);
  EXPECT_EQ(*cpu, std::nullopt);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::cpu_detection: No Win32_Processor results returned"));
  MachineDir bad;
  m = machine_with(query(kCpu, {text("Name", "x") + "NumberOfCores = { cim = \"sint32\", value = -1 }\n" +
                                    u32("NumberOfLogicalProcessors", 1)}),
                   bad);
  EXPECT_EQ(query_cpu_info_wmi(m->wmi()).error().message(),
            "Platform error: Win32_Processor query failed: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(query_cpu_info_wmi(qnl_platform::linux_host()->wmi()).error().message(),
            "Platform error: Failed to connect to WMI: Not implemented (0x80004001)");
}

TEST_F(WmiReaders, DomainMembership) {
  struct Case {
    std::string row;
    std::string expected;  // domain|workgroup|joined, or the error text
  } cases[] = {
      {system_row("true", "CORP"), "CORP||true"},
      {system_row("false", "WORKGROUP"), "|WORKGROUP|false"},
      {system_row("", "CORP"),
       "Platform error: Win32_ComputerSystem query failed: invalid type: Option value, expected a boolean"},
      {"PartOfDomain = { cim = \"boolean\", empty = true }\n" + text("Domain", "X") + null("Manufacturer") + null("Model"),
       "Platform error: Win32_ComputerSystem query failed: invalid type: unit value, expected a boolean"},
  };
  for (const auto& c : cases) {
    MachineDir d;
    auto m = machine_with(query(kSystem, {c.row}), d);
    auto info = query_domain_info(m->wmi());
    std::string got = info ? info->domain_name.value_or("") + "|" + info->workgroup_name.value_or("") + "|" +
                                 (info->is_domain_joined ? "true" : "false")
                           : info.error().message();
    EXPECT_EQ(got, c.expected) << c.row;
  }
  MachineDir empty;
  auto m = machine_with(query(kSystem, {}), empty);
  EXPECT_EQ(query_domain_info(m->wmi()).error().message(), "Platform error: No Win32_ComputerSystem results");
}

TEST_F(WmiReaders, HardwareIdentity) {
  auto m = machine_with(query(kSystem, {system_row("false", "WORKGROUP", "System manufacturer", "System Product Name")}) +
                            query(kBoard, {text("SerialNumber", "00000000") + text("Product", "  0X7XKV  ") +
                                           text("Manufacturer", "Dell Inc.")}) +
                            query(kBios, {text("SerialNumber", "FF-FF-FF-FF") + text("Version", "1.2.3") +
                                          "ReleaseDate = { cim = \"datetime\", value = \"20191105000000.000000+000\" }\n"}),
                        dir);
  auto hw = query_windows_hardware_info(m->wmi());
  ASSERT_TRUE(hw) << hw.error();
  EXPECT_EQ(hw->system_manufacturer, std::nullopt);
  EXPECT_EQ(hw->system_model, std::nullopt);
  EXPECT_EQ(hw->board_serial, std::nullopt);
  EXPECT_EQ(hw->board_name, "0X7XKV");
  EXPECT_EQ(hw->board_vendor, "Dell Inc.");
  EXPECT_EQ(hw->bios_serial, std::nullopt);
  EXPECT_EQ(hw->bios_version, "1.2.3");
  EXPECT_EQ(hw->bios_date, "2019-11-05");
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("TRACE qnl_hostinfo::provider::windows_wmi_info: Raw system data: manufacturer=Some(\"System "
                          "manufacturer\"), model=Some(\"System Product Name\")",
                          "TRACE qnl_hostinfo::provider::windows_wmi_info: Raw board data: serial=Some(\"00000000\"), "
                          "product=Some(\"  0X7XKV  \"), manufacturer=Some(\"Dell Inc.\")",
                          "TRACE qnl_hostinfo::provider::windows_wmi_info: Raw BIOS data: serial=Some(\"FF-FF-FF-FF\"), "
                          "version=Some(\"1.2.3\"), date=Some(\"20191105000000.000000+000\")"));
}

TEST_F(WmiReaders, HardwareWithoutBoardOrDate) {
  struct Case {
    std::string board;
    std::string date;  // ReleaseDate property line
    std::optional<std::string> bios_date;
    std::vector<std::string> warnings;
  } cases[] = {
      {query(kBoard, {}), "ReleaseDate = { cim = \"datetime\", value = \"2019/11/05\" }\n", std::nullopt,
       {"WARN qnl_hostinfo::provider::windows_wmi_info: Win32_BaseBoard query returned no results",
        "WARN qnl_hostinfo::windows_utils: WMI date contains non-numeric characters input=2019/11/05"}},
      {query(kBoard, {text("SerialNumber", "  ABC123  ") + null("Product") + null("Manufacturer")}),
       "ReleaseDate = { cim = \"datetime\", value = \"2019\" }\n", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    MachineDir d;
    auto m = machine_with(query(kSystem, {system_row("true", "CORP")}) + c.board +
                              query(kBios, {null("SerialNumber") + null("Version") + c.date}),
                          d);
    LogCapture::clear();
    auto hw = query_windows_hardware_info(m->wmi());
    ASSERT_TRUE(hw) << hw.error();
    EXPECT_EQ(hw->bios_date, c.bios_date);
    EXPECT_EQ(hw->system_model, "Latitude 7420");
    std::vector<std::string> warnings;
    for (const auto& l : LogCapture::lines())
      if (l.starts_with("WARN")) warnings.push_back(l);
    EXPECT_EQ(warnings, c.warnings);
  }
  // A board query that fails ends the whole reading; no BIOS row only leaves its fields empty.
  MachineDir d;
  auto m = machine_with(query(kSystem, {system_row("true", "CORP")}) + failing(kBoard, "0x80041010") + query(kBios, {}), d);
  EXPECT_EQ(query_windows_hardware_info(m->wmi()).error().message(),
            "Platform error: Win32_BaseBoard query failed: HRESULT Call failed with: 0x80041010");
  MachineDir no_bios;
  m = machine_with(query(kSystem, {system_row("true", "CORP")}) +
                       query(kBoard, {text("SerialNumber", "  ABC123  ") + null("Product") + null("Manufacturer")}) +
                       query(kBios, {}),
                   no_bios);
  auto hw = query_windows_hardware_info(m->wmi());
  ASSERT_TRUE(hw);
  EXPECT_EQ(hw->board_serial, "ABC123");
  EXPECT_EQ(hw->bios_version, std::nullopt);
}

TEST_F(WmiReaders, VirtualizationBasedSecurity) {
  constexpr std::string_view kNs = "ROOT\\Microsoft\\Windows\\DeviceGuard";
  struct Case {
    std::string row;
    std::string expected;  // enabled/hvci/credential guard, "-" for absent
  } cases[] = {
      {u32("VirtualizationBasedSecurityStatus", 2) + "SecurityServicesRunning = { cim = \"uint32\", array = true, value = [1, 2] }\n",
       "1/1/1"},
      {u32("VirtualizationBasedSecurityStatus", 2) + "SecurityServicesRunning = { cim = \"uint32\", array = true, value = [2] }\n",
       "1/1/0"},
      {u32("VirtualizationBasedSecurityStatus", 1) + "SecurityServicesRunning = { cim = \"uint32\", array = true, value = [0] }\n",
       "0/0/0"},
      {u32("VirtualizationBasedSecurityStatus", 2) + "SecurityServicesRunning = { cim = \"uint32\", array = true, value = [3, 4] }\n",
       "1/0/0"},
      {u32("VirtualizationBasedSecurityStatus", 2) + "SecurityServicesRunning = { cim = \"uint32\", array = true, value = [] }\n",
       "1/0/0"},
      {null("VirtualizationBasedSecurityStatus", "uint32") + "SecurityServicesRunning = { cim = \"uint32\", array = true }\n",
       "0/-/-"},
  };
  auto flag = [](std::optional<bool> b) { return b ? (*b ? "1" : "0") : "-"; };
  for (const auto& c : cases) {
    MachineDir d;
    // A second row never decides.
    auto m = machine_with(query(kVbs, {c.row, u32("VirtualizationBasedSecurityStatus", 0) + null("SecurityServicesRunning", "uint32")}, kNs), d);
    auto vbs = query_vbs_status(m->wmi());
    ASSERT_TRUE(vbs) << vbs.error();
    EXPECT_EQ(std::string(vbs->enabled ? "1" : "0") + "/" + flag(vbs->hvci_enabled) + "/" +
                  flag(vbs->credential_guard_enabled),
              c.expected)
        << c.row;
  }
  LogCapture::clear();
  MachineDir traced;
  auto m = machine_with(query(kVbs, {cases[0].row}, kNs), traced);
  ASSERT_TRUE(query_vbs_status(m->wmi()));
  EXPECT_THAT(LogCapture::lines(), ElementsAre("TRACE qnl_hostinfo::provider::windows_wmi_info: Raw DeviceGuard data: "
                                               "VBS status=Some(2), services=Some([1, 2])"));

  MachineDir none;
  m = machine_with(query(kVbs, {}, kNs), none);
  LogCapture::clear();
  auto off = query_vbs_status(m->wmi());
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, qnl_posture_evidence::VbsStatus{});
  EXPECT_THAT(LogCapture::lines(), ElementsAre("DEBUG qnl_hostinfo::provider::windows_wmi_info: Win32_DeviceGuard "
                                               "returned no results (VBS not configured or not supported)"));
  MachineDir broken;
  m = machine_with(query(kVbs, {"VirtualizationBasedSecurityStatus = { cim = \"string\", value = \"2\" }\n" +
                                null("SecurityServicesRunning", "uint32")},
                         kNs),
                   broken);
  LogCapture::clear();
  EXPECT_EQ(query_vbs_status(m->wmi()).error().message(),
            "Platform error: Win32_DeviceGuard not available: invalid type: string \"2\", expected u32");
  EXPECT_THAT(LogCapture::lines(), ElementsAre("DEBUG qnl_hostinfo::provider::windows_wmi_info: Win32_DeviceGuard WMI "
                                               "query failed: invalid type: string \"2\", expected u32"));
  LogCapture::clear();
  EXPECT_EQ(query_vbs_status(qnl_platform::linux_host()->wmi()).error().message(),
            "Platform error: Failed to connect to WMI namespace ROOT\\Microsoft\\Windows\\DeviceGuard: Not implemented "
            "(0x80004001)");
  EXPECT_TRUE(LogCapture::lines().empty());
}

TEST_F(WmiReaders, UserModeCodeIntegrity) {
  constexpr std::string_view kNs = "root\\Microsoft\\Windows\\DeviceGuard";
  auto m = machine_with(query(kUmci, {u32("UserModeCodeIntegrityPolicyEnforcementStatus", 1),
                                      u32("UserModeCodeIntegrityPolicyEnforcementStatus", 2)},
                              kNs),
                        dir);
  EXPECT_EQ(query_umci_enforcement_status(m->wmi()), 2u);  // the last row
  MachineDir null_row;
  m = machine_with(query(kUmci, {null("UserModeCodeIntegrityPolicyEnforcementStatus", "uint32")}, kNs), null_row);
  LogCapture::clear();
  EXPECT_EQ(query_umci_enforcement_status(m->wmi()), std::nullopt);
  EXPECT_TRUE(LogCapture::lines().empty());
  MachineDir failed;
  m = machine_with(failing(kUmci, "0x80041010", kNs), failed);
  EXPECT_EQ(query_umci_enforcement_status(m->wmi()), std::nullopt);
  LogCapture::clear();
  EXPECT_EQ(query_umci_enforcement_status(qnl_platform::linux_host()->wmi()), std::nullopt);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_wdac: Failed to connect to DeviceGuard WMI namespace "
                          "graceful_degradation=true error=Platform error: Failed to connect to WMI namespace "
                          "root\\Microsoft\\Windows\\DeviceGuard: Not implemented (0x80004001)"));
}

TEST(HardwarePlaceholders, Table) {
  struct Case {
    std::string_view text;
    bool placeholder;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"0", true},
      {"-", true},
      {"A", true},
      {"TO BE FILLED BY O.E.M.", true},
      {"  system serial number  ", true},
      {"Default String", true},
      {"00000000", true},
      {"00-00:00 00", true},
      {"FFFF", true},
      {"ff:ff-ff", true},
      {"0F", false},
      {"xxxxxxxx", false},
      {"xxxxxxxxxxxx", true},
      {"12", false},
      {"n/a ", true},
      {"n/a x", false},
      {"\xC3\xA9", false},  // one accented letter: two bytes
      {"To be filled by O.E.M. 2", false},
      {"\xC2\xA0" "None\xE3\x80\x80", true},  // Unicode blanks around a filler
      {"ABC123", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_placeholder_hw_value(c.text), c.placeholder) << c.text;
  EXPECT_EQ(clean_hw_text(std::string("  ABC123  ")), "ABC123");
  EXPECT_EQ(clean_hw_text(std::nullopt), std::nullopt);
}

}  // namespace
