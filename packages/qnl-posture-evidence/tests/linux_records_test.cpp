#include <gtest/gtest.h>

#include "qnl_posture_evidence/linux_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::read_mismatches;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);
const std::string kAtText = "2025-03-01T12:00:00Z";

using Kind = LinuxSecurityModule::Kind;

TEST(LinuxRecords, Census) {
  unit_census<PtraceScope>({"classic", "restricted", "admin", "disabled"});
  unit_census<KptrRestrictMode>({"off", "user", "strict"});
  unit_census<UnprivilegedBpfMode>({"allowed", "once_disabled", "permanent"});
  unit_census<LockdownMode>({"none", "integrity", "confidentiality", "unknown"});
  unit_census<LinuxVolumeDetectionMethod>({"proc_mountinfo", "device_mapper", "libcryptsetup"});
  EXPECT_EQ(variant_census<SeccompMode>(), "disabled, strict, filter, unknown");
  EXPECT_EQ(variant_census<LinuxEncryptionType>(), "luks1, luks2, plain, verity, integrity, unknown");
  EXPECT_EQ(variant_census<LinuxDetectionSource>(), "systemd_service, running_process, indicator_file, cli_tool");
  EXPECT_EQ(qnl_wire::schema<LinuxDetectionSource>.tag, "method");

  EXPECT_EQ(field_census<LinuxSystemSecurity>(), "selinux, lsm_modules, lockdown_mode, sysctl_hardening, collected_at");
  EXPECT_EQ(field_census<SelinuxStatus>(), "enabled, enforcing, policy_version null");
  EXPECT_EQ(field_census<SysctlHardening>(),
            "kptr_restrict null, dmesg_restrict null, unprivileged_bpf_disabled null, yama_ptrace_scope null");
  EXPECT_EQ(field_census<ProcessCapabilities>(), "inheritable, permitted, effective, bounding, ambient");
  EXPECT_EQ(field_census<LinuxProcessSecurity>(), "pid, capabilities, seccomp_mode, selinux_context omitted");
  EXPECT_EQ(field_census<LinuxServiceInfo>(), "name, active_state, unit_file_state omitted, description omitted");
  EXPECT_EQ(field_census<LinuxInstalledServices>(), "services, collected_at");
  EXPECT_EQ(field_census<LinuxUserAccount>(),
            "username, uid, gid, full_name omitted, home_dir omitted, shell omitted, groups omitted");
  EXPECT_EQ(field_census<LinuxLocalUsers>(), "users, total_count, collected_at");
  EXPECT_EQ(field_census<LinuxLoggedInUser>(), "username, uid, tty omitted, login_time omitted, remote_host omitted");
  EXPECT_EQ(field_census<LinuxLoggedInUsers>(), "users, total_count, collected_at");
  EXPECT_EQ(field_census<LinuxVolumeEncryptionSummary>(), "encrypted_volumes, detection_method, collected_at");
  EXPECT_EQ(field_census<LinuxEncryptedVolumeInfo>(),
            "device_path, dm_name null, dm_uuid null, mount_point null, encryption_type, detailed_info null");
  EXPECT_EQ(field_census<LuksDetailedInfo>(), "uuid, version, tpm_sealed null");
  EXPECT_EQ(field_census<TpmSealedKeyInfo>(), "token_type, pcr_policy, pcr_bank");
  EXPECT_EQ(field_census<LinuxMdmInfo>(),
            "is_enrolled, provider omitted, provider_name omitted, organization omitted, server_url omitted, device_id "
            "omitted, service_active omitted, agent_version omitted, collected_at, detection_errors omitted defaulted");
  EXPECT_EQ(field_census<MdmProbeError>(), "provider omitted, source, message");
  EXPECT_EQ(field_census<LinuxAntivirus>(),
            "vendor, enabled, signature_version omitted, signature_age_days omitted, last_updated omitted, "
            "collected_at, third_party_products omitted defaulted");
  EXPECT_EQ(field_census<LinuxAvProduct>(),
            "display_name, vendor, is_installed, is_running omitted, version omitted, detection_sources");
  EXPECT_EQ(field_census<DetectedBySystemdService>(), "service_name, active_state omitted");
  EXPECT_EQ(field_census<DetectedByRunningProcess>(), "process_name");
  EXPECT_EQ(field_census<DetectedByIndicatorFile>(), "path");
  EXPECT_EQ(field_census<DetectedByCliTool>(), "path, output_summary omitted");
}

TEST(LinuxRecords, SecurityModuleParse) {
  struct Row {
    std::string text;
    Kind kind;
  };
  const std::string kelvin_landlock = "LANDLOC\xE2\x84\xAA";  // U+212A KELVIN SIGN
  for (const auto& row : std::initializer_list<Row>{{"apparmor", Kind::Apparmor},
                                                    {"AppArmor", Kind::Apparmor},
                                                    {"bpf_lsm", Kind::BpfLsm},
                                                    {kelvin_landlock, Kind::Landlock},
                                                    {"SELINUX", Kind::Selinux},
                                                    {"AppArmor ", Kind::Other},
                                                    {"bpf", Kind::Other},
                                                    {"", Kind::Other},
                                                    {"ipe", Kind::Other},
                                                    {"\xff", Kind::Other}}) {
    auto m = LinuxSecurityModule::parse(row.text);
    EXPECT_EQ(m.kind, row.kind) << row.text;
    if (row.kind == Kind::Other) {
      EXPECT_EQ(m.other, row.text);
    }
  }
}

TEST(LinuxRecords, SystemAndProcessSecurity) {
  LinuxSystemSecurity s;
  s.collected_at = kAt;
  const std::string bare =
      R"({"selinux":{"enabled":false,"enforcing":false,"policy_version":null},"lsm_modules":[],"lockdown_mode":"none",)"
      R"("sysctl_hardening":{"kptr_restrict":null,"dmesg_restrict":null,"unprivileged_bpf_disabled":null,)"
      R"("yama_ptrace_scope":null},"collected_at":")" + kAtText + "\"}";
  EXPECT_EQ(qnl_wire::to_json(s), bare);
  expect_reads_back(s, bare);
  EXPECT_EQ(cbor_hex(s), "a5" + t("selinux") + "a3" + t("enabled") + "f4" + t("enforcing") + "f4" + t("policy_version") +
                             "f6" + t("lsm_modules") + "80" + t("lockdown_mode") + t("none") + t("sysctl_hardening") +
                             "a4" + t("kptr_restrict") + "f6" + t("dmesg_restrict") + "f6" +
                             t("unprivileged_bpf_disabled") + "f6" + t("yama_ptrace_scope") + "f6" + t("collected_at") +
                             t(kAtText));

  s.selinux = {true, true, "33"};
  s.lsm_modules = {LinuxSecurityModule::parse("lockdown"), LinuxSecurityModule::parse("capability"),
                   LinuxSecurityModule::parse("bpf_lsm")};
  s.lockdown_mode = LockdownMode::Integrity;
  s.sysctl_hardening = {KptrRestrict::Strict, true, UnprivilegedBpfSetting::OnceDisabled, PtraceScope::Disabled};
  auto json = qnl_wire::to_json(s);
  EXPECT_NE(json.find(R"("lsm_modules":["lockdown","capability","bpf_lsm"])"), std::string::npos);
  EXPECT_NE(json.find(R"("yama_ptrace_scope":"disabled")"), std::string::npos);
  expect_reads_back(s, json);
  expect_cbor_matches_json(s, "linux_system_security");

  LinuxProcessSecurity p;
  p.pid = 70000;
  p.capabilities.bounding = ~std::uint64_t{0};
  p.seccomp_mode = SeccompMode(std::in_place_index<3>, std::uint8_t{200});
  const std::string pj =
      R"({"pid":70000,"capabilities":{"inheritable":0,"permitted":0,"effective":0,"bounding":18446744073709551615,)"
      R"("ambient":0},"seccomp_mode":{"unknown":200}})";
  EXPECT_EQ(qnl_wire::to_json(p), pj);
  expect_reads_back(p, pj);
  EXPECT_EQ(cbor_hex(p), "a3" + t("pid") + "1a00011170" + t("capabilities") + "a5" + t("inheritable") + "00" +
                             t("permitted") + "00" + t("effective") + "00" + t("bounding") + "1bffffffffffffffff" +
                             t("ambient") + "00" + t("seccomp_mode") + "a1" + t("unknown") + "18c8");

  const std::string caps = R"("capabilities":{"inheritable":0,"permitted":0,"effective":0,"bounding":0,"ambient":)";
  EXPECT_EQ(read_mismatches<LinuxProcessSecurity>({
                {R"({"pid":1,)" + caps + R"(-1},"seccomp_mode":"filter"})",
                 "invalid value: integer `-1`, expected u64 at line 1 column 94",
                 "invalid value: integer `-1`, expected u64"},
                {R"({"pid":1,)" + caps + R"(0},"seccomp_mode":{"unknown":256}})",
                 "invalid value: integer `256`, expected u8 at line 1 column 124",
                 "invalid value: integer `256`, expected u8"},
                {R"({"pid":1,)" + caps + R"(0},"seccomp_mode":"Filter"})",
                 "unknown variant `Filter`, expected one of `disabled`, `strict`, `filter`, `unknown` at line 1 column "
                 "118",
                 "unknown variant `Filter`, expected one of `disabled`, `strict`, `filter`, `unknown`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<SysctlHardening>({
                {R"({})", "ok", "ok"},
                {R"({"yama_ptrace_scope":"none"})",
                 "unknown variant `none`, expected one of `classic`, `restricted`, `admin`, `disabled` at line 1 "
                 "column 27",
                 "unknown variant `none`, expected one of `classic`, `restricted`, `admin`, `disabled`"},
                {R"({"kptr_restrict":2})", "expected value at line 1 column 18",
                 "invalid type: integer `2`, expected string or map"},
            }),
            "");
}

TEST(LinuxRecords, ServicesAndUsers) {
  LinuxServiceInfo svc{"sshd.service", "active", {}, {}};
  EXPECT_EQ(qnl_wire::to_json(svc), R"({"name":"sshd.service","active_state":"active"})");
  EXPECT_EQ(cbor_hex(svc).substr(0, 2), "a2");
  LinuxInstalledServices none{{}, kAt};
  EXPECT_EQ(qnl_wire::to_json(none), R"({"services":[],"collected_at":")" + kAtText + "\"}");
  expect_reads_back(none, qnl_wire::to_json(none));

  EXPECT_EQ(read_mismatches<LinuxServiceInfo>({
                {R"(["a","b",null])", "invalid length 3, expected struct LinuxServiceInfo with 4 elements at line 1 column 14",
                 "invalid length 3, expected struct LinuxServiceInfo with 4 elements"},
                {R"(["a","b",null,"d"])", "ok", "ok"},
                {R"({"name":"a"})", "missing field `active_state` at line 1 column 12", "missing field `active_state`"},
            }),
            "");

  LinuxUserAccount u{"root", 0, 0, {}, {}, {}, {}};
  EXPECT_EQ(qnl_wire::to_json(u), R"({"username":"root","uid":0,"gid":0})");
  EXPECT_EQ(cbor_hex(u).substr(0, 2), "a3");
  LinuxLocalUsers lu{{u, {"bob", 1000, 1000, "Bob", "/home/bob", "/bin/bash", std::vector<std::string>{}}}, 2, kAt};
  auto lj = qnl_wire::to_json(lu);
  EXPECT_NE(lj.find(R"("shell":"/bin/bash","groups":[]})"), std::string::npos);
  expect_reads_back(lu, lj);

  LinuxLoggedInUsers li{{{"bob", 1000, "pts/0", kAt, "10.0.0.2"}, {"alice", 1001, {}, {}, {}}}, 2, kAt};
  auto lij = qnl_wire::to_json(li);
  EXPECT_NE(lij.find(R"({"username":"alice","uid":1001})"), std::string::npos);
  expect_reads_back(li, lij);
  EXPECT_EQ(read_mismatches<LinuxLoggedInUsers>({
                {R"({"users":[],"total_count":-1,"collected_at":")" + kAtText + R"("})",
                 "invalid value: integer `-1`, expected usize at line 1 column 28",
                 "invalid value: integer `-1`, expected usize"},
                {R"({"users":[{"username":"x","uid":4294967296}],"total_count":1,"collected_at":")" + kAtText + R"("})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 42",
                 "invalid value: integer `4294967296`, expected u32"},
            }),
            "");
}

TEST(LinuxRecords, VolumeEncryption) {
  LinuxEncryptedVolumeInfo bare;
  bare.device_path = "/dev/sda2";
  bare.encryption_type = LinuxEncryptionType(std::in_place_index<3>, qnl_wire::Unit{});
  const std::string bj =
      R"({"device_path":"/dev/sda2","dm_name":null,"dm_uuid":null,"mount_point":null,"encryption_type":"verity","detailed_info":null})";
  EXPECT_EQ(qnl_wire::to_json(bare), bj);
  EXPECT_EQ(cbor_hex(bare).substr(0, 2), "a6");
  expect_reads_back(bare, bj);

  LinuxEncryptedVolumeInfo luks;
  luks.device_path = "/dev/nvme0n1p3";
  luks.dm_name = "luks-1234";
  luks.dm_uuid = "CRYPT-LUKS2-1234-luks-1234";
  luks.mount_point = "/";
  luks.encryption_type = LinuxEncryptionType(std::in_place_index<1>, qnl_wire::Unit{});
  luks.detailed_info = LuksDetailedInfo{"1234", "2", TpmSealedKeyInfo{"systemd-tpm2", {7, 11}, "sha256"}};
  LinuxEncryptedVolumeInfo odd = bare;
  odd.encryption_type = LinuxEncryptionType(std::in_place_index<5>, std::string("zfs"));
  odd.detailed_info = LuksDetailedInfo{"u", "1", {}};
  LinuxVolumeEncryptionSummary sum{{luks, odd}, LinuxVolumeDetectionMethod::Libcryptsetup, kAt};
  auto json = qnl_wire::to_json(sum);
  EXPECT_NE(json.find(R"("detailed_info":{"uuid":"1234","version":"2","tpm_sealed":{"token_type":"systemd-tpm2",)"
                      R"("pcr_policy":[7,11],"pcr_bank":"sha256"}}})"),
            std::string::npos);
  EXPECT_NE(json.find(R"("encryption_type":{"unknown":"zfs"},"detailed_info":{"uuid":"u","version":"1","tpm_sealed":null})"),
            std::string::npos);
  expect_reads_back(sum, json);
  expect_cbor_matches_json(sum, "linux_volumes");
  EXPECT_EQ(cbor_hex(LinuxEncryptionType(std::in_place_index<5>, std::string(""))), "a1" + t("unknown") + "60");

  EXPECT_EQ(read_mismatches<LinuxEncryptionType>({
                {R"("luks")",
                 "unknown variant `luks`, expected one of `luks1`, `luks2`, `plain`, `verity`, `integrity`, `unknown` "
                 "at line 1 column 6",
                 "unknown variant `luks`, expected one of `luks1`, `luks2`, `plain`, `verity`, `integrity`, `unknown`"},
                {R"({"unknown":"zfs"})", "ok", "ok"},
            }),
            "");
  auto zfs = qnl_wire::from_json<LinuxEncryptionType>(R"({"unknown":"zfs"})");
  ASSERT_TRUE(zfs);
  EXPECT_EQ(std::get<5>(*zfs), "zfs");
}

TEST(LinuxRecords, MdmAndAntivirus) {
  LinuxMdmInfo none;
  none.collected_at = kAt;
  const std::string nj = R"({"is_enrolled":false,"collected_at":")" + kAtText + "\"}";
  EXPECT_EQ(qnl_wire::to_json(none), nj);
  EXPECT_EQ(cbor_hex(none), "a2" + t("is_enrolled") + "f4" + t("collected_at") + t(kAtText));
  expect_reads_back(none, nj);

  LinuxMdmInfo one = none;
  one.is_enrolled = true;
  one.provider = LinuxMdmProvider{LinuxMdmProvider::Kind::Other, "Fleet"};  // another case: its own name
  one.service_active = false;
  one.detection_errors = {MdmProbeError{{}, "intune", "permission denied"}};
  const std::string oj = R"({"is_enrolled":true,"provider":"Fleet","service_active":false,"collected_at":")" + kAtText +
                         R"(","detection_errors":[{"source":"intune","message":"permission denied"}]})";
  EXPECT_EQ(qnl_wire::to_json(one), oj);
  expect_reads_back(one, oj);
  expect_cbor_matches_json(one, "linux_mdm");

  EXPECT_EQ(read_mismatches<LinuxMdmInfo>({
                {R"({"is_enrolled":true,"provider":"","collected_at":")" + kAtText + R"("})",
                 "LinuxMdmProvider cannot be empty at line 1 column 33", "LinuxMdmProvider cannot be empty"},
                {R"({"is_enrolled":true,"collected_at":")" + kAtText + R"(","detection_errors":null})",
                 "invalid type: null, expected a sequence at line 1 column 81",
                 "invalid type: null, expected a sequence"},
                {R"({"is_enrolled":true,"provider":null,"collected_at":")" + kAtText + R"("})", "ok", "ok"},
            }),
            "");

  LinuxAvProduct p{"ClamAV", "Cisco", true, true, "1.3.1",
                   {DetectedBySystemdService{"clamav-daemon.service", "active"}, DetectedByRunningProcess{"clamd"},
                    DetectedByIndicatorFile{"/etc/clamav/clamd.conf"}, DetectedByCliTool{"/usr/bin/clamscan", {}}}};
  LinuxAvProduct bare{"X", "Y", false, {}, {}, {}};
  LinuxAntivirus av{"clamav", true, "27000", 300, kAt, kAt, {p, bare}};
  auto aj = qnl_wire::to_json(av);
  EXPECT_NE(aj.find(R"("detection_sources":[{"method":"systemd_service","service_name":"clamav-daemon.service",)"
                    R"("active_state":"active"},{"method":"running_process","process_name":"clamd"},)"
                    R"({"method":"indicator_file","path":"/etc/clamav/clamd.conf"},)"
                    R"({"method":"cli_tool","path":"/usr/bin/clamscan"}]})"),
            std::string::npos)
      << aj;
  EXPECT_NE(aj.find(R"({"display_name":"X","vendor":"Y","is_installed":false,"detection_sources":[]})"), std::string::npos);
  EXPECT_NE(cbor_hex(av).find(t("signature_age_days") + "19012c"), std::string::npos);
  expect_reads_back(av, aj);
  expect_cbor_matches_json(av, "linux_antivirus");
  LinuxAntivirus alone{"none", false, {}, {}, {}, kAt, {}};
  EXPECT_EQ(qnl_wire::to_json(alone), R"({"vendor":"none","enabled":false,"collected_at":")" + kAtText + "\"}");
  expect_reads_back(alone, qnl_wire::to_json(alone));

  EXPECT_EQ(read_mismatches<LinuxDetectionSource>({
                {R"({"service_name":"a","method":"systemd_service"})", "ok", "ok"},
                {R"({"method":"running_process","process_name":"p","pid":4})", "ok", "ok"},
                {R"({"method":"Running_process","process_name":"p"})",
                 "unknown variant `Running_process`, expected one of `systemd_service`, `running_process`, "
                 "`indicator_file`, `cli_tool` at line 1 column 27",
                 "unknown variant `Running_process`, expected one of `systemd_service`, `running_process`, "
                 "`indicator_file`, `cli_tool`"},
                {R"({"path":"/x"})", "missing field `method` at line 1 column 13", "missing field `method`"},
                {R"({"method":"indicator_file"})", "missing field `path`", "missing field `path`"},
                {R"(["cli_tool","/x",null])", "ok", "ok"},
                {R"(["cli_tool","/x"])", "invalid length 1, expected struct variant LinuxDetectionSource::CliTool with 2 elements",
                 "invalid length 1, expected struct variant LinuxDetectionSource::CliTool with 2 elements"},
                {R"("cli_tool")",
                 "invalid type: string \"cli_tool\", expected internally tagged enum LinuxDetectionSource at line 1 "
                 "column 10",
                 "invalid type: string \"cli_tool\", expected internally tagged enum LinuxDetectionSource"},
            }),
            "");
}

}  // namespace
