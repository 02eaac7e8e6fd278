// Defender's status, Security Center's products and the choice of the primary antivirus, against
// small recorded machines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_antivirus.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "wmi_toml.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = pe::SecurityProductState;

constexpr std::string_view kDefender = "root\\Microsoft\\Windows\\Defender";
constexpr std::string_view kStatus =
    "SELECT AntivirusEnabled,AntivirusSignatureVersion,AntivirusSignatureAge,AntivirusSignatureLastUpdated,"
    "RealtimeProtectionEnabled,BehaviorMonitorEnabled,IoavProtectionEnabled,OnAccessProtectionEnabled,"
    "AMServiceEnabled,NISEnabled,FullScanEndTime,QuickScanEndTime FROM MSFT_MpComputerStatus ";
constexpr std::string_view kPreference = "SELECT DisableTamperProtection FROM MSFT_MpPreference ";

// A status row: every switch on, the full scan at `full_scan` (null when empty).
std::string status_row(std::optional<bool> antivirus = true, std::string_view full_scan = "20240105123000.000000+060") {
  std::string row = antivirus ? wmi_toml::boolean("AntivirusEnabled", *antivirus) : wmi_toml::null("AntivirusEnabled", "boolean");
  row += wmi_toml::text("AntivirusSignatureVersion", "1.403.123.0") + wmi_toml::u32("AntivirusSignatureAge", 2) +
         wmi_toml::datetime("AntivirusSignatureLastUpdated", "20240107080000.000000+000");
  for (auto name : {"RealtimeProtectionEnabled", "BehaviorMonitorEnabled", "IoavProtectionEnabled",
                    "OnAccessProtectionEnabled", "AMServiceEnabled", "NISEnabled"})
    row += wmi_toml::boolean(name, true);
  row += full_scan.empty() ? wmi_toml::null("FullScanEndTime", "datetime") : wmi_toml::datetime("FullScanEndTime", full_scan);
  row += wmi_toml::datetime("QuickScanEndTime", "2024010712");  // too short: absent
  return row;
}
std::string preference(std::optional<bool> disable) {
  return wmi_toml::query(kPreference,
                         {disable ? wmi_toml::boolean("DisableTamperProtection", *disable)
                                  : wmi_toml::null("DisableTamperProtection", "boolean")},
                         kDefender);
}
std::string product(std::string_view name, int state, int signatures = 1, std::string extra = "") {
  return "[[product]]\nname = " + wmi_toml::quoted(name) + "\nstate = " + std::to_string(state) +
         "\nsignature_status = " + std::to_string(signatures) + "\n" + extra;
}

pe::SecurityCenterProduct sc(std::string vendor, bool enabled) {
  pe::SecurityCenterProduct p;
  p.display_name = vendor + " product";
  p.vendor = std::move(vendor);
  p.is_enabled = enabled;
  p.product_state = enabled ? State::On : State::Off;
  return p;
}

class Antivirus : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  std::shared_ptr<qnl_platform::Machine> load(std::string wmi, std::string wsc, std::string machine_toml) {
    if (!wmi.empty()) dir.write("wmi.toml", wmi);
    if (!wsc.empty()) dir.write("wsc.toml", wsc);
    dir.toml(machine_toml);
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    return m ? *m : nullptr;
  }
  static std::vector<std::string> lines(std::string_view containing) { return LogCapture::lines(containing); }
  MachineDir dir;
};

// ---------------------------------------------------------------- decoding and selection
TEST_F(Antivirus, Vendors) {
  struct Case {
    std::string_view name, vendor;
  };
  for (const auto& c : std::vector<Case>{{"Windows Defender Antivirus", "defender"},
                                         {"Microsoft Defender for Endpoint", "defender"},
                                         {"Trellix Endpoint Security", "mc_afee"},
                                         {"McAfee VirusScan", "mc_afee"},
                                         {"CrowdStrike Falcon Sensor", "crowd_strike"},
                                         {"Norton 360", "symantec"},
                                         {"SentinelOne Agent", "sentinel_one"},
                                         {"Sentinel One", "sentinel_one"},
                                         {"Kaspersky Endpoint Security", "kaspersky"},
                                         {"TrendMicro Apex One", "trend_micro"},
                                         {"Sophos Intercept X", "sophos"},
                                         {"Bitdefender Endpoint Security Tools", "bitdefender"},
                                         {"ESET Endpoint Antivirus", "eset"},
                                         {"Reset Guard", "eset"},
                                         {"VMware Carbon Black Cloud", "carbon_black"},
                                         {"Cortex XDR", "palo_alto"},
                                         {"Norton by McAfee", "mc_afee"},  // the table's order decides
                                         {"Acme Shield", "Acme Shield"},
                                         {"\xC3\x89" "CRAN", "\xC3\x89" "CRAN"}})
    EXPECT_EQ(vendor_from_display_name(c.name), c.vendor) << c.name;
}

TEST_F(Antivirus, StatesAndSignatures) {
  EXPECT_EQ(decode_product_state(0), State::On);
  EXPECT_EQ(decode_product_state(1), State::Off);
  EXPECT_EQ(decode_product_state(2), State::Snoozed);
  EXPECT_EQ(decode_product_state(3), State::Expired);
  EXPECT_TRUE(decode_signature_status(1));
  EXPECT_FALSE(decode_signature_status(0));
  EXPECT_THAT(LogCapture::lines(), IsEmpty());
  EXPECT_EQ(decode_product_state(4), State::Off);
  EXPECT_FALSE(decode_signature_status(2));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("WARN qnl_hostinfo::provider::windows_security_center: Unknown WSC_SECURITY_PRODUCT_STATE "
                          "value, defaulting to off value=4",
                          "WARN qnl_hostinfo::provider::windows_security_center: Unknown WSC_SECURITY_SIGNATURE_STATUS "
                          "value, defaulting to out-of-date value=2"));
}

TEST_F(Antivirus, PrimarySelection) {
  pe::DefenderDetails on, off;
  on.antivirus_enabled = true;
  struct Case {
    std::vector<pe::SecurityCenterProduct> products;
    std::optional<pe::DefenderDetails> defender;
    std::pair<std::string, bool> primary;
    bool passive_logged;
  };
  const std::vector<Case> cases{
      {{sc("defender", true), sc("crowd_strike", true)}, on, {"crowd_strike", true}, true},
      {{sc("defender", true), sc("sophos", true)}, std::nullopt, {"sophos", true}, true},
      {{sc("defender", true), sc("defender", true)}, on, {"defender", true}, false},
      {{sc("defender", false)}, on, {"defender", false}, false},
      {{sc("eset", false), sc("defender", false)}, on, {"eset", false}, false},
      {{sc("eset", false), sc("Acme Shield", true)}, on, {"Acme Shield", true}, false},
      {{}, on, {"defender", true}, false},
      {{}, off, {"defender", false}, false},
      {{}, std::nullopt, {"", false}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    LogCapture::clear();
    EXPECT_EQ(select_primary_antivirus(cases[i].products, cases[i].defender), cases[i].primary) << i;
    EXPECT_EQ(lines("Selected non-Defender primary").size(), cases[i].passive_logged ? 1u : 0u) << i;
  }
  LogCapture::clear();
  select_primary_antivirus({sc("defender", true), sc("crowd_strike", true), sc("sophos", true)}, std::nullopt);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_antivirus: Selected non-Defender primary (Defender "
                          "likely in passive mode) primary=crowd_strike total_enabled=3"));
}

// ---------------------------------------------------------------- Security Center
TEST_F(Antivirus, SecurityCenterProducts) {
  auto m = load("",
                product("Windows Defender", 0, 1, "remediation_path = '%ProgramFiles%\\Windows Defender\\MSASCui.exe'\n") +
                    product("Broken", 0, 1, "fail = { item = 0x80004005 }\n") + product("Nameless", 0, 1, "fail = { name = 0x80004005 }\n") +
                    product("Snoozy AV", 2, 2, "remediation_path = ''\n") + product("Odd AV", 7, 0, "fail = { remediation_path = 0x80004005 }\n") +
                    product("Stateless", 0, 1, "fail = { state = 0x80004005, signature_status = 0x80004005 }\n"),
                "");
  auto products = query_security_center_products(m->security_center());
  ASSERT_TRUE(products) << products.error().message();
  ASSERT_EQ(products->size(), 4u);
  const auto& d = (*products)[0];
  EXPECT_EQ(d.display_name, "Windows Defender");
  EXPECT_EQ(d.vendor, "defender");
  EXPECT_TRUE(d.is_enabled && d.is_signatures_up_to_date);
  EXPECT_EQ(d.remediation_path, "%ProgramFiles%\\Windows Defender\\MSASCui.exe");
  const auto& snoozy = (*products)[1];
  EXPECT_EQ(snoozy.product_state, State::Snoozed);
  EXPECT_FALSE(snoozy.is_enabled || snoozy.is_signatures_up_to_date);
  EXPECT_EQ(snoozy.remediation_path, std::nullopt);  // empty: absent, without an event
  const auto& odd = (*products)[2];
  EXPECT_EQ(odd.product_state, State::Off);
  EXPECT_FALSE(odd.remediation_path);
  const auto& stateless = (*products)[3];
  EXPECT_EQ(stateless.product_state, State::Off);
  EXPECT_FALSE(stateless.is_enabled || stateless.is_signatures_up_to_date);
  EXPECT_THAT(lines("WARN"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_security_center: Failed to get product at index, "
                          "skipping index=1 error=Unspecified error (0x80004005)",
                          "WARN qnl_hostinfo::provider::windows_security_center: Failed to get product name, skipping "
                          "index=2 error=Unspecified error (0x80004005)",
                          "WARN qnl_hostinfo::provider::windows_security_center: Unknown WSC_SECURITY_SIGNATURE_STATUS "
                          "value, defaulting to out-of-date value=2",
                          "WARN qnl_hostinfo::provider::windows_security_center: Unknown WSC_SECURITY_PRODUCT_STATE "
                          "value, defaulting to off value=7",
                          "WARN qnl_hostinfo::provider::windows_security_center: Failed to get product state, "
                          "defaulting to off display_name=Stateless error=Unspecified error (0x80004005)",
                          "WARN qnl_hostinfo::provider::windows_security_center: Failed to get signature status, "
                          "defaulting to false display_name=Stateless error=Unspecified error (0x80004005)"));
  EXPECT_THAT(lines("remediation path"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_security_center: Failed to get remediation path "
                          "display_name=Odd AV error=Unspecified error (0x80004005)"));
  EXPECT_THAT(lines("query complete"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_security_center: WSC COM API antivirus product query "
                          "complete product_count=6"));
}

TEST_F(Antivirus, SecurityCenterFailures) {
  struct Case {
    std::string wsc;
    std::string text;
  };
  const std::vector<Case> cases{
      {"", "Platform error: Failed to create WSCProductList: Class not registered (0x80040154)"},
      {"[fail]\nco_initialize = 0x80010106\n",
       "Platform error: COM initialization failed: Cannot change thread mode after it is set. (0x80010106)"},
      {"[fail]\ninitialize = 0x80004005\n", "Platform error: Failed to initialize WSCProductList: Unspecified error (0x80004005)"},
      {"[fail]\ncount = 0x80004005\n", "Platform error: Failed to get product count: Unspecified error (0x80004005)"},
  };
  for (const auto& c : cases) {
    MachineDir d;
    if (!c.wsc.empty()) d.write("wsc.toml", c.wsc);
    auto m = d.load();
    ASSERT_TRUE(m) << m.error();
    auto products = query_security_center_products((*m)->security_center());
    ASSERT_FALSE(products);
    EXPECT_EQ(products.error().message(), c.text);
  }
  // The asynchronous walk turns any failure into an empty list and one warning; the Linux host
  // answers as Windows Server.
  auto products = qnl_runtime_testing::await(collect_security_center_products(qnl_platform::linux_host()));
  EXPECT_THAT(products, IsEmpty());
  EXPECT_THAT(lines("WARN"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_security_center: Security Center query failed "
                          "(expected on Windows Server) error=Platform error: Failed to create WSCProductList: Class "
                          "not registered (0x80040154)"));

  // No product at all.
  LogCapture::clear();
  auto m = load("", "[fail]\n", "");
  EXPECT_THAT(*query_security_center_products(m->security_center()), IsEmpty());
  EXPECT_THAT(LogCapture::lines(), ElementsAre("DEBUG qnl_hostinfo::provider::windows_security_center: WSC COM API "
                                               "antivirus product query complete product_count=0"));
}

// ---------------------------------------------------------------- Defender
TEST_F(Antivirus, DefenderDetails) {
  auto m = load(wmi_toml::query(kStatus, {status_row(), status_row(false)}, kDefender) + preference(std::nullopt), "",
                "[services]\nWinDefend = \"stopped\"\n");
  auto d = qnl_runtime_testing::await(collect_defender_details(m));
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->antivirus_enabled);  // the first row
  EXPECT_EQ(d->antivirus_signature_version, "1.403.123.0");
  EXPECT_EQ(d->antivirus_signature_age_days, 2u);
  EXPECT_EQ(qnl_wire::format_rfc3339(*d->last_full_scan), "2024-01-05T12:30:00Z");  // the offset is not applied
  EXPECT_EQ(qnl_wire::format_rfc3339(*d->antivirus_signature_last_updated), "2024-01-07T08:00:00Z");
  EXPECT_FALSE(d->last_quick_scan);
  EXPECT_TRUE(d->realtime_protection_enabled && d->behavior_monitor_enabled && d->ioav_protection_enabled &&
              d->on_access_protection_enabled && d->am_service_enabled && d->nis_enabled);
  EXPECT_TRUE(d->tamper_protection_enabled);  // DisableTamperProtection null
  EXPECT_TRUE(d->validation.wmi_available);
  EXPECT_EQ(d->validation.service_running, false);
  EXPECT_THAT(lines("WARN"), ElementsAre("WARN qnl_hostinfo::windows_utils: WMI DateTime too short, expected at least 14 "
                                         "chars input=2024010712"));
}

TEST_F(Antivirus, DefenderDegrades) {
  // Tamper protection disabled; the preference query missing: off with a warning; WinDefend unknown
  // to the service manager: no service state, a warning.
  auto m = load(wmi_toml::query(kStatus, {status_row(std::nullopt, "")}, kDefender), "", "[services]\nBFE = \"running\"\n");
  auto d = qnl_runtime_testing::await(collect_defender_details(m));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->antivirus_enabled);  // null
  EXPECT_FALSE(d->last_full_scan);
  EXPECT_FALSE(d->tamper_protection_enabled);
  EXPECT_EQ(d->validation.service_running, std::nullopt);
  EXPECT_THAT(lines("WARN qnl_hostinfo::provider::windows_defender"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_defender: Tamper protection query failed, defaulting to "
                          "false error=Platform error: Failed to query MSFT_MpPreference: HRESULT Call failed with: "
                          "0x80041017",
                          "WARN qnl_hostinfo::provider::windows_defender: Service status check failed, validation will "
                          "be WMI-only error=Platform error: Failed to open WinDefend service: The specified service "
                          "does not exist as an installed service. (0x80070424)"));

  MachineDir disabled_dir;
  disabled_dir.write("wmi.toml", wmi_toml::query(kStatus, {status_row()}, kDefender) + preference(true));
  disabled_dir.toml("[services]\nWinDefend = \"running\"\n");
  auto d2 = qnl_runtime_testing::await(collect_defender_details(*disabled_dir.load()));
  ASSERT_TRUE(d2);
  EXPECT_FALSE(d2->tamper_protection_enabled);
  EXPECT_EQ(d2->validation.service_running, true);
}

TEST_F(Antivirus, DefenderFailsWithItsStatusRow) {
  struct Case {
    std::string wmi;
    std::string text;
  };
  const std::vector<Case> cases{
      {wmi_toml::failing(kStatus, "0x80041010", kDefender) + preference(false),
       "Platform error: Failed to query MSFT_MpComputerStatus (third-party AV may be active): HRESULT Call failed "
       "with: 0x80041010"},
      {wmi_toml::query(kStatus, {}, kDefender) + preference(false), "Platform error: No Defender status returned from WMI"},
      {wmi_toml::failing_namespace(kDefender, "0x8004100E"),
       "Platform error: Failed to connect to WMI namespace root\\Microsoft\\Windows\\Defender: 0x8004100E"},
  };
  for (const auto& c : cases) {
    MachineDir d;
    d.write("wmi.toml", c.wmi);
    auto m = d.load();
    ASSERT_TRUE(m) << m.error();
    LogCapture::clear();
    auto details = qnl_runtime_testing::await(collect_defender_details(*m));
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().message(), c.text);
    EXPECT_THAT(lines("WARN qnl_hostinfo::provider::windows_defender"), IsEmpty());  // nothing logged here
  }
}

// ---------------------------------------------------------------- detection
TEST_F(Antivirus, DetectionPrefersTheOtherVendor) {
  auto m = load(wmi_toml::query(kStatus, {status_row()}, kDefender) + preference(false),
                product("Windows Defender", 0) + product("CrowdStrike Falcon Sensor", 0),
                "[services]\nWinDefend = \"running\"\n");
  auto av = qnl_runtime_testing::await(detect_windows_antivirus(m));
  EXPECT_EQ(av.vendor, "crowd_strike");
  EXPECT_TRUE(av.enabled);
  EXPECT_EQ(av.security_center_products.size(), 2u);
  ASSERT_TRUE(av.defender_details);
  EXPECT_THAT(lines("INFO"), ElementsAre("INFO qnl_hostinfo::provider::windows_antivirus: Antivirus detection complete "
                                         "vendor=crowd_strike enabled=true security_center_count=2 "
                                         "has_defender_details=true"));
}

TEST_F(Antivirus, DetectionOnServers) {
  // No Security Center: Defender decides.
  auto m = load(wmi_toml::query(kStatus, {status_row()}, kDefender) + preference(false), "",
                "[services]\nWinDefend = \"running\"\n");
  auto av = qnl_runtime_testing::await(detect_windows_antivirus(m));
  EXPECT_EQ(av.vendor, "defender");
  EXPECT_TRUE(av.enabled);
  EXPECT_THAT(av.security_center_products, IsEmpty());
  EXPECT_THAT(lines("INFO"), ElementsAre("INFO qnl_hostinfo::provider::windows_antivirus: Antivirus detection complete "
                                         "vendor=defender enabled=true security_center_count=0 has_defender_details=true"));

  // Neither: an empty answer, a warning from each side, the summary still logged.
  LogCapture::clear();
  auto none = qnl_runtime_testing::await(detect_windows_antivirus(qnl_platform::linux_host()));
  EXPECT_EQ(none.vendor, "");
  EXPECT_FALSE(none.enabled);
  EXPECT_FALSE(none.defender_details);
  EXPECT_EQ(lines("WARN").size(), 2u);
  EXPECT_EQ(lines("WARN qnl_hostinfo::provider::windows_antivirus: Defender details unavailable (third-party AV may be "
                  "active) error=Platform error: Failed to connect to WMI namespace root\\Microsoft\\Windows\\Defender")
                .size(),
            1u);
  EXPECT_EQ(lines("INFO").size(), 1u);
}

}  // namespace
