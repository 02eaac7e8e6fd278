// The registry readers of the system-security record (attack-surface-reduction rules, audit
// policy, PowerShell restrictions, exploit protection) against small recorded machines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_asr_rules.hpp"
#include "qnl_hostinfo/windows_audit_policy.hpp"
#include "qnl_hostinfo/windows_exploit_protection.hpp"
#include "qnl_hostinfo/windows_powershell.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SecurityReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  // A machine of one registry export and machine.toml.
  std::shared_ptr<qnl_platform::Machine> machine(std::string_view reg, std::string_view toml = "") {
    if (!reg.empty()) dir.reg(reg);
    dir.toml(toml);
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    LogCapture::clear();
    return m ? *m : nullptr;
  }
  static std::vector<std::string> lines(std::string_view target) { return LogCapture::lines(target); }
  MachineDir dir;
};

constexpr std::string_view kAsr =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\ASR]\n";
constexpr std::string_view kAsrRules =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\ASR\\Rules]\n";

// ---------------------------------------------------------------- attack-surface-reduction rules

TEST_F(SecurityReaders, AsrNothingConfigured) {
  auto m = machine("[HKEY_LOCAL_MACHINE\\SOFTWARE]\n");
  auto asr = collect_asr_rules_status(m->registry());
  EXPECT_THAT(asr.rules, IsEmpty());
  EXPECT_EQ(asr.block_count + asr.audit_count + asr.warn_count, 0u);
  EXPECT_EQ(asr.is_group_policy_managed, false);
  EXPECT_THAT(lines("windows_asr_rules"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_asr_rules: ASR rules registry key absent, ASR not "
                          "configured via GPO"));
}

TEST_F(SecurityReaders, AsrRulesInEnumerationOrderWithTheirActions) {
  auto m = machine(std::string(kAsr) + "\n" + std::string(kAsrRules) +
                   "\"9E6C4E1F-7D60-472F-BA1A-A39EF669E4B2\"=\"1\"\n"  // upper case, known
                   "\"11111111-2222-3333-4444-555555555555\"=\"2\"\n"  // not in the table
                   "\"c1db55ab-c21a-4637-bb3f-a12568109d35\"=\" 6 \"\n"
                   "\"01443614-cd74-433a-b99e-2ecdc07bfc25\"=\"0\"\n"
                   "\"Three\"=\"3\"\n"
                   "\"TwoDigits\"=\"01\"\n"
                   "\"Empty\"=\"\"\n"
                   "\"Word\"=\"block\"\n"
                   "\"AsDword\"=dword:00000001\n"
                   "\"Expand\"=hex(2):32,00,00,00\n");
  auto asr = collect_asr_rules_status(m->registry());
  ASSERT_EQ(asr.rules.size(), 5u);
  EXPECT_EQ(asr.rules[0], (pe::AsrRule{"9e6c4e1f-7d60-472f-ba1a-a39ef669e4b2",
                                       std::string("Block credential stealing from LSASS"), pe::AsrRuleMode::Block}));
  EXPECT_EQ(asr.rules[1], (pe::AsrRule{"11111111-2222-3333-4444-555555555555", std::nullopt, pe::AsrRuleMode::Audit}));
  EXPECT_EQ(asr.rules[2].action, pe::AsrRuleMode::Warn);
  EXPECT_EQ(asr.rules[2].name, "Use advanced protection against ransomware");
  EXPECT_EQ(asr.rules[3].action, pe::AsrRuleMode::Disabled);
  EXPECT_EQ(asr.rules[4].action, pe::AsrRuleMode::Audit);  // REG_EXPAND_SZ "2"
  // Disabled entries are listed but counted nowhere.
  EXPECT_EQ(asr.block_count, 1u);
  EXPECT_EQ(asr.audit_count, 2u);
  EXPECT_EQ(asr.warn_count, 1u);
  EXPECT_EQ(asr.is_group_policy_managed, true);
  // The DWORD value is never seen; each bad text is named with its data as read.
  EXPECT_THAT(lines("Unexpected ASR"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_asr_rules: Unexpected ASR rule action value, skipping "
                          "guid=Three value=3",
                          "WARN qnl_hostinfo::provider::windows_asr_rules: Unexpected ASR rule action value, skipping "
                          "guid=TwoDigits value=01",
                          "WARN qnl_hostinfo::provider::windows_asr_rules: Unexpected ASR rule action value, skipping "
                          "guid=Empty value=",
                          "WARN qnl_hostinfo::provider::windows_asr_rules: Unexpected ASR rule action value, skipping "
                          "guid=Word value=block"));
}

TEST_F(SecurityReaders, AsrFailuresCostOnlyTheirPart) {
  auto m = machine(std::string(kAsr) + "\n" + std::string(kAsrRules) + "\"x\"=\"1\"\n",
                   "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit "
                   "Guard\\ASR\\Rules'\ncode = 5\n"
                   "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit "
                   "Guard\\ASR'\ncode = 1450\n");
  auto asr = collect_asr_rules_status(m->registry());
  EXPECT_THAT(asr.rules, IsEmpty());
  EXPECT_EQ(asr.is_group_policy_managed, std::nullopt);
  auto warns = lines("WARN");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_THAT(warns[0], ::testing::HasSubstr("Failed to open ASR rules registry key error=Platform error: "
                                             "RegOpenKeyExW failed for SOFTWARE\\Policies\\Microsoft\\Windows "
                                             "Defender\\Windows Defender Exploit Guard\\ASR\\Rules: error code 5"));
  EXPECT_THAT(warns[1], ::testing::HasSubstr("Failed to check ASR Group Policy registry key error="));
}

// ---------------------------------------------------------------- audit policy

TEST_F(SecurityReaders, AuditPolicyOfAFreshHost) {
  auto m = machine("[HKEY_LOCAL_MACHINE\\SOFTWARE]\n");
  auto audit = collect_audit_policy(m->registry(), m->services());
  EXPECT_EQ(audit, (pe::AuditPolicyConfig{false, false, false, false, false, std::nullopt, false}));
  EXPECT_THAT(lines("windows_audit_policy"),
              ElementsAre(::testing::HasSubstr("DEBUG qnl_hostinfo::provider::windows_audit_policy: CrashOnAuditFail absent"),
                          ::testing::HasSubstr("Sysmon64 not installed, checking 32-bit variant graceful_degradation=true"),
                          ::testing::HasSubstr("Sysmon not installed (neither Sysmon64 nor Sysmon found)"),
                          "WARN qnl_hostinfo::provider::windows_audit_policy: Security event log MaxSize registry "
                          "value absent"));
}

TEST_F(SecurityReaders, AuditPolicyValues) {
  struct Case {
    std::string lsa;  // values of the Lsa key
    std::string services;
    pe::AuditPolicyConfig expected;
    std::vector<std::string> warnings;
  };
  const std::string key_lsa = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa]\n";
  std::vector<Case> cases = {
      {"\"SCENoApplyLegacyAuditPolicy\"=dword:00000001\n\"CrashOnAuditFail\"=dword:00000001\n",
       "[services]\nSysmon64 = \"running\"\n",
       {true, false, true, true, false, std::nullopt, false},
       {}},
      // 2 is true with a warning; 2 for the flag is no flag.
      {"\"SCENoApplyLegacyAuditPolicy\"=dword:00000002\n\"CrashOnAuditFail\"=dword:00000002\n",
       "[services]\nSysmon64 = \"stopped\"\nSysmon = \"running\"\n",
       {false, false, true, false, false, std::nullopt, false},
       {"Unexpected DWORD registry value for boolean flag", "CrashOnAuditFail=2: system was halted"}},
      {"\"CrashOnAuditFail\"=dword:00000005\n", "[services]\nSysmon = \"running\"\n",
       {false, false, std::nullopt, true, false, std::nullopt, false},
       {"Unexpected CrashOnAuditFail value value=5"}},
      {"\"CrashOnAuditFail\"=\"1\"\n", "",
       {false, false, std::nullopt, false, false, std::nullopt, false},
       {"Failed to query CrashOnAuditFail error=Platform error: RegGetValueW failed for "
        "SYSTEM\\CurrentControlSet\\Control\\Lsa\\CrashOnAuditFail: error code"}},
  };
  for (const auto& c : cases) {
    MachineDir d;
    d.reg(key_lsa + c.lsa +
          "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security]\n\"MaxSize\"=dword:01400000\n");
    d.toml(c.services);
    auto m = d.load();
    ASSERT_TRUE(m) << m.error();
    LogCapture::clear();
    auto audit = collect_audit_policy((*m)->registry(), (*m)->services());
    auto want = c.expected;
    want.security_log_max_size_bytes = 20971520u;
    EXPECT_EQ(audit, want) << c.lsa;
    auto warns = LogCapture::lines("WARN");
    ASSERT_EQ(warns.size(), c.warnings.size()) << c.lsa;
    for (std::size_t i = 0; i < warns.size(); ++i) EXPECT_THAT(warns[i], ::testing::HasSubstr(c.warnings[i]));
  }
}

TEST_F(SecurityReaders, AuditPolicyKeysPresentOrDenied) {
  auto m = machine(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\EventLog\\EventForwarding\\SubscriptionManager]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\Audit]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\Audit]\n"
      "\"ProcessCreationIncludeCmdLine_Enabled\"=dword:00000001\n",
      "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\Audit'\ncode = 5\n");
  auto audit = collect_audit_policy(m->registry(), m->services());
  EXPECT_EQ(audit.command_line_auditing_enabled, true);
  EXPECT_EQ(audit.event_forwarding_configured, true);
  EXPECT_EQ(audit.is_group_policy_managed, std::nullopt);
  EXPECT_THAT(lines("Failed to check audit policy Group Policy key"), ::testing::SizeIs(1));
}

// ---------------------------------------------------------------- PowerShell

TEST_F(SecurityReaders, LockdownPolicyTable) {
  struct Case {
    std::string value;  // the .reg form of __PSLockdownPolicy
    std::optional<bool> clm;
    std::string log;  // the one event of the language mode
  };
  std::vector<Case> cases = {
      {"\"8\"", true, ""},
      {"\" 8 \"", true, ""},
      {"\"+8\"", true, ""},
      {"\"4\"", false, ""},
      {"\"0\"", false, ""},
      {"\"0x8\"", std::nullopt, "WARN qnl_hostinfo::provider::windows_powershell: Non-numeric __PSLockdownPolicy value; "
                               "CLM state is indeterminate raw=0x8"},
      {"\"-8\"", std::nullopt, "Non-numeric"},
      {"\"\"", std::nullopt, "Non-numeric"},
      {"\"4294967296\"", std::nullopt, "Non-numeric"},
      {"\"4294967295\"", std::nullopt, "Unexpected __PSLockdownPolicy value; CLM state is indeterminate value=4294967295"},
      {"\"12\"", std::nullopt, "Unexpected __PSLockdownPolicy value; CLM state is indeterminate value=12"},
      {"dword:00000008", std::nullopt, "DEBUG qnl_hostinfo::provider::windows_powershell: __PSLockdownPolicy absent, "
                                       "CLM not configured via registry"},
      {"hex(2):38,00,00,00", std::nullopt, "__PSLockdownPolicy absent"},
  };
  for (const auto& c : cases) {
    MachineDir d;
    d.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment]\n"
          "\"__PSLockdownPolicy\"=" + c.value + "\n");
    auto m = d.load();
    ASSERT_TRUE(m) << m.error();
    LogCapture::clear();
    auto ps = read_powershell_security((*m)->registry());
    EXPECT_EQ(ps.constrained_language_mode, c.clm) << c.value;
    auto events = LogCapture::lines("windows_powershell");
    if (c.log.empty()) {
      EXPECT_THAT(events, IsEmpty()) << c.value;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.value;
      EXPECT_THAT(events[0], ::testing::HasSubstr(c.log));
    }
  }
}

TEST_F(SecurityReaders, PowerShellPolicies) {
  // An empty policy root: managed, the three logging flags absent.
  auto m = machine("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\PowerShell]\n");
  auto ps = read_powershell_security(m->registry());
  EXPECT_EQ(ps, (pe::PowerShellSecurityConfig{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_THAT(lines("Registry value absent"), ::testing::SizeIs(3));
  EXPECT_THAT(lines("Environment registry key absent \u2014 unexpected on Windows"), ::testing::SizeIs(1));

  MachineDir d;
  d.reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\PowerShell\\ScriptBlockLogging]\n"
        "\"EnableScriptBlockLogging\"=dword:00000002\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\PowerShell\\ModuleLogging]\n"
        "\"EnableModuleLogging\"=\"1\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\PowerShell\\Transcription]\n"
        "\"EnableTranscripting\"=dword:00000001\n");
  auto m2 = d.load();
  ASSERT_TRUE(m2) << m2.error();
  LogCapture::clear();
  ps = read_powershell_security((*m2)->registry());
  EXPECT_EQ(ps.script_block_logging_enabled, std::nullopt);
  EXPECT_EQ(ps.module_logging_enabled, std::nullopt);
  EXPECT_EQ(ps.transcription_enabled, true);
  EXPECT_EQ(ps.is_group_policy_managed, true);
  EXPECT_THAT(LogCapture::lines("Unexpected DWORD registry value for boolean flag"), ::testing::SizeIs(1));
  EXPECT_THAT(LogCapture::lines("Registry query failed for boolean flag"), ::testing::SizeIs(1));

  // No policy at all: not managed.
  MachineDir none;
  none.reg("[HKEY_LOCAL_MACHINE\\SOFTWARE]\n");
  auto m3 = none.load();
  ASSERT_TRUE(m3);
  EXPECT_EQ(read_powershell_security((*m3)->registry()).is_group_policy_managed, false);
}

// ---------------------------------------------------------------- exploit protection

TEST_F(SecurityReaders, ExploitProtectionTable) {
  struct Case {
    std::string kernel;  // values of the Session Manager kernel key ("" no key)
    std::optional<bool> sehop;
    std::optional<bool> aslr;
    std::vector<std::string> events;
  };
  std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt,
       {"SEHOP registry key absent, OS default applies", "MitigationOptions registry key absent, ASLR is opt-in only"}},
      {"\"DisableExceptionChainValidation\"=dword:00000000\n\"MitigationOptions\"=hex(b):20,00,00,00,00,00,00,00\n",
       true, true, {}},
      {"\"DisableExceptionChainValidation\"=dword:00000001\n\"MitigationOptions\"=hex(b):00,01,00,00,00,00,00,00\n",
       false, false, {}},
      {"\"DisableExceptionChainValidation\"=dword:00000002\n\"MitigationOptions\"=hex(b):20,01,00,00,00,00,00,00\n",
       std::nullopt, true, {"Unexpected DisableExceptionChainValidation registry value value=2"}},
      {"\"DisableExceptionChainValidation\"=\"0\"\n\"MitigationOptions\"=hex:20,00,00,00,00,00,00,00\n", std::nullopt,
       std::nullopt, {"SEHOP registry query failed error=", "MitigationOptions registry query failed error="}},
  };
  for (const auto& c : cases) {
    MachineDir d;
    d.reg(c.kernel.empty() ? "[HKEY_LOCAL_MACHINE\\SYSTEM]\n"
                           : "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel]\n" +
                                 c.kernel);
    d.toml("[system]\ndep_policy = 3\n[cpuid]\n\"0\" = [0x16, 0, 0, 0]\n\"7\" = [0, 0, 0x80, 0]\n");
    auto m = d.load();
    ASSERT_TRUE(m) << m.error();
    LogCapture::clear();
    auto ep = read_exploit_protection((*m)->registry(), (*m)->system());
    EXPECT_EQ(ep.dep_policy, pe::DepPolicy::OptOut);
    EXPECT_EQ(ep.sehop_enabled, c.sehop) << c.kernel;
    EXPECT_EQ(ep.mandatory_aslr_enabled, c.aslr) << c.kernel;
    EXPECT_EQ(ep.cet_available, true);
    EXPECT_EQ(ep.is_group_policy_managed, false);
    auto events = LogCapture::lines("windows_exploit_protection");
    ASSERT_EQ(events.size(), c.events.size()) << c.kernel;
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_THAT(events[i], ::testing::HasSubstr(c.events[i]));
  }
}

TEST_F(SecurityReaders, ExploitProtectionProcessorAndPolicy) {
  // An empty ExploitGuard key still counts; a DEP value past 3 and an old processor.
  auto m = machine("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\ExploitGuard]\n",
                   "[system]\ndep_policy = 4\n[cpuid]\n\"0\" = [0x6, 0, 0, 0]\n\"7\" = [0, 0, 0x80, 0]\n");
  auto ep = read_exploit_protection(m->registry(), m->system());
  EXPECT_EQ(ep.dep_policy, std::nullopt);
  EXPECT_EQ(ep.cet_available, false);
  EXPECT_EQ(ep.is_group_policy_managed, true);
  EXPECT_THAT(lines("Unknown DEP policy value from GetSystemDEPPolicy value=4"), ::testing::SizeIs(1));

  MachineDir bare;  // no CPUID at all
  auto m2 = bare.load();
  ASSERT_TRUE(m2);
  EXPECT_FALSE(cet_shadow_stack_available((*m2)->system()));
}

}  // namespace
