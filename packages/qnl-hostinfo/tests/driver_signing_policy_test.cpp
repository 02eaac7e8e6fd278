// The driver-signing policy: code-integrity options, the Device Guard code-integrity status and
// the policy key, each degrading on its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_driver_signing_policy.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using Mode = pe::DriverSigningEnforcementMode;
using Status = pe::KernelCiPolicyStatus;

constexpr std::string_view kQuery = "SELECT CodeIntegrityPolicyEnforcementStatus FROM Win32_DeviceGuard";

struct Sources {
  std::string system;                 // the [system] keys
  std::vector<std::string> rows;      // one value per Win32_DeviceGuard row ("" a null value)
  bool wmi = true;                    // the namespace exists
  bool policy_key = false;            // SOFTWARE\Policies\Microsoft\Windows\DeviceGuard exists
  std::string faults;
};

std::shared_ptr<qnl_platform::Machine> machine(const Sources& s) {
  static std::vector<std::unique_ptr<MachineDir>> dirs;
  dirs.push_back(std::make_unique<MachineDir>());
  auto& d = *dirs.back();
  d.toml("[system]\n" + s.system + s.faults);
  if (s.wmi) {
    std::string wmi = "[[namespace]]\nname = 'root\\Microsoft\\Windows\\DeviceGuard'\n[[query]]\nnamespace = "
                      "'root\\Microsoft\\Windows\\DeviceGuard'\nwql = '" + std::string(kQuery) + "'\n";
    for (const auto& r : s.rows)
      wmi += "[[query.rows]]\nCodeIntegrityPolicyEnforcementStatus = { cim = \"uint32\"" +
             (r.empty() ? std::string() : ", value = " + r) + " }\n";
    d.write("wmi.toml", wmi);
  }
  d.reg(s.policy_key ? "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceGuard]\n"
                     : "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows]\n");
  auto m = d.load();
  if (!m) throw std::runtime_error(m.error());
  return *m;
}

TEST(DriverSigningPolicy, Table) {
  struct Case {
    const char* what;
    Sources setup;
    Mode mode;
    std::optional<bool> ci, test_signing;
    std::optional<Status> status;
  } cases[] = {
      {"options 0x1, audit mode", {"code_integrity_options = 1\n", {"1"}}, Mode::Warn, true, false,
       Status(std::in_place_index<1>)},
      {"options 0x1, enforced", {"code_integrity_options = 1\n", {"2"}}, Mode::Block, true, false,
       Status(std::in_place_index<2>)},
      {"options 0x1, not configured", {"code_integrity_options = 1\n", {"0"}}, Mode::Block, true, false,
       Status(std::in_place_index<0>)},
      {"options 0x1, no row", {"code_integrity_options = 1\n", {}}, Mode::Block, true, false, std::nullopt},
      {"options 0x1, first row null", {"code_integrity_options = 1\n", {"", "1"}}, Mode::Block, true, false, std::nullopt},
      {"options 0x1, first row decides", {"code_integrity_options = 1\n", {"1", "2"}}, Mode::Warn, true, false,
       Status(std::in_place_index<1>)},
      {"options 0x1, status 7", {"code_integrity_options = 1\n", {"7"}}, Mode::Block, true, false,
       Status(std::in_place_index<3>, 7u)},
      {"options 0x3 (test signing)", {"code_integrity_options = 3\n", {"1"}}, Mode::Ignore, true, true,
       Status(std::in_place_index<1>)},
      {"options 0x0, status 7", {"code_integrity_options = 0\n", {"7"}}, Mode::Ignore, false, false,
       Status(std::in_place_index<3>, 7u)},
      {"a failed options query", {"code_integrity_status = 0xC0000003\n", {"2"}}, Mode::Unknown, std::nullopt,
       std::nullopt, Status(std::in_place_index<2>)},
      {"no WMI", {"code_integrity_options = 1\n", {}, false}, Mode::Block, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = collect_driver_signing_policy(*machine(c.setup));
    EXPECT_EQ(p.enforcement_mode, c.mode) << c.what;
    EXPECT_EQ(p.code_integrity_enabled, c.ci) << c.what;
    EXPECT_EQ(p.test_signing_enabled, c.test_signing) << c.what;
    EXPECT_EQ(p.kernel_ci_policy_status, c.status) << c.what;
  }
}

TEST(DriverSigningPolicy, Derivation) {
  EXPECT_EQ(derive_driver_signing_enforcement(std::nullopt, true, std::nullopt), Mode::Ignore);
  EXPECT_EQ(derive_driver_signing_enforcement(std::nullopt, false, std::nullopt), Mode::Unknown);
  EXPECT_EQ(derive_driver_signing_enforcement(true, std::nullopt, Status(std::in_place_index<1>)), Mode::Warn);
  EXPECT_EQ(derive_driver_signing_enforcement(false, std::nullopt, Status(std::in_place_index<1>)), Mode::Ignore);
}

TEST(DriverSigningPolicy, PolicyKey) {
  EXPECT_EQ(collect_driver_signing_policy(*machine({"", {}, true, true})).is_group_policy_managed, true);
  EXPECT_EQ(collect_driver_signing_policy(*machine({"", {}, true, false})).is_group_policy_managed, false);
  Sources denied{"", {}, true, true,
               "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceGuard'\ncode = 5\n"};
  EXPECT_EQ(collect_driver_signing_policy(*machine(denied)).is_group_policy_managed, std::nullopt);
}

TEST(DriverSigningPolicy, Events) {
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  collect_driver_signing_policy(*machine({"code_integrity_options = 1\n", {"7"}}));
  collect_driver_signing_policy(*machine({"code_integrity_status = 0xC0000003\n", {}, false}));
  EXPECT_THAT(
      LogCapture::lines("windows_driver_signing_policy"),
      testing::ElementsAre(
          "DEBUG qnl_hostinfo::provider::windows_driver_signing_policy: Code integrity options queried "
          "raw_options=0x0001 ci_enabled=true test_signing=false",
          "DEBUG qnl_hostinfo::provider::windows_driver_signing_policy: Win32_DeviceGuard CI policy status queried "
          "raw_status=Some(7) kernel_ci_policy_status=Some(Unknown(7))",
          "WARN qnl_hostinfo::provider::windows_driver_signing_policy: Unknown CodeIntegrityPolicyEnforcementStatus "
          "value, defaulting to Block value=7",
          "WARN qnl_hostinfo::provider::windows_driver_signing_policy: "
          "NtQuerySystemInformation(SystemCodeIntegrityInformation) failed ntstatus=0xC0000003",
          "DEBUG qnl_hostinfo::provider::windows_driver_signing_policy: DeviceGuard WMI namespace unavailable for CI "
          "policy query graceful_degradation=true error=Platform error: Failed to connect to WMI namespace "
          "root\\Microsoft\\Windows\\DeviceGuard: Not implemented (0x80004001)"));
}

}  // namespace
