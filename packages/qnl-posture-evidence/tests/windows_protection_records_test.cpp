#include <gtest/gtest.h>

#include "qnl_posture_evidence/windows_protection_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::read_mismatches;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);
const std::string kAtText = "2025-03-01T12:00:00Z";

CodeSignature signed_as(SignatureStatus s) {
  CodeSignature c;
  c.status = s;
  c.verified_at = 1700000000;
  return c;
}

TEST(WindowsProtectionRecords, Census) {
  unit_census<KeyProtectorType>({"tpm", "external_key", "numerical_password", "tpm_and_pin", "tpm_and_startup_key",
                                 "tpm_and_pin_and_startup_key", "public_key", "passphrase", "tpm_certificate",
                                 "crypto_api_next_gen", "unknown"});
  unit_census<BitLockerEncryptionMethod>(
      {"aes128_with_diffuser", "aes256_with_diffuser", "aes128", "aes256", "xts_aes128", "xts_aes256", "unknown"});
  unit_census<ConversionStatus>({"fully_decrypted", "fully_encrypted", "encryption_in_progress",
                                 "decryption_in_progress", "encryption_paused", "decryption_paused"});
  unit_census<VolumeType>({"system", "fixed", "removable"});
  unit_census<BitLockerDetectionMethod>({"wmi", "wmi_with_key_protectors", "wmi_with_boot_attestation", "shell_properties"});
  unit_census<LockStatus>({"unlocked", "locked"});
  unit_census<ProtectionStatus>({"on", "off", "unknown"});
  unit_census<HardwareEncryptionSupport>({"not_supported", "drive_encryption_not_supported", "software", "hardware"});
  unit_census<SecurityProductState>({"on", "off", "snoozed", "expired"});
  unit_census<DriverSigningEnforcementMode>({"ignore", "warn", "block", "unknown"});
  unit_census<ElamDetectionMethod>({"wbcl", "wbcl_and_registry", "registry_only"});
  unit_census<IntegrityLevel>({"untrusted", "low", "medium", "medium_plus", "high", "system", "unknown"});
  unit_census<ElevationType>({"default", "full", "limited"});
  unit_census<DangerousPrivilege>({"SeDebugPrivilege", "SeImpersonatePrivilege", "SeAssignPrimaryTokenPrivilege",
                                   "SeTcbPrivilege", "SeLoadDriverPrivilege", "SeRestorePrivilege",
                                   "SeTakeOwnershipPrivilege", "SeBackupPrivilege"});
  unit_census<RegistryHive>({"hklm", "hkcu", "hkcr", "hku", "hk_current_config"});
  EXPECT_EQ(variant_census<KernelCiPolicyStatus>(), "not_configured, audit_mode, enforced, unknown");
  EXPECT_EQ(variant_census<RegistryValue>(), "string, expand_string, multi_string, dword, qword, binary, unknown");
  EXPECT_EQ(qnl_wire::schema<RegistryValue>.tag, "kind");
  EXPECT_EQ(qnl_wire::schema<RegistryValue>.content, "data");

  EXPECT_EQ(field_census<BitLockerSummary>(), "encrypted_volumes, detection_method, is_managed omitted, collected_at");
  EXPECT_EQ(field_census<BitLockerVolume>(),
            "drive_letter, volume_type omitted, encryption_method omitted, conversion_status, protection_status, "
            "lock_status, hardware_encryption omitted, key_protector omitted, percentage_encrypted omitted, "
            "tpm_validated omitted");
  EXPECT_EQ(field_census<BitLockerKeyProtectorInfo>(),
            "protector_types, tpm_bound, has_recovery, recovery_backed_up omitted, pcr_policy omitted, pcr_bank omitted");
  EXPECT_EQ(field_census<WindowsAntivirus>(),
            "vendor, enabled, defender_details omitted, security_center_products omitted defaulted, collected_at");
  EXPECT_EQ(field_census<DefenderDetails>(),
            "antivirus_enabled, antivirus_signature_version omitted, antivirus_signature_age_days omitted, "
            "antivirus_signature_last_updated omitted, realtime_protection_enabled, behavior_monitor_enabled, "
            "ioav_protection_enabled, on_access_protection_enabled, tamper_protection_enabled, am_service_enabled, "
            "nis_enabled, last_full_scan omitted, last_quick_scan omitted, validation");
  EXPECT_EQ(field_census<DefenderValidation>(), "wmi_available, service_running omitted");
  EXPECT_EQ(field_census<SecurityCenterProduct>(),
            "display_name, vendor, is_enabled, is_signatures_up_to_date, product_state, remediation_path omitted");
  EXPECT_EQ(field_census<DriverSignatureInfo>(),
            "valid_drivers, invalid_drivers, unsigned_drivers, unknown_drivers, total_count, collected_at");
  EXPECT_EQ(field_census<DriverEntry>(), "name, path omitted, signature omitted");
  EXPECT_EQ(field_census<DriverSigningPolicy>(),
            "enforcement_mode, code_integrity_enabled omitted, test_signing_enabled omitted, kernel_ci_policy_status "
            "omitted, is_group_policy_managed omitted, collected_at");
  EXPECT_EQ(field_census<ElamInfo>(), "drivers, boot_time, all_signatures_valid, detection_method, collected_at");
  EXPECT_EQ(field_census<ElamDriver>(),
            "driver_name, driver_path, vendor, signature_valid, boot_time, event_index omitted, digests omitted "
            "defaulted, registry_confirmed defaulted, file_version omitted");
  EXPECT_EQ(field_census<ElamDigest>(), "algorithm, digest_hex");
  EXPECT_EQ(field_census<RegistryQueryResult>(),
            "hive, key_path, value_name omitted, value omitted, exists, collected_at");
  EXPECT_EQ(field_census<RegistryUnknownValue>(), "kind, raw");
  EXPECT_EQ(field_census<WindowsProcessSecurity>(),
            "pid, integrity_level omitted, elevation_type omitted, dangerous_privileges omitted, is_app_container "
            "omitted, collected_at");
}

TEST(WindowsProtectionRecords, BitLocker) {
  BitLockerVolume v;
  v.drive_letter = "C:";
  v.conversion_status = ConversionStatus::FullyEncrypted;
  v.protection_status = ProtectionStatus::On;
  const std::string bare =
      R"({"drive_letter":"C:","conversion_status":"fully_encrypted","protection_status":"on","lock_status":"unlocked"})";
  EXPECT_EQ(qnl_wire::to_json(v), bare);
  EXPECT_EQ(cbor_hex(v), "a4" + t("drive_letter") + t("C:") + t("conversion_status") + t("fully_encrypted") +
                             t("protection_status") + t("on") + t("lock_status") + t("unlocked"));
  expect_reads_back(v, bare);

  v.percentage_encrypted = 0;
  v.key_protector = BitLockerKeyProtectorInfo{{}, false, false, {}, std::vector<std::uint32_t>{}, {}};
  v.hardware_encryption = HardwareEncryptionSupport::Software;
  auto text = qnl_wire::to_json(v);
  EXPECT_NE(text.find(R"("hardware_encryption":"software","key_protector":{"protector_types":[],"tpm_bound":false,)"
                      R"("has_recovery":false,"pcr_policy":[]},"percentage_encrypted":0})"),
            std::string::npos)
      << text;
  expect_reads_back(v, text);

  BitLockerSummary s{{}, BitLockerDetectionMethod::WmiWithKeyProtectors, {}, kAt};
  EXPECT_EQ(qnl_wire::to_json(s), R"({"encrypted_volumes":[],"detection_method":"wmi_with_key_protectors",)"
                                  R"("collected_at":"2025-03-01T12:00:00Z"})");

  EXPECT_EQ(read_mismatches<BitLockerVolume>({
                {R"({"drive_letter":"C:","conversion_status":"fully_decrypted","protection_status":"off"})",
                 "missing field `lock_status` at line 1 column 85", "missing field `lock_status`"},
                {R"({"drive_letter":"C:","lock_status":"Locked"})",
                 "unknown variant `Locked`, expected `unlocked` or `locked` at line 1 column 43",
                 "unknown variant `Locked`, expected `unlocked` or `locked`"},
                {R"({"drive_letter":"C:","percentage_encrypted":256})",
                 "invalid value: integer `256`, expected u8 at line 1 column 47",
                 "invalid value: integer `256`, expected u8"},
                {R"({"encryption_method":null,"encryption_method":"aes128"})",
                 "duplicate field `encryption_method` at line 1 column 45", "duplicate field `encryption_method`"},
                {R"({"drive_letter":"C:","conversion_status":"fully_decrypted","protection_status":"off",)"
                 R"("lock_status":"locked","key_protectors":[1]})",
                 "ok", "ok"},
                {R"(["C:",null,null,"fully_decrypted","off","locked",null,null,null])",
                 "invalid length 9, expected struct BitLockerVolume with 10 elements at line 1 column 64",
                 "invalid length 9, expected struct BitLockerVolume with 10 elements"},
            }),
            "");
  EXPECT_EQ(read_mismatches<BitLockerKeyProtectorInfo>({
                {R"({"protector_types":["tpm_and_pin"],"tpm_bound":true,"has_recovery":false,"pcr_policy":null})", "ok",
                 "ok"},
                {R"({"protector_types":["TPM"]})",
                 "unknown variant `TPM`, expected one of `tpm`, `external_key`, `numerical_password`, `tpm_and_pin`, "
                 "`tpm_and_startup_key`, `tpm_and_pin_and_startup_key`, `public_key`, `passphrase`, "
                 "`tpm_certificate`, `crypto_api_next_gen`, `unknown` at line 1 column 25",
                 "unknown variant `TPM`, expected one of `tpm`, `external_key`, `numerical_password`, `tpm_and_pin`, "
                 "`tpm_and_startup_key`, `tpm_and_pin_and_startup_key`, `public_key`, `passphrase`, "
                 "`tpm_certificate`, `crypto_api_next_gen`, `unknown`"},
                {R"({"protector_types":[],"tpm_bound":true,"has_recovery":true,"pcr_policy":[-1]})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 75",
                 "invalid value: integer `-1`, expected u32"},
                {R"({"tpm_bound":true})", "missing field `protector_types` at line 1 column 18",
                 "missing field `protector_types`"},
            }),
            "");
}

TEST(WindowsProtectionRecords, AntiMalware) {
  WindowsAntivirus av{"", false, {}, {}, kAt};
  EXPECT_EQ(qnl_wire::to_json(av), R"({"vendor":"","enabled":false,"collected_at":"2025-03-01T12:00:00Z"})");
  EXPECT_EQ(cbor_hex(av).substr(0, 2), "a3");
  expect_reads_back(av, qnl_wire::to_json(av));

  DefenderDetails d;
  d.validation = {true, {}};
  EXPECT_EQ(qnl_wire::to_json(d),
            R"({"antivirus_enabled":false,"realtime_protection_enabled":false,"behavior_monitor_enabled":false,)"
            R"("ioav_protection_enabled":false,"on_access_protection_enabled":false,"tamper_protection_enabled":false,)"
            R"("am_service_enabled":false,"nis_enabled":false,"validation":{"wmi_available":true}})");
  d.antivirus_signature_age_days = 4294967295u;
  d.last_quick_scan = qnl_wire::from_civil(2025, 3, 1, 8, 15, 30, 120'000'000);
  auto text = qnl_wire::to_json(d);
  EXPECT_NE(text.find(R"("antivirus_signature_age_days":4294967295,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("last_quick_scan":"2025-03-01T08:15:30.120Z","validation")"), std::string::npos) << text;

  SecurityCenterProduct p{"Contoso AV", "Contoso AV", true, true, SecurityProductState::On, {}};
  av.security_center_products = {p};
  EXPECT_EQ(qnl_wire::to_json(av),
            R"({"vendor":"","enabled":false,"security_center_products":[{"display_name":"Contoso AV","vendor":)"
            R"("Contoso AV","is_enabled":true,"is_signatures_up_to_date":true,"product_state":"on"}],)"
            R"("collected_at":"2025-03-01T12:00:00Z"})");

  EXPECT_EQ(read_mismatches<WindowsAntivirus>({
                {R"(["defender",true,null])",
                 "invalid length 4, expected struct WindowsAntivirus with 5 elements at line 1 column 22",
                 "invalid length 4, expected struct WindowsAntivirus with 5 elements"},
                {R"({"vendor":"defender","enabled":null})", "invalid type: null, expected a boolean at line 1 column 35",
                 "invalid type: null, expected a boolean"},
                {R"({"vendor":"x","enabled":true,"security_center_products":null})",
                 "invalid type: null, expected a sequence at line 1 column 60", "invalid type: null, expected a sequence"},
            }),
            "");
  EXPECT_EQ(read_mismatches<SecurityCenterProduct>({
                {R"({"display_name":"a","vendor":"b","is_enabled":true,"is_signatures_up_to_date":false,)"
                 R"("product_state":{"snoozed":null}})",
                 "ok", "ok"},
                {R"({"product_state":"Snoozed"})",
                 "unknown variant `Snoozed`, expected one of `on`, `off`, `snoozed`, `expired` at line 1 column 26",
                 "unknown variant `Snoozed`, expected one of `on`, `off`, `snoozed`, `expired`"},
                {R"({"product_state":3})", "expected value at line 1 column 18",
                 "invalid type: integer `3`, expected string or map"},
                {R"({"remediation_path":null,"remediation_path":"x"})",
                 "duplicate field `remediation_path` at line 1 column 43", "duplicate field `remediation_path`"},
            }),
            "");
}

TEST(WindowsProtectionRecords, DriverSignaturesSortedByStatus) {
  auto none = DriverSignatureInfo::from_entries({}, kAt);
  EXPECT_EQ(qnl_wire::to_json(none), R"({"valid_drivers":[],"invalid_drivers":[],"unsigned_drivers":[],)"
                                     R"("unknown_drivers":[],"total_count":0,"collected_at":"2025-03-01T12:00:00Z"})");

  std::vector<DriverEntry> entries{{"nosig.sys", "C:\\Windows\\nosig.sys", signed_as(SignatureStatus::NotSigned)},
                                   {"bare.sys", {}, {}},
                                   {"good.sys", {}, signed_as(SignatureStatus::Valid)},
                                   {"bad.sys", {}, signed_as(SignatureStatus::Invalid)},
                                   {"what.sys", {}, signed_as(SignatureStatus::Unknown)}};
  auto info = DriverSignatureInfo::from_entries(entries, kAt);
  EXPECT_EQ(info.total_count, 5u);
  EXPECT_EQ(info.unsigned_drivers, (std::vector<DriverEntry>{entries[0]}));
  EXPECT_EQ(info.unknown_drivers, (std::vector<DriverEntry>{entries[1], entries[4]}));
  EXPECT_EQ(info.valid_drivers, (std::vector<DriverEntry>{entries[2]}));
  EXPECT_EQ(info.invalid_drivers, (std::vector<DriverEntry>{entries[3]}));
  EXPECT_EQ(qnl_wire::to_json(entries[1]), R"({"name":"bare.sys"})");
  expect_reads_back(info, qnl_wire::to_json(info));

  const std::string lists = R"("valid_drivers":[],"invalid_drivers":[],"unsigned_drivers":[],"unknown_drivers":[])";
  auto seven = qnl_wire::from_json<DriverSignatureInfo>("{" + lists + R"(,"total_count":7,"collected_at":")" +
                                                        kAtText + R"("})");
  ASSERT_TRUE(seven) << seven.error().text();
  EXPECT_EQ(seven->total_count, 7u);
  EXPECT_EQ(read_mismatches<DriverSignatureInfo>({
                {R"({"valid_drivers":[],"invalid_drivers":[],"unsigned_drivers":[],"total_count":0})",
                 "missing field `unknown_drivers` at line 1 column 79", "missing field `unknown_drivers`"},
                {R"({"valid_drivers":null})", "invalid type: null, expected a sequence at line 1 column 21",
                 "invalid type: null, expected a sequence"},
                {"{" + lists + R"(,"total_count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 100",
                 "invalid value: integer `-1`, expected usize"},
                {"{" + lists + R"(,"total_count":18446744073709551615,"collected_at":")" + kAtText + R"("})", "ok", "ok"},
                {R"([[],[],[],[],0])", "invalid length 5, expected struct DriverSignatureInfo with 6 elements at line 1 column 15",
                 "invalid length 5, expected struct DriverSignatureInfo with 6 elements"},
            }),
            "");
  EXPECT_EQ(read_mismatches<DriverEntry>({
                {R"({"name":"a.sys","signature":null})", "ok", "ok"},
                {R"(["a.sys"])", "invalid length 1, expected struct DriverEntry with 3 elements at line 1 column 9",
                 "invalid length 1, expected struct DriverEntry with 3 elements"},
            }),
            "");
}

TEST(WindowsProtectionRecords, SigningPolicy) {
  const std::string at = R"("collected_at":"2024-05-01T06:00:00Z")";
  auto p = qnl_wire::from_json<DriverSigningPolicy>(R"({"enforcement_mode":"block",)" + at + "}");
  ASSERT_TRUE(p) << p.error().text();
  DriverSigningPolicy want;
  want.enforcement_mode = DriverSigningEnforcementMode::Block;
  want.collected_at = qnl_wire::from_civil(2024, 5, 1, 6, 0, 0, 0);
  EXPECT_EQ(*p, want);
  EXPECT_EQ(qnl_wire::to_json(want), R"({"enforcement_mode":"block",)" + at + "}");

  want.kernel_ci_policy_status = KernelCiPolicyStatus(std::in_place_index<3>, 4294967295u);
  EXPECT_EQ(qnl_wire::to_json(want),
            R"({"enforcement_mode":"block","kernel_ci_policy_status":{"unknown":4294967295},)" + at + "}");
  EXPECT_EQ(qnl_wire::to_json(KernelCiPolicyStatus(std::in_place_index<1>)), R"("audit_mode")");
  expect_reads_back(want, qnl_wire::to_json(want));

  EXPECT_EQ(read_mismatches<DriverSigningPolicy>({
                {"{" + at + "}", "missing field `enforcement_mode` at line 1 column 39", "missing field `enforcement_mode`"},
                {R"({"enforcement_mode":"Block"})",
                 "unknown variant `Block`, expected one of `ignore`, `warn`, `block`, `unknown` at line 1 column 27",
                 "unknown variant `Block`, expected one of `ignore`, `warn`, `block`, `unknown`"},
                {R"({"enforcement_mode":{"warn":{}},)" + at + "}", "invalid type: map, expected unit at line 1 column 28", "ok",
                 "invalid type: map, expected unit"},
                {R"({"enforcement_mode":"warn","kernel_ci_policy_status":{"unknown":7},)" + at + "}", "ok", "ok"},
                {R"({"enforcement_mode":"warn","kernel_ci_policy_status":null,)" + at + "}", "ok", "ok"},
                {R"({"kernel_ci_policy_status":"unknown"})",
                 "invalid type: unit variant, expected newtype variant at line 1 column 37",
                 "invalid type: unit variant, expected newtype variant"},
                {R"({"kernel_ci_policy_status":{"enforced":1}})",
                 "invalid type: integer `1`, expected unit at line 1 column 40", "invalid type: integer `1`, expected unit"},
                {R"({"kernel_ci_policy_status":{"unknown":4294967296}})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 48",
                 "invalid value: integer `4294967296`, expected u32"},
            }),
            "");
}

TEST(WindowsProtectionRecords, EarlyLaunchDrivers) {
  ElamDriver d;
  d.driver_name = "WdBoot";
  d.driver_path = "\\SystemRoot\\system32\\drivers\\wd\\WdBoot.sys";
  d.vendor = "Microsoft";
  d.signature_valid = true;
  d.boot_time = kAt;
  const std::string bare = R"({"driver_name":"WdBoot","driver_path":"\\SystemRoot\\system32\\drivers\\wd\\WdBoot.sys",)"
                           R"("vendor":"Microsoft","signature_valid":true,"boot_time":"2025-03-01T12:00:00Z",)"
                           R"("registry_confirmed":false})";
  EXPECT_EQ(qnl_wire::to_json(d), bare);
  expect_reads_back(d, bare);
  d.digests = {{"sha256", "ab12"}};
  d.event_index = 3;
  EXPECT_NE(qnl_wire::to_json(d).find(R"("event_index":3,"digests":[{"algorithm":"sha256","digest_hex":"ab12"}],)"
                                      R"("registry_confirmed":false})"),
            std::string::npos);

  const std::string five = R"(["n","p","v",true,")" + kAtText + R"(")";
  EXPECT_EQ(read_mismatches<ElamDriver>({
                {R"({"driver_name":"n","driver_path":"p","vendor":"v","signature_valid":true,"boot_time":")" +
                     kAtText + R"(","digests":null})",
                 "invalid type: null, expected a sequence at line 1 column 122", "invalid type: null, expected a sequence"},
                {R"({"registry_confirmed":null})", "invalid type: null, expected a boolean at line 1 column 26",
                 "invalid type: null, expected a boolean"},
                {five + "]", "invalid length 5, expected struct ElamDriver with 9 elements at line 1 column 41",
                 "invalid length 5, expected struct ElamDriver with 9 elements"},
                {five + ",null,[],true]",
                 "invalid length 8, expected struct ElamDriver with 9 elements at line 1 column 54",
                 "invalid length 8, expected struct ElamDriver with 9 elements"},
                {five + ",null,[],true,null]", "ok", "ok"},
                {R"({"Driver_Name":"n"})", "missing field `driver_name` at line 1 column 19",
                 "missing field `driver_name`"},
                {R"({"digests":[],"digests":[]})", "duplicate field `digests` at line 1 column 23",
                 "duplicate field `digests`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<ElamDigest>({
                {R"({"algorithm":"sha256","digest_hex":"not hex"})", "ok", "ok"},
                {R"({"algorithm":"sha256"})", "missing field `digest_hex` at line 1 column 22",
                 "missing field `digest_hex`"},
            }),
            "");

  ElamInfo info{{}, kAt, true, ElamDetectionMethod::RegistryOnly, kAt};
  EXPECT_EQ(qnl_wire::to_json(info), R"({"drivers":[],"boot_time":"2025-03-01T12:00:00Z","all_signatures_valid":true,)"
                                     R"("detection_method":"registry_only","collected_at":"2025-03-01T12:00:00Z"})");
}

TEST(WindowsProtectionRecords, RegistryValues) {
  struct Row {
    RegistryValue value;
    const char* json;
  };
  const Row rows[] = {
      {RegistryValue(std::in_place_index<0>, "C:\\Program Files"), R"({"kind":"string","data":"C:\\Program Files"})"},
      {RegistryValue(std::in_place_index<1>, "%SystemRoot%"), R"({"kind":"expand_string","data":"%SystemRoot%"})"},
      {RegistryValue(std::in_place_index<2>, std::vector<std::string>{}), R"({"kind":"multi_string","data":[]})"},
      {RegistryValue(std::in_place_index<2>, std::vector<std::string>{"a", "b"}),
       R"({"kind":"multi_string","data":["a","b"]})"},
      {RegistryValue(std::in_place_index<3>, 4294967295u), R"({"kind":"dword","data":4294967295})"},
      {RegistryValue(std::in_place_index<4>, 18446744073709551615ull), R"({"kind":"qword","data":18446744073709551615})"},
      {RegistryValue(std::in_place_index<5>, qnl_wire::Bytes{}), R"({"kind":"binary","data":""})"},
      {RegistryValue(std::in_place_index<5>, qnl_wire::Bytes{0, 1}), R"({"kind":"binary","data":"AAE"})"},
      {RegistryValue(std::in_place_index<6>, RegistryUnknownValue{4, {7, 0}}),
       R"({"kind":"unknown","data":{"kind":4,"raw":"BwA"}})"},
      {RegistryValue(std::in_place_index<6>, RegistryUnknownValue{0, {}}),
       R"({"kind":"unknown","data":{"kind":0,"raw":""}})"},
  };
  int i = 0;
  for (const auto& [value, json] : rows) {
    SCOPED_TRACE(json);
    EXPECT_EQ(qnl_wire::to_json(value), json);
    expect_reads_back(value, json);
    RegistryQueryResult r{RegistryHive::Hklm, "SOFTWARE\\Policies", "Value", value, true, kAt};
    expect_cbor_matches_json(r, "registry_" + std::to_string(i++));
  }
  EXPECT_EQ(cbor_hex(RegistryValue(std::in_place_index<3>, 7u)), "a2" + t("kind") + t("dword") + t("data") + "07");
  EXPECT_EQ(qnl_wire::to_json(RegistryValue(std::in_place_index<6>, RegistryUnknownValue{8, {0, 1}}),
                              qnl_wire::JsonWriter::Style::Pretty),
            "{\n  \"kind\": \"unknown\",\n  \"data\": {\n    \"kind\": 8,\n    \"raw\": \"AAE\"\n  }\n}");

  auto a = qnl_wire::from_json<RegistryValue>(R"({"kind":"dword","data":7})");
  auto b = qnl_wire::from_json<RegistryValue>(R"({"data":7,"kind":"dword"})");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(read_mismatches<RegistryValue>({
                {R"({"data":7,"kind":"dword"})", "ok", "ok"},
                {R"({"kind":"unknown","data":{"kind":8}})", "missing field `raw` at line 1 column 35",
                 "missing field `raw`"},
                {R"({"kind":"unknown","data":{"raw":"AAE"}})", "missing field `kind` at line 1 column 38",
                 "missing field `kind`"},
                {R"({"kind":"unknown","data":[8,"AAE"]})",
                 "invalid type: sequence, expected struct variant RegistryValue::Unknown at line 1 column 26",
                 "invalid type: sequence, expected struct variant RegistryValue::Unknown"},
                {R"({"kind":"qword","data":18446744073709551616})",
                 "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 43",
                 "invalid type: floating point `18446744073709552000.0`, expected u64"},
                {R"({"kind":"dword","data":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 33",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"({"kind":"binary","data":"AA=="})", "Invalid padding at line 1 column 31", "Invalid padding"},
                {R"({"kind":"REG_SZ","data":"x"})",
                 "unknown variant `REG_SZ`, expected one of `string`, `expand_string`, `multi_string`, `dword`, "
                 "`qword`, `binary`, `unknown` at line 1 column 16",
                 "unknown variant `REG_SZ`, expected one of `string`, `expand_string`, `multi_string`, `dword`, "
                 "`qword`, `binary`, `unknown`"},
                {R"({"kind":"string"})", "missing field `data` at line 1 column 17", "missing field `data`"},
                {"[]", "invalid length 0, expected adjacently tagged enum RegistryValue at line 1 column 2",
                 "invalid length 0, expected adjacently tagged enum RegistryValue"},
            }),
            "");

  RegistryQueryResult missing{RegistryHive::HkCurrentConfig, "System\\CurrentControlSet", {}, {}, false, kAt};
  const std::string json = R"({"hive":"hk_current_config","key_path":"System\\CurrentControlSet","exists":false,)"
                           R"("collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(missing), json);
  expect_reads_back(missing, json);
  EXPECT_EQ(read_mismatches<RegistryQueryResult>({
                {R"({"hive":"HKLM"})",
                 "unknown variant `HKLM`, expected one of `hklm`, `hkcu`, `hkcr`, `hku`, `hk_current_config` at line 1 "
                 "column 14",
                 "unknown variant `HKLM`, expected one of `hklm`, `hkcu`, `hkcr`, `hku`, `hk_current_config`"},
                {R"({"hive":"hklm","key_path":"k","value":null,"exists":false,"collected_at":")" + kAtText + R"("})",
                 "ok", "ok"},
            }),
            "");
}

TEST(WindowsProtectionRecords, ProcessSecurity) {
  WindowsProcessSecurity s;
  s.pid = 4;
  s.collected_at = kAt;
  const std::string bare = R"({"pid":4,"collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(s), bare);
  EXPECT_EQ(cbor_hex(s), "a2" + t("pid") + "04" + t("collected_at") + t(kAtText));
  expect_reads_back(s, bare);
  s.dangerous_privileges = std::vector<DangerousPrivilege>{};
  s.elevation_type = ElevationType::Limited;
  EXPECT_EQ(qnl_wire::to_json(s),
            R"({"pid":4,"elevation_type":"limited","dangerous_privileges":[],"collected_at":"2025-03-01T12:00:00Z"})");

  const std::string eight =
      "expected one of `SeDebugPrivilege`, `SeImpersonatePrivilege`, `SeAssignPrimaryTokenPrivilege`, "
      "`SeTcbPrivilege`, `SeLoadDriverPrivilege`, `SeRestorePrivilege`, `SeTakeOwnershipPrivilege`, "
      "`SeBackupPrivilege`";
  EXPECT_EQ(read_mismatches<WindowsProcessSecurity>({
                {R"({"pid":1,"dangerous_privileges":["SeDebugPrivilege","SeBackupPrivilege"],"collected_at":")" +
                     kAtText + R"("})",
                 "ok", "ok"},
                {R"({"pid":1,"dangerous_privileges":["SEDEBUGPRIVILEGE"]})",
                 "unknown variant `SEDEBUGPRIVILEGE`, " + eight + " at line 1 column 51",
                 "unknown variant `SEDEBUGPRIVILEGE`, " + eight},
                {R"({"pid":1,"integrity_level":{"medium_plus":null},"dangerous_privileges":null,"collected_at":")" +
                     kAtText + R"("})",
                 "ok", "ok"},
                {R"({"pid":1,"elevation_type":"unknown"})",
                 "unknown variant `unknown`, expected one of `default`, `full`, `limited` at line 1 column 35",
                 "unknown variant `unknown`, expected one of `default`, `full`, `limited`"},
                {R"({"pid":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"([1,null,null,null,null])",
                 "invalid length 5, expected struct WindowsProcessSecurity with 6 elements at line 1 column 23",
                 "invalid length 5, expected struct WindowsProcessSecurity with 6 elements"},
            }),
            "");
  auto read = qnl_wire::from_json<WindowsProcessSecurity>(
      R"({"pid":1,"dangerous_privileges":["SeDebugPrivilege","SeBackupPrivilege"],"collected_at":")" + kAtText + R"("})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read->dangerous_privileges,
            (std::vector<DangerousPrivilege>{DangerousPrivilege::SeDebugPrivilege, DangerousPrivilege::SeBackupPrivilege}));
}

TEST(WindowsProtectionRecords, IndependentDecoderAgrees) {
  BitLockerVolume c;
  c.drive_letter = "C:";
  c.volume_type = VolumeType::System;
  c.encryption_method = BitLockerEncryptionMethod::XtsAes256;
  c.conversion_status = ConversionStatus::FullyEncrypted;
  c.protection_status = ProtectionStatus::On;
  c.lock_status = LockStatus::Unlocked;
  c.hardware_encryption = HardwareEncryptionSupport::Software;
  c.key_protector = BitLockerKeyProtectorInfo{{KeyProtectorType::Tpm, KeyProtectorType::NumericalPassword},
                                              true,
                                              true,
                                              true,
                                              std::vector<std::uint32_t>{7, 11},
                                              std::string("sha256")};
  c.percentage_encrypted = 100;
  c.tpm_validated = true;
  BitLockerVolume e;
  e.drive_letter = "E:";
  e.volume_type = VolumeType::Removable;
  e.conversion_status = ConversionStatus::EncryptionPaused;
  e.protection_status = ProtectionStatus::Off;
  e.lock_status = LockStatus::Locked;
  e.percentage_encrypted = 42;
  expect_cbor_matches_json(BitLockerSummary{{c, e}, BitLockerDetectionMethod::WmiWithBootAttestation, false, kAt},
                           "bitlocker");

  DefenderDetails d{true,  std::string("1.403.1.0"), 1, kAt, true, true, true, true, true, true, true, kAt,
                    qnl_wire::from_civil(2025, 2, 28, 23, 0, 0, 1), DefenderValidation{true, true}};
  WindowsAntivirus av{"crowd_strike",
                      true,
                      d,
                      {{"Microsoft Defender Antivirus", "defender", false, true, SecurityProductState::Snoozed, {}},
                       {"CrowdStrike Falcon Sensor", "crowd_strike", true, true, SecurityProductState::On,
                        std::string("C:\\Program Files\\CrowdStrike")}},
                      kAt};
  expect_cbor_matches_json(av, "antivirus");

  ElamDriver wd{"WdBoot", "C:\\Windows\\System32\\drivers\\wd\\WdBoot.sys", "Microsoft", true, kAt, 12,
                {{"sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}, {"sha1", "a9993e36"}},
                true, std::string("4.18.2302.7")};
  ElamDriver other{"Other", "C:\\x.sys", "Contoso", false, kAt, {}, {}, false, {}};
  expect_cbor_matches_json(ElamInfo{{wd, other}, kAt, false, ElamDetectionMethod::WbclAndRegistry, kAt}, "elam");
}

}  // namespace
