#include <gtest/gtest.h>

#include "qnl_posture_evidence/windows_config_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::read_mismatches;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);
const std::string kAtText = "2025-03-01T12:00:00Z";

WindowsUserAccount account(std::string name) {
  WindowsUserAccount a;
  a.name = std::move(name);
  a.sid = "S-1-5-21-1-2-3-1001";
  a.local_account = a.enabled = a.password_changeable = a.password_required = true;
  a.account_type = WindowsAccountType::User;
  return a;
}

TEST(WindowsConfigRecords, Census) {
  unit_census<DepPolicy>({"always_off", "always_on", "opt_in", "opt_out"});
  unit_census<AppLockerCollection>({"exe", "msi", "script", "dll", "appx"});
  unit_census<AppLockerEnforcementMode>({"not_configured", "audit_only", "enforced"});
  unit_census<WdacEnforcementMode>({"not_configured", "audit", "enforced", "unknown"});
  unit_census<AsrRuleMode>({"Disabled", "Block", "Audit", "Warn"});
  unit_census<WindowsAccountType>({"user", "administrator", "guest", "system", "service", "unknown"});
  unit_census<GroupType>({"local", "global_domain", "universal_domain", "built_in", "unknown"});
  unit_census<WindowsSessionType>({"console", "rdp_tcp", "rdp", "unknown"});
  unit_census<SessionConnectionState>({"active", "connected", "disconnected", "idle", "down", "unknown"});
  unit_census<WindowsMdmEnrollmentType>(
      {"mdm_only", "azure_ad_join", "hybrid_azure_ad_join", "domain_join", "unknown", "not_enrolled"});
  unit_census<MdmDetectionTier>({"cert_store", "enrollments_registry", "aad_join_registry", "domain_wmi", "policy_manager"});

  EXPECT_EQ(field_census<WindowsSystemSecurity>(),
            "vbs_status null, domain_info omitted, exploit_protection, wdac_policies, applocker_status omitted, "
            "powershell_security, asr_rules, audit_policy, collected_at");
  EXPECT_EQ(field_census<VbsStatus>(), "enabled, hvci_enabled null, credential_guard_enabled null");
  EXPECT_EQ(field_census<WindowsDomainInfo>(), "is_domain_joined, domain_name omitted, workgroup_name omitted");
  EXPECT_EQ(field_census<ExploitProtectionStatus>(),
            "dep_policy null, sehop_enabled null, mandatory_aslr_enabled null, cet_available null, "
            "is_group_policy_managed null");
  EXPECT_EQ(field_census<WdacPolicy>(),
            "policy_id, policy_name omitted, enforcement_mode, version omitted, is_base_policy omitted");
  EXPECT_EQ(field_census<AppLockerStatus>(), "service_running omitted, collections, is_configured, collected_at");
  EXPECT_EQ(field_census<AppLockerCollectionStatus>(), "collection, enforcement_mode, rule_count, rule_types");
  EXPECT_EQ(field_census<AppLockerRuleTypeCounts>(), "publisher_rules, path_rules, hash_rules");
  EXPECT_EQ(field_census<PowerShellSecurityConfig>(),
            "constrained_language_mode omitted, script_block_logging_enabled omitted, module_logging_enabled omitted, "
            "transcription_enabled omitted, is_group_policy_managed omitted");
  EXPECT_EQ(field_census<AsrRulesStatus>(),
            "rules, block_count, audit_count, warn_count, is_group_policy_managed omitted");
  EXPECT_EQ(field_census<AsrRule>(), "id, name omitted, action");
  EXPECT_EQ(field_census<AuditPolicyConfig>(),
            "is_advanced_policy omitted, command_line_auditing_enabled omitted, crash_on_audit_fail omitted, "
            "sysmon_running omitted, event_forwarding_configured omitted, security_log_max_size_bytes omitted, "
            "is_group_policy_managed omitted");
  EXPECT_EQ(field_census<WindowsUserAccount>(),
            "name, sid, domain null, full_name null, local_account, enabled, lockout, password_changeable, "
            "password_expires, password_required, account_type, description omitted, groups omitted, "
            "active_session omitted");
  EXPECT_EQ(field_census<GroupMembership>(), "name, sid, domain null, group_type");
  EXPECT_EQ(field_census<SessionInfo>(),
            "session_id, session_type, state, logon_time null, last_input_time null, client_name omitted, "
            "client_address omitted");
  EXPECT_EQ(field_census<WindowsLocalUsers>(),
            "users, disabled_count, system_count, total_count, max_results omitted, truncated omitted, collected_at");
  EXPECT_EQ(field_census<WindowsLoggedInUsers>(), "users, total_count, session_type_breakdown omitted, collected_at");
  EXPECT_EQ(field_census<WindowsDomainUsers>(),
            "users, total_count, username_filter omitted, domain_filter omitted, truncated omitted, collected_at");
  EXPECT_EQ(field_census<MdmTierError>(), "tier, message");
  EXPECT_EQ(field_census<WindowsMdmInfo>(),
            "is_enrolled, provider_name omitted, organization omitted, enrollment_type, has_identity_cert, "
            "is_key_hardware_backed omitted, server_url omitted, cert_thumbprint omitted, cert_chain_der omitted "
            "defaulted, is_azure_ad_joined, tenant_id omitted, idp_domain omitted, aad_join_user omitted, "
            "is_domain_joined, is_supervised omitted, collected_at, scep_certificate_der omitted defaulted, "
            "tier_errors omitted defaulted");
}

// The summary with nothing known: "vbs_status" null, no "domain_info" or "applocker_status",
// exploit protection with five nulls, empty PowerShell and audit objects.
TEST(WindowsConfigRecords, SystemSecurityWithNothingKnown) {
  WindowsSystemSecurity s;
  s.collected_at = kAt;
  const std::string json =
      R"({"vbs_status":null,"exploit_protection":{"dep_policy":null,"sehop_enabled":null,"mandatory_aslr_enabled":null,)"
      R"("cet_available":null,"is_group_policy_managed":null},"wdac_policies":[],"powershell_security":{},)"
      R"("asr_rules":{"rules":[],"block_count":0,"audit_count":0,"warn_count":0},"audit_policy":{},)"
      R"("collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(s), json);
  EXPECT_EQ(qnl_wire::to_json_value_of(s), *qnl_wire::parse_json(json));
  EXPECT_EQ(cbor_hex(s),
            "a7" + t("vbs_status") + "f6" + t("exploit_protection") + "a5" + t("dep_policy") + "f6" + t("sehop_enabled") +
                "f6" + t("mandatory_aslr_enabled") + "f6" + t("cet_available") + "f6" + t("is_group_policy_managed") +
                "f6" + t("wdac_policies") + "80" + t("powershell_security") + "a0" + t("asr_rules") + "a4" + t("rules") +
                "80" + t("block_count") + "00" + t("audit_count") + "00" + t("warn_count") + "00" + t("audit_policy") +
                "a0" + t("collected_at") + t(kAtText));
  expect_reads_back(s, json);
  auto pretty = qnl_wire::to_json(s.powershell_security, qnl_wire::JsonWriter::Style::Pretty);
  EXPECT_EQ(pretty, "{}");

  // Present optional records and a known false are written; the others stay out.
  s.domain_info = WindowsDomainInfo{false, {}, "WORKGROUP"};
  s.vbs_status = VbsStatus{true, {}, false};
  s.audit_policy.security_log_max_size_bytes = 4294967295u;
  s.powershell_security.transcription_enabled = false;
  auto text = qnl_wire::to_json(s);
  EXPECT_NE(text.find(R"({"vbs_status":{"enabled":true,"hvci_enabled":null,"credential_guard_enabled":false},)"
                      R"("domain_info":{"is_domain_joined":false,"workgroup_name":"WORKGROUP"},"exploit_protection")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("powershell_security":{"transcription_enabled":false})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("audit_policy":{"security_log_max_size_bytes":4294967295})"), std::string::npos) << text;
  expect_reads_back(s, text);
}

TEST(WindowsConfigRecords, ExploitProtectionIsAlwaysFiveKeys) {
  ExploitProtectionStatus none;
  for (auto path : qnl_wire::kReadPaths) {
    auto empty = qnl_wire::read_over<ExploitProtectionStatus>("{}", path);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(*empty, none);
    auto nulls = qnl_wire::read_over<ExploitProtectionStatus>("[null,null,null,null,null]", path);
    ASSERT_TRUE(nulls) << nulls.error().text();
    EXPECT_EQ(*nulls, none);
  }
  EXPECT_EQ(read_mismatches<ExploitProtectionStatus>({
                {"[]", "invalid length 0, expected struct ExploitProtectionStatus with 5 elements at line 1 column 2",
                 "invalid length 0, expected struct ExploitProtectionStatus with 5 elements"},
                {R"({"dep_policy":{"opt_out":null}})", "ok", "ok"},
                {R"({"dep_policy":"OptOut"})",
                 "unknown variant `OptOut`, expected one of `always_off`, `always_on`, `opt_in`, `opt_out` at line 1 "
                 "column 22",
                 "unknown variant `OptOut`, expected one of `always_off`, `always_on`, `opt_in`, `opt_out`"},
                {R"({"sehop_enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18",
                 "invalid type: integer `1`, expected a boolean"},
            }),
            "");
  EXPECT_EQ(qnl_wire::to_json(none),
            R"({"dep_policy":null,"sehop_enabled":null,"mandatory_aslr_enabled":null,"cet_available":null,)"
            R"("is_group_policy_managed":null})");
  ExploitProtectionStatus some{DepPolicy::OptOut, true, false, true, {}};
  EXPECT_EQ(cbor_hex(some), "a5" + t("dep_policy") + t("opt_out") + t("sehop_enabled") + "f5" +
                                t("mandatory_aslr_enabled") + "f4" + t("cet_available") + "f5" +
                                t("is_group_policy_managed") + "f6");
}

TEST(WindowsConfigRecords, SystemSecurityReading) {
  const std::string parts = R"("exploit_protection":{},"wdac_policies":[],"powershell_security":{},)"
                            R"("asr_rules":{"rules":[],"block_count":0,"audit_count":0,"warn_count":0},)"
                            R"("audit_policy":{})";
  EXPECT_EQ(read_mismatches<WindowsSystemSecurity>({
                {R"({"vbs_status":null,"domain_info":null,"applocker_status":null,)" + parts + R"(,"collected_at":")" +
                     kAtText + R"("})",
                 "ok", "ok"},
                {R"({"wdac_policies":[]})", "missing field `exploit_protection` at line 1 column 20",
                 "missing field `exploit_protection`"},
                {R"({"exploit_protection":null})",
                 "invalid type: null, expected struct ExploitProtectionStatus at line 1 column 26",
                 "invalid type: null, expected struct ExploitProtectionStatus"},
                {R"({"exploit_protection":{},"wdac_policies":null})",
                 "invalid type: null, expected a sequence at line 1 column 45", "invalid type: null, expected a sequence"},
            }),
            "");
  EXPECT_EQ(read_mismatches<AsrRulesStatus>({
                {R"({"rules":[],"block_count":5,"audit_count":0,"warn_count":0})", "ok", "ok"},
                {R"({"rules":[],"block_count":5,"audit_count":0})", "missing field `warn_count` at line 1 column 44",
                 "missing field `warn_count`"},
                {R"({"rules":[],"block_count":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 36",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"({"rules":[],"rules":[]})", "duplicate field `rules` at line 1 column 19", "duplicate field `rules`"},
            }),
            "");
  // The counts are the collector's: five blocks over no rule read unchanged.
  auto asr = qnl_wire::from_json<AsrRulesStatus>(R"({"rules":[],"block_count":5,"audit_count":0,"warn_count":0})");
  ASSERT_TRUE(asr);
  EXPECT_EQ(asr->block_count, 5u);
  EXPECT_FALSE(asr->is_group_policy_managed);

  EXPECT_EQ(read_mismatches<AsrRule>({
                {R"({"id":"d4f940ab-401b-4efc-aadc-ad5f3c50688a","action":"Block"})", "ok", "ok"},
                {R"({"id":"x","action":{"Audit":null}})", "ok", "ok"},
                {R"(["d4f940ab-401b-4efc-aadc-ad5f3c50688a",null,"Audit"])", "ok", "ok"},
                {R"({"id":"x","action":"block"})",
                 "unknown variant `block`, expected one of `Disabled`, `Block`, `Audit`, `Warn` at line 1 column 26",
                 "unknown variant `block`, expected one of `Disabled`, `Block`, `Audit`, `Warn`"},
                {R"({"action":"Warn"})", "missing field `id` at line 1 column 17", "missing field `id`"},
            }),
            "");
  auto rule = qnl_wire::from_json<AsrRule>(R"({"id":"x","action":"Block"})");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->action, AsrAction::Block);
  EXPECT_EQ(qnl_wire::to_json(*rule), R"({"id":"x","action":"Block"})");
  rule->name = "Block credential stealing from LSASS";
  EXPECT_EQ(qnl_wire::to_json(*rule), R"({"id":"x","name":"Block credential stealing from LSASS","action":"Block"})");

  EXPECT_EQ(read_mismatches<AuditPolicyConfig>({
                {"{}", "ok", "ok"},
                {"[]", "invalid length 0, expected struct AuditPolicyConfig with 7 elements at line 1 column 2",
                 "invalid length 0, expected struct AuditPolicyConfig with 7 elements"},
                {R"("x")", "invalid type: string \"x\", expected struct AuditPolicyConfig at line 1 column 3",
                 "invalid type: string \"x\", expected struct AuditPolicyConfig"},
                {R"({"security_log_max_size_bytes":4294967295})", "ok", "ok"},
                {R"({"security_log_max_size_bytes":-1})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 33",
                 "invalid value: integer `-1`, expected u32"},
            }),
            "");
  EXPECT_EQ(read_mismatches<VbsStatus>({
                {R"({"enabled":true})", "ok", "ok"},
                {"[true]", "invalid length 1, expected struct VbsStatus with 3 elements at line 1 column 6",
                 "invalid length 1, expected struct VbsStatus with 3 elements"},
                {R"({"Enabled":true})", "missing field `enabled` at line 1 column 16", "missing field `enabled`"},
            }),
            "");
}

TEST(WindowsConfigRecords, ApplicationControl) {
  WdacPolicy p;
  p.policy_id = *qnl_wire::parse_uuid("a244370e-44c9-4c06-b551-f6016e563076");
  p.enforcement_mode = WdacEnforcementMode::Enforced;
  EXPECT_EQ(qnl_wire::to_json(p), R"({"policy_id":"a244370e-44c9-4c06-b551-f6016e563076","enforcement_mode":"enforced"})");
  p.is_base_policy = true;
  EXPECT_EQ(qnl_wire::to_json(p), R"({"policy_id":"a244370e-44c9-4c06-b551-f6016e563076","enforcement_mode":"enforced",)"
                                  R"("is_base_policy":true})");
  EXPECT_EQ(read_mismatches<WdacPolicy>({
                {R"({"policy_id":"{A244370E-44C9-4C06-B551-F6016E563076}","enforcement_mode":"audit"})", "ok", "ok"},
                {R"({"policy_id":"urn:uuid:a244370e-44c9-4c06-b551-f6016e563076","enforcement_mode":"audit"})", "ok",
                 "ok"},
                {R"({"policy_id":"a244370e-44c9-4c06-b551-f6016e563076"})",
                 "missing field `enforcement_mode` at line 1 column 52", "missing field `enforcement_mode`"},
                {R"({"policy_id":7,"enforcement_mode":"audit"})",
                 "invalid type: integer `7`, expected a formatted UUID string at line 1 column 14",
                 "invalid type: integer `7`, expected a formatted UUID string"},
            }),
            "");

  AppLockerStatus a;
  a.collections = {{AppLockerCollection::Exe, AppLockerEnforcementMode::Enforced, 3, {1, 2, 0}}};
  a.is_configured = true;
  a.collected_at = kAt;
  a.service_running = true;
  const std::string json =
      R"({"service_running":true,"collections":[{"collection":"exe","enforcement_mode":"enforced","rule_count":3,)"
      R"("rule_types":{"publisher_rules":1,"path_rules":2,"hash_rules":0}}],"is_configured":true,)"
      R"("collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(a), json);
  expect_reads_back(a, json);
  a.service_running.reset();
  a.collections.clear();
  a.is_configured = false;
  EXPECT_EQ(qnl_wire::to_json(a), R"({"collections":[],"is_configured":false,"collected_at":"2025-03-01T12:00:00Z"})");
  EXPECT_EQ(cbor_hex(a).substr(0, 2), "a3");

  EXPECT_EQ(read_mismatches<AppLockerCollectionStatus>({
                {R"({"collection":"exe","enforcement_mode":"audit","rule_count":0,"rule_types":[0,0,0]})",
                 "unknown variant `audit`, expected one of `not_configured`, `audit_only`, `enforced` at line 1 "
                 "column 46",
                 "unknown variant `audit`, expected one of `not_configured`, `audit_only`, `enforced`"},
                {R"({"collection":"EXE"})",
                 "unknown variant `EXE`, expected one of `exe`, `msi`, `script`, `dll`, `appx` at line 1 column 19",
                 "unknown variant `EXE`, expected one of `exe`, `msi`, `script`, `dll`, `appx`"},
                {R"({"collection":"dll","enforcement_mode":"enforced","rule_count":-1})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 65",
                 "invalid value: integer `-1`, expected u32"},
                {R"({"collection":"dll","enforcement_mode":"enforced","rule_count":1})",
                 "missing field `rule_types` at line 1 column 65", "missing field `rule_types`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<AppLockerRuleTypeCounts>({
                {"[3,0,12]", "ok", "ok"},
                {"[3,0]", "invalid length 2, expected struct AppLockerRuleTypeCounts with 3 elements at line 1 column 5",
                 "invalid length 2, expected struct AppLockerRuleTypeCounts with 3 elements"},
            }),
            "");
}

TEST(WindowsConfigRecords, AccountsWriteNullsAndLeaveOutWhatIsUnknown) {
  auto a = account("alice");
  const std::string bare =
      R"({"name":"alice","sid":"S-1-5-21-1-2-3-1001","domain":null,"full_name":null,"local_account":true,)"
      R"("enabled":true,"lockout":false,"password_changeable":true,"password_expires":false,"password_required":true,)"
      R"("account_type":"user"})";
  EXPECT_EQ(qnl_wire::to_json(a), bare);
  EXPECT_EQ(cbor_hex(a).substr(0, 2), "ab");
  expect_reads_back(a, bare);

  // A known empty group list is written; an unknown one is not.
  a.groups.emplace();
  EXPECT_EQ(qnl_wire::to_json(a), bare.substr(0, bare.size() - 1) + R"(,"groups":[]})");
  expect_reads_back(a, qnl_wire::to_json(a));

  GroupMembership g{"Users", "S-1-5-32-545", {}, GroupType::BuiltIn};
  EXPECT_EQ(qnl_wire::to_json(g), R"({"name":"Users","sid":"S-1-5-32-545","domain":null,"group_type":"built_in"})");
  EXPECT_EQ(qnl_wire::to_json(g, qnl_wire::JsonWriter::Style::Pretty),
            "{\n  \"name\": \"Users\",\n  \"sid\": \"S-1-5-32-545\",\n  \"domain\": null,\n  \"group_type\": \"built_in\"\n}");

  a.description = "Quote \" and \\ and \x01";
  a.active_session = SessionInfo{2, SessionType::RdpTcp, SessionState::Active, kAt, {}, {}, "10.0.0.5"};
  auto text = qnl_wire::to_json(a);
  EXPECT_NE(text.find(R"("account_type":"user","description":"Quote \" and \\ and \u0001","groups":[],)"
                      R"("active_session":{"session_id":2,"session_type":"rdp_tcp","state":"active",)"
                      R"("logon_time":"2025-03-01T12:00:00Z","last_input_time":null,"client_address":"10.0.0.5"}})"),
            std::string::npos)
      << text;
  expect_reads_back(a, text);

  EXPECT_EQ(qnl_wire::to_json(WindowsDomainInfo{true, {}, {}}), R"({"is_domain_joined":true})");
  EXPECT_EQ(read_mismatches<WindowsDomainInfo>({
                {R"({"is_domain_joined":false})", "ok", "ok"},
                {R"({"domain_name":"corp"})", "missing field `is_domain_joined` at line 1 column 22",
                 "missing field `is_domain_joined`"},
                {R"({"is_domain_joined":"yes"})",
                 "invalid type: string \"yes\", expected a boolean at line 1 column 25",
                 "invalid type: string \"yes\", expected a boolean"},
            }),
            "");
}

TEST(WindowsConfigRecords, AccountReading) {
  const std::string fifteen = R"(["a","S",null,null,true,true,false,true,true,true,"user",null,null,null,1])";
  EXPECT_EQ(read_mismatches<WindowsUserAccount>({
                {fifteen, "trailing characters at line 1 column 73", "invalid length 15, expected 14 elements in sequence"},
                {"[]", "invalid length 0, expected struct WindowsUserAccount with 14 elements at line 1 column 2",
                 "invalid length 0, expected struct WindowsUserAccount with 14 elements"},
                {R"({"enabled":true})", "missing field `name` at line 1 column 16", "missing field `name`"},
                {R"({"name":"a","sid":"S","local_account":true,"enabled":"true"})",
                 "invalid type: string \"true\", expected a boolean at line 1 column 59",
                 "invalid type: string \"true\", expected a boolean"},
                {R"({"name":"a","groups":{}})", "invalid type: map, expected a sequence at line 1 column 21",
                 "invalid type: map, expected a sequence"},
                {R"({"active_session":null,"active_session":null})",
                 "duplicate field `active_session` at line 1 column 39", "duplicate field `active_session`"},
                {R"({"name":"a","account_type":"Unknown"})",
                 "unknown variant `Unknown`, expected one of `user`, `administrator`, `guest`, `system`, `service`, "
                 "`unknown` at line 1 column 36",
                 "unknown variant `Unknown`, expected one of `user`, `administrator`, `guest`, `system`, `service`, "
                 "`unknown`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<GroupMembership>({
                {R"({"name":"g","sid":"S","group_type":{"built_in":null}})", "ok", "ok"},
                {R"({"name":"g","sid":"S","group_type":"BuiltIn"})",
                 "unknown variant `BuiltIn`, expected one of `local`, `global_domain`, `universal_domain`, "
                 "`built_in`, `unknown` at line 1 column 44",
                 "unknown variant `BuiltIn`, expected one of `local`, `global_domain`, `universal_domain`, "
                 "`built_in`, `unknown`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<SessionInfo>({
                {R"({"session_id":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 24",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"({"session_id":1,"session_type":"RDP"})",
                 "unknown variant `RDP`, expected one of `console`, `rdp_tcp`, `rdp`, `unknown` at line 1 column 36",
                 "unknown variant `RDP`, expected one of `console`, `rdp_tcp`, `rdp`, `unknown`"},
                {R"([1,"rdp","idle",null,null,null])",
                 "invalid length 6, expected struct SessionInfo with 7 elements at line 1 column 31",
                 "invalid length 6, expected struct SessionInfo with 7 elements"},
                {R"({"session_id":1,"session_type":"rdp","state":"idle","logon_time":"2024-05-01T08:00:00"})",
                 "premature end of input at line 1 column 86", "premature end of input"},
            }),
            "");
  auto s = qnl_wire::from_json<SessionInfo>(
      R"({"session_id":1,"session_type":{"rdp":null},"state":"idle","logon_time":"2024-05-01T08:00:00+02:00"})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s->logon_time, qnl_wire::from_civil(2024, 5, 1, 6, 0, 0, 0));
}

TEST(WindowsConfigRecords, UserLists) {
  WindowsLoggedInUsers logged;
  logged.users = {account("bob")};
  logged.total_count = 1;
  logged.collected_at = kAt;
  EXPECT_EQ(qnl_wire::to_json(logged).find("session_type_breakdown"), std::string::npos);
  logged.session_type_breakdown.emplace();
  (*logged.session_type_breakdown)["rdp_tcp"] = {1};
  (*logged.session_type_breakdown)["console"] = {2};
  WindowsLoggedInUsers other = logged;
  other.session_type_breakdown->clear();
  (*other.session_type_breakdown)["console"] = {2};
  (*other.session_type_breakdown)["rdp_tcp"] = {1};
  EXPECT_EQ(qnl_wire::to_json(logged), qnl_wire::to_json(other));
  EXPECT_EQ(qnl_wire::encode_cbor(logged), qnl_wire::encode_cbor(other));
  EXPECT_NE(qnl_wire::to_json(logged).find(R"("session_type_breakdown":{"console":2,"rdp_tcp":1},)"), std::string::npos);

  const std::string head = R"({"users":[],"total_count":0,"session_type_breakdown":)";
  const std::string tail = R"(,"collected_at":")" + kAtText + R"("})";
  auto twice = qnl_wire::from_json<WindowsLoggedInUsers>(head + R"({"console":1,"console":2})" + tail);
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_EQ(twice->session_type_breakdown->at("console").value, 2u);
  EXPECT_EQ(read_mismatches<WindowsLoggedInUsers>({
                {head + R"({"console":1,"console":2})" + tail, "ok", "ok"},
                {head + "null" + tail, "ok", "ok"},
                {head + R"({"console":-1})" + tail, "invalid value: integer `-1`, expected usize at line 1 column 66",
                 "invalid value: integer `-1`, expected usize"},
                {R"({"users":[],"total_count":0,"collected_at":5})",
                 "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 44",
                 "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
                {R"({"users":[],"total_count":0})", "missing field `collected_at` at line 1 column 28",
                 "missing field `collected_at`"},
            }),
            "");

  WindowsLocalUsers local;
  local.collected_at = kAt;
  EXPECT_EQ(qnl_wire::to_json(local), R"({"users":[],"disabled_count":0,"system_count":0,"total_count":0,)"
                                      R"("collected_at":"2025-03-01T12:00:00Z"})");
  local.max_results = 0;
  local.truncated = false;
  EXPECT_EQ(qnl_wire::to_json(local), R"({"users":[],"disabled_count":0,"system_count":0,"total_count":0,)"
                                      R"("max_results":0,"truncated":false,"collected_at":"2025-03-01T12:00:00Z"})");
  expect_reads_back(local, qnl_wire::to_json(local));
  EXPECT_EQ(read_mismatches<WindowsLocalUsers>({
                {R"(["a","b","c","d"])",
                 "invalid type: string \"a\", expected a sequence at line 1 column 4",
                 "invalid type: string \"a\", expected a sequence"},
                {R"([[],0,0,0])", "invalid length 4, expected struct WindowsLocalUsers with 7 elements at line 1 column 10",
                 "invalid length 4, expected struct WindowsLocalUsers with 7 elements"},
                {R"({"disabled_count":0})", "missing field `users` at line 1 column 20", "missing field `users`"},
                {R"({"users":[],"disabled_count":1.5})",
                 "invalid type: floating point `1.5`, expected usize at line 1 column 32",
                 "invalid type: floating point `1.5`, expected usize"},
                {R"({"users":[],"disabled_count":0,"system_count":0,"total_count":0,"max_results":-1})",
                 "invalid value: integer `-1`, expected usize at line 1 column 80",
                 "invalid value: integer `-1`, expected usize"},
                {R"({"users":[],"truncated":null,"truncated":true})", "duplicate field `truncated` at line 1 column 40",
                 "duplicate field `truncated`"},
            }),
            "");

  WindowsDomainUsers domain;
  domain.total_count = 7;  // the collector's count; not checked against the list
  domain.collected_at = kAt;
  domain.domain_filter = "CORP";
  const std::string djson =
      R"({"users":[],"total_count":7,"domain_filter":"CORP","collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(domain), djson);
  expect_reads_back(domain, djson);
  EXPECT_EQ(read_mismatches<WindowsDomainUsers>({
                {R"({"users":[],"total_count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 28",
                 "invalid value: integer `-1`, expected usize"},
                {R"({"users":[],"collected_at":")" + kAtText + R"("})",
                 "missing field `total_count` at line 1 column 50", "missing field `total_count`"},
                {R"({"collected_at":")" + kAtText + R"("})", "missing field `users` at line 1 column 39",
                 "missing field `users`"},
            }),
            "");
}

TEST(WindowsConfigRecords, MdmEnrollment) {
  WindowsMdmInfo m;
  m.collected_at = kAt;
  const std::string json = R"({"is_enrolled":false,"enrollment_type":"not_enrolled","has_identity_cert":false,)"
                           R"("is_azure_ad_joined":false,"is_domain_joined":false,"collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(m), json);
  EXPECT_EQ(cbor_hex(m).substr(0, 2), "a6");
  expect_reads_back(m, json);

  m.is_supervised = false;
  m.cert_chain_der = {{0x30}, {0x30, 0x82}, {0xfb, 0xff, 0xbf}};
  m.tier_errors = {{MdmDetectionTier::AadJoinRegistry, ""}};
  m.scep_certificate_der = qnl_wire::Bytes{};
  auto text = qnl_wire::to_json(m);
  EXPECT_NE(text.find(R"("has_identity_cert":false,"cert_chain_der":["MA","MII","-_-_"],"is_azure_ad_joined":false,)"
                      R"("is_domain_joined":false,"is_supervised":false,"collected_at":"2025-03-01T12:00:00Z",)"
                      R"("scep_certificate_der":"","tier_errors":[{"tier":"aad_join_registry","message":""}]})"),
            std::string::npos)
      << text;
  expect_reads_back(m, text);
  EXPECT_EQ(cbor_hex(MdmTierError{MdmDetectionTier::PolicyManager, ""}),
            "a2" + t("tier") + t("policy_manager") + t("message") + "60");

  const std::string required = R"("is_enrolled":true,"enrollment_type":"unknown","has_identity_cert":false,)"
                               R"("is_azure_ad_joined":false,"is_domain_joined":false)";
  const std::string at = R"("collected_at":")" + kAtText + R"(")";
  // The array form: the lists and the SCEP certificate take their defaults when it ends early.
  const std::string sixteen = R"([true,null,null,"mdm_only",true,null,null,null,[],false,null,null,null,false,null,")" +
                              kAtText + R"("])";
  EXPECT_EQ(read_mismatches<WindowsMdmInfo>({
                {"{" + required + "," + at + "}", "ok", "ok"},
                {"{" + required + "}", "missing field `collected_at` at line 1 column 126",
                 "missing field `collected_at`"},
                {"{" + required + R"(,"cert_chain_der":null,)" + at + "}",
                 "invalid type: null, expected a sequence at line 1 column 147", "invalid type: null, expected a sequence"},
                {"{" + required + R"(,"cert_chain_der":["MA=="],)" + at + "}",
                 "Invalid padding at line 1 column 151", "Invalid padding"},
                {"{" + required + R"(,"scep_certificate_der":null,"tier_errors":[],)" + at + "}", "ok", "ok"},
                {R"({"is_enrolled":true,"enrollment_type":"Unknown"})",
                 "unknown variant `Unknown`, expected one of `mdm_only`, `azure_ad_join`, `hybrid_azure_ad_join`, "
                 "`domain_join`, `unknown`, `not_enrolled` at line 1 column 47",
                 "unknown variant `Unknown`, expected one of `mdm_only`, `azure_ad_join`, `hybrid_azure_ad_join`, "
                 "`domain_join`, `unknown`, `not_enrolled`"},
                {R"({"is_enrolled":null})", "invalid type: null, expected a boolean at line 1 column 19",
                 "invalid type: null, expected a boolean"},
                {R"([true,null,null,"mdm_only",true,null,null,null])",
                 "invalid length 9, expected struct WindowsMdmInfo with 18 elements at line 1 column 47",
                 "invalid length 9, expected struct WindowsMdmInfo with 18 elements"},
                {sixteen, "ok", "ok"},
            }),
            "");
  EXPECT_EQ(read_mismatches<MdmTierError>({
                {R"({"tier":"policy_manager"})", "missing field `message` at line 1 column 25", "missing field `message`"},
                {R"({"tier":"PolicyManager","message":"x"})",
                 "unknown variant `PolicyManager`, expected one of `cert_store`, `enrollments_registry`, "
                 "`aad_join_registry`, `domain_wmi`, `policy_manager` at line 1 column 23",
                 "unknown variant `PolicyManager`, expected one of `cert_store`, `enrollments_registry`, "
                 "`aad_join_registry`, `domain_wmi`, `policy_manager`"},
            }),
            "");
}

TEST(WindowsConfigRecords, IndependentDecoderAgrees) {
  WindowsSystemSecurity s;
  s.vbs_status = VbsStatus{true, true, false};
  s.domain_info = WindowsDomainInfo{true, "corp.example", {}};
  s.exploit_protection = {DepPolicy::OptIn, true, {}, false, true};
  WdacPolicy p;
  p.policy_id = *qnl_wire::parse_uuid("a244370e-44c9-4c06-b551-f6016e563076");
  p.policy_name = "Base";
  p.enforcement_mode = WdacEnforcementMode::Audit;
  p.version = "10.0.0.1";
  p.is_base_policy = true;
  s.wdac_policies = {p};
  s.applocker_status = AppLockerStatus{false,
                                       {{AppLockerCollection::Script, AppLockerEnforcementMode::AuditOnly, 4, {1, 2, 1}}},
                                       true,
                                       kAt};
  s.powershell_security = {true, true, false, {}, true};
  s.asr_rules = {{{"d4f940ab-401b-4efc-aadc-ad5f3c50688a", "Block Office child processes", AsrAction::Warn},
                  {"9e6c4e1f-7d60-472f-ba1a-a39ef669e4b2", {}, AsrAction::Block}},
                 1,
                 0,
                 1,
                 true};
  s.audit_policy = {true, true, false, true, false, 4294967295u, true};
  s.collected_at = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 120'000'000);
  expect_cbor_matches_json(s, "system_security", {"policy_id"});

  WindowsLocalUsers local;
  auto admin = account("Administrator");
  admin.domain = "HOST";
  admin.full_name = "Built-in administrator";
  admin.account_type = WindowsAccountType::Administrator;
  admin.description = "Built-in account";
  admin.groups = std::vector<GroupMembership>{{"Administrators", "S-1-5-32-544", "BUILTIN", GroupType::BuiltIn},
                                              {"Domain Users", "S-1-5-21-9-513", {}, GroupType::GlobalDomain}};
  admin.active_session =
      SessionInfo{1, SessionType::Console, SessionState::Active, kAt, kAt, std::string("HOST"), {}};
  local.users = {admin, account("Guest")};
  local.disabled_count = 1;
  local.system_count = 0;
  local.total_count = 1ull << 40;
  local.max_results = 500;
  local.truncated = false;
  local.collected_at = kAt;
  expect_cbor_matches_json(local, "local_users");

  WindowsMdmInfo m;
  m.is_enrolled = true;
  m.provider_name = "MS DM Server";
  m.organization = "example.com";
  m.enrollment_type = WindowsMdmEnrollmentType::HybridAzureAdJoin;
  m.has_identity_cert = true;
  m.is_key_hardware_backed = true;
  m.server_url = "https://enroll.example.com/";
  m.cert_thumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  m.cert_chain_der = {{0x30, 0x82, 0x01, 0x0a}, {0x30, 0x03}};
  m.is_azure_ad_joined = true;
  m.tenant_id = "7a1c";
  m.idp_domain = "login.example.com";
  m.aad_join_user = "a@example.com";
  m.is_domain_joined = true;
  m.is_supervised = true;
  m.collected_at = kAt;
  m.scep_certificate_der = qnl_wire::Bytes{0x30, 0x00};
  m.tier_errors = {{MdmDetectionTier::CertStore, "access denied"}, {MdmDetectionTier::DomainWmi, ""}};
  expect_cbor_matches_json(m, "mdm");
}

}  // namespace
