// BitLocker against small recorded machines: the out-parameter records, the volume methods, the
// volume list, the Group Policy key, what the boot log adds and the summary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_bitlocker.hpp"
#include "qnl_platform/cim.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "wmi_toml.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform::CimNull;
using qnl_platform::CimValue;
using qnl_platform::WmiRow;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace cim = qnl_platform::cim;
using KP = pe::KeyProtectorType;

constexpr std::string_view kNs = "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";
constexpr std::string_view kVolumes =
    "SELECT DeviceID,DriveLetter,VolumeType,EncryptionMethod,ConversionStatus,ProtectionStatus FROM "
    "Win32_EncryptableVolume ";

std::string sample(const std::string& name) {
  std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/tests/fixtures/wbcl/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A [[method]] of wmi.toml: the out-parameters (none when `out` is empty) and, when given, the
// input it answers.
std::string method(std::string_view path, std::string_view name, std::string_view out, std::string_view in = "") {
  std::string s = "[[method]]\nnamespace = '" + std::string(kNs) + "'\npath = '" + std::string(path) + "'\nmethod = '" +
                  std::string(name) + "'\n";
  if (!in.empty()) s += "[method.in]\n" + std::string(in);
  if (!out.empty()) s += "[method.out]\n" + std::string(out);
  return s + "\n";
}
std::string rv(long long v) { return wmi_toml::u32("ReturnValue", v); }
std::string id_in(std::string_view id) { return wmi_toml::text("VolumeKeyProtectorID", id); }

std::string volume_row(std::optional<std::string> device, std::optional<std::string> drive, std::optional<int> type,
                       std::optional<int> method_code, std::optional<int> conversion, std::optional<int> protection) {
  auto u = [](std::string_view n, std::optional<int> v) { return v ? wmi_toml::u32(n, *v) : wmi_toml::null(n, "uint32"); };
  return (device ? wmi_toml::text("DeviceID", *device) : wmi_toml::null("DeviceID", "string")) +
         (drive ? wmi_toml::text("DriveLetter", *drive) : wmi_toml::null("DriveLetter", "string")) +
         u("VolumeType", type) + u("EncryptionMethod", method_code) + u("ConversionStatus", conversion) +
         u("ProtectionStatus", protection);
}

// The methods of a healthy volume at `path`: fully encrypted, unlocked, software encryption, a TPM
// protector and a recovery password backed up.
std::string healthy_methods(std::string_view path) {
  return method(path, "GetConversionStatus", rv(0) + wmi_toml::u32("EncryptionPercentage", 100)) +
         method(path, "GetLockStatus", rv(0) + wmi_toml::u32("LockStatus", 0)) +
         method(path, "GetHardwareEncryptionStatus", rv(0) + wmi_toml::u32("HardwareEncryptionStatus", 2)) +
         method(path, "GetKeyProtectors", rv(0) + wmi_toml::texts("VolumeKeyProtectorID", {"{TPM}", "{PW}"})) +
         method(path, "GetKeyProtectorType", rv(0) + wmi_toml::u32("KeyProtectorType", 1), id_in("{TPM}")) +
         method(path, "GetKeyProtectorType", rv(0) + wmi_toml::u32("KeyProtectorType", 3), id_in("{PW}")) +
         method(path, "GetKeyProtectorAdBackupInformation", rv(0), id_in("{PW}"));
}

class BitLocker : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  std::shared_ptr<qnl_platform::Machine> load(const std::string& wmi, const std::string& toml = "",
                                              const std::string& log = "") {
    dir.write("wmi.toml", wmi);
    dir.toml(toml.empty() ? "[system]\nwindows_dir = 'C:\\Windows'\n" : toml);
    if (!log.empty()) dir.write("fs/C/Windows/Logs/MeasuredBoot/0000000001-0000000000.log", log);
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    return m ? *m : nullptr;
  }
  static std::vector<std::string> lines(std::string_view containing) { return LogCapture::lines(containing); }
  MachineDir dir;
};

// ---------------------------------------------------------------- records and paths
TEST_F(BitLocker, ObjectPaths) {
  EXPECT_EQ(encryptable_volume_path("\\\\?\\Volume{1b2c}\\"), "Win32_EncryptableVolume.DeviceID=\"\\\\\\\\?\\\\Volume{1b2c}\\\\\"");
  EXPECT_EQ(encryptable_volume_path("C:"), "Win32_EncryptableVolume.DeviceID=\"C:\"");
  EXPECT_EQ(encryptable_volume_path("a\"b"), "Win32_EncryptableVolume.DeviceID=\"a\"b\"");
}

TEST_F(BitLocker, OutParameterRecords) {
  auto u32 = [](std::int64_t v, std::uint32_t type = cim::kUint32) { return CimValue{type, v}; };
  const CimValue null{cim::kUint32, CimNull{}};
  auto err = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };

  EXPECT_EQ(err(read_method_output<GetLockStatusOutput>(std::nullopt)),
            "invalid type: unit value, expected struct GetLockStatusOutput");
  EXPECT_EQ(err(read_method_output<GetAdBackupInfoOutput>(std::nullopt)),
            "invalid type: unit value, expected struct GetAdBackupInfoOutput");
  auto lock = read_method_output<GetLockStatusOutput>(WmiRow{{u"ReturnValue", u32(0)}, {u"LockStatus", null}});
  ASSERT_TRUE(lock);
  EXPECT_FALSE(lock->LockStatus);
  EXPECT_EQ(err(read_method_output<GetLockStatusOutput>(WmiRow{{u"ReturnValue", null}, {u"LockStatus", u32(1)}})),
            "invalid type: Option value, expected u32");
  EXPECT_EQ(err(read_method_output<GetLockStatusOutput>(WmiRow{{u"ReturnValue", u32(0)}})),
            "HRESULT Call failed with: 0x80041002");
  auto percentage = [&](CimValue v) {
    return read_method_output<GetConversionStatusOutput>(WmiRow{{u"ReturnValue", u32(0)}, {u"EncryptionPercentage", v}});
  };
  EXPECT_EQ(percentage(u32(-1))->EncryptionPercentage, 4294967295u);
  EXPECT_EQ(err(percentage(u32(-1, cim::kSint32))), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(percentage(u32(101))->EncryptionPercentage, 101u);
  auto ids = [&](CimValue v) {
    return read_method_output<GetKeyProtectorsOutput>(WmiRow{{u"ReturnValue", u32(0)}, {u"VolumeKeyProtectorID", v}});
  };
  const auto kTexts = cim::kString | cim::kArrayFlag;
  EXPECT_EQ(ids(CimValue{kTexts, std::vector<CimValue>{}})->VolumeKeyProtectorID, std::vector<std::string>{});
  EXPECT_EQ(ids(CimValue{kTexts, std::u16string(u"{A}")})->VolumeKeyProtectorID, std::vector<std::string>{"{A}"});
  auto backup = read_method_output<GetAdBackupInfoOutput>(WmiRow{{u"Other", null}, {u"ReturnValue", u32(5)}});
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->ReturnValue, 5u);
}

// ---------------------------------------------------------------- the volume methods
TEST_F(BitLocker, VolumeMethods) {
  const std::string p1 = "Win32_EncryptableVolume.DeviceID=\"V1\"", p2 = "Win32_EncryptableVolume.DeviceID=\"V2\"",
                    p3 = "Win32_EncryptableVolume.DeviceID=\"V3\"";
  std::string wmi = wmi_toml::query(kVolumes, {}, kNs);
  wmi += method(p1, "GetConversionStatus", rv(0) + wmi_toml::u32("EncryptionPercentage", 250)) +
         method(p1, "GetLockStatus", rv(0) + wmi_toml::u32("LockStatus", 2)) +
         method(p1, "GetHardwareEncryptionStatus", rv(0) + wmi_toml::u32("HardwareEncryptionStatus", 7)) +
         method(p1, "GetKeyProtectors", rv(0) + wmi_toml::null("VolumeKeyProtectorID", "string"));
  wmi += method(p2, "GetConversionStatus", rv(0) + wmi_toml::null("EncryptionPercentage", "uint32")) +
         method(p2, "GetLockStatus", rv(0) + wmi_toml::u32("LockStatus", 1)) +
         method(p2, "GetHardwareEncryptionStatus", rv(0) + wmi_toml::u32("HardwareEncryptionStatus", 3)) +
         method(p2, "GetKeyProtectors", rv(0) + wmi_toml::texts("VolumeKeyProtectorID", {"{PW}", "{Z}", "{X}", "{N}"})) +
         method(p2, "GetKeyProtectorType", rv(0) + wmi_toml::u32("KeyProtectorType", 3), id_in("{PW}")) +
         method(p2, "GetKeyProtectorType", rv(0) + wmi_toml::u32("KeyProtectorType", 11), id_in("{Z}")) +
         method(p2, "GetKeyProtectorType", rv(2150694912) + wmi_toml::null("KeyProtectorType", "uint32"), id_in("{X}")) +
         method(p2, "GetKeyProtectorType", rv(0) + wmi_toml::null("KeyProtectorType", "uint32"), id_in("{N}")) +
         method(p2, "GetKeyProtectorAdBackupInformation", rv(0x80310008), id_in("{PW}"));
  wmi += method(p3, "GetConversionStatus", rv(1)) + method(p3, "GetLockStatus", "") +
         method(p3, "GetHardwareEncryptionStatus", rv(5) + wmi_toml::u32("HardwareEncryptionStatus", 3)) +
         method(p3, "GetKeyProtectors", rv(0x80310000) + wmi_toml::null("VolumeKeyProtectorID", "string"));
  auto m = load(wmi);
  auto s = connect_bitlocker_namespace(m->wmi());
  ASSERT_TRUE(s);
  auto& c = *s->connection;

  EXPECT_EQ(query_encryption_percentage(c, p1, "C:"), 100u);
  EXPECT_FALSE(query_lock_status(c, p1, "C:"));
  EXPECT_EQ(query_hardware_encryption(c, p1, "C:"), pe::HardwareEncryptionSupport::NotSupported);
  EXPECT_EQ(query_key_protectors(c, p1, "C:"), std::nullopt);
  EXPECT_THAT(LogCapture::lines(), ElementsAre("WARN qnl_hostinfo::provider::windows_bitlocker: Unknown "
                                               "HardwareEncryptionStatus value drive=C: value=7"));

  LogCapture::clear();
  EXPECT_EQ(query_encryption_percentage(c, p2, "D:"), std::nullopt);
  EXPECT_TRUE(query_lock_status(c, p2, "D:"));
  EXPECT_EQ(query_hardware_encryption(c, p2, "D:"), pe::HardwareEncryptionSupport::Hardware);
  auto info = query_key_protectors(c, p2, "D:");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->protector_types, (std::vector<KP>{KP::NumericalPassword, KP::Unknown}));
  EXPECT_FALSE(info->tpm_bound);
  EXPECT_TRUE(info->has_recovery);
  EXPECT_EQ(info->recovery_backed_up, false);
  EXPECT_FALSE(info->pcr_policy || info->pcr_bank);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_bitlocker: AD backup info query returned non-zero "
                          "drive=D: return_value=2150694920",
                          "DEBUG qnl_hostinfo::provider::windows_bitlocker: GetKeyProtectorType returned non-zero "
                          "drive=D: protector_id={X} return_value=2150694912"));

  LogCapture::clear();
  EXPECT_EQ(query_encryption_percentage(c, p3, "E:"), std::nullopt);
  EXPECT_FALSE(query_lock_status(c, p3, "E:"));
  EXPECT_EQ(query_hardware_encryption(c, p3, "E:"), std::nullopt);
  EXPECT_EQ(query_key_protectors(c, p3, "E:"), std::nullopt);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("WARN qnl_hostinfo::provider::windows_bitlocker: GetConversionStatus failed "
                          "error=HRESULT Call failed with: 0x80041002 drive=E:",
                          "DEBUG qnl_hostinfo::provider::windows_bitlocker: GetLockStatus failed, defaulting to Unlocked "
                          "drive=E: error=invalid type: unit value, expected struct GetLockStatusOutput",
                          "DEBUG qnl_hostinfo::provider::windows_bitlocker: GetHardwareEncryptionStatus returned "
                          "non-zero drive=E: return_value=5",
                          "WARN qnl_hostinfo::provider::windows_bitlocker: GetKeyProtectors returned non-zero drive=E: "
                          "return_value=2150694912"));

  // A volume the machine knows no method of: every call fails, the defaults hold.
  LogCapture::clear();
  EXPECT_FALSE(query_lock_status(c, "Win32_EncryptableVolume.DeviceID=\"none\"", "F:"));
  EXPECT_THAT(lines("GetLockStatus failed"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_bitlocker: GetLockStatus failed, defaulting to Unlocked "
                          "drive=F: error=HRESULT Call failed with: 0x80041002"));
}

TEST_F(BitLocker, KeyProtectorsOfATpmVolume) {
  const std::string p = "Win32_EncryptableVolume.DeviceID=\"V\"";
  auto m = load(wmi_toml::query(kVolumes, {}, kNs) + healthy_methods(p));
  auto s = connect_bitlocker_namespace(m->wmi());
  auto info = query_key_protectors(*s->connection, p, "C:");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->protector_types, (std::vector<KP>{KP::Tpm, KP::NumericalPassword}));
  EXPECT_TRUE(info->tpm_bound && info->has_recovery);
  EXPECT_EQ(info->recovery_backed_up, true);
  EXPECT_EQ(info->pcr_policy, (std::vector<std::uint32_t>{7, 11}));
  EXPECT_FALSE(info->pcr_bank);
  EXPECT_EQ(map_key_protector_type(0), KP::Unknown);
  EXPECT_EQ(map_key_protector_type(9), KP::TpmCertificate);
  EXPECT_EQ(map_key_protector_type(10), KP::CryptoApiNextGen);
}

// ---------------------------------------------------------------- what the boot log adds
TEST_F(BitLocker, PcrBankAndValidation) {
  pe::BitLockerKeyProtectorInfo tpm;
  tpm.protector_types = {KP::TpmAndPin};
  tpm.tpm_bound = true;
  pe::BitLockerKeyProtectorInfo password;
  password.protector_types = {KP::NumericalPassword};
  password.has_recovery = true;
  KeyProtectorMap map{{"C:", tpm}, {"D:", password}};
  auto volumes_of = [] {
    std::vector<pe::BitLockerVolume> v(3);
    v[0].drive_letter = "C:";
    v[1].drive_letter = "D:";
    v[2].drive_letter = "E:";
    v[2].tpm_validated = true;  // not in the map: cleared by the validation
    return v;
  };
  struct Case {
    std::optional<std::vector<PcrBankEntry>> pcrs;
    std::string bank;
    std::string line;
  };
  const std::vector<Case> cases{
      {std::vector<PcrBankEntry>{{"sha256", 7}, {"sha256", 11}}, "sha256", "Using PCR bank from TPM PCR 11 algorithm=sha256"},
      {std::vector<PcrBankEntry>{{"sha1", 7}}, "sha1", "Using PCR bank from TPM PCR 7, PCR 11 not available algorithm=sha1 pcr_index=7"},
      {std::vector<PcrBankEntry>{}, "sha256", "No TPM data available, defaulting to sha256"},
      {std::nullopt, "sha256", "No TPM data available, defaulting to sha256"},
  };
  for (const auto& c : cases) {
    LogCapture::clear();
    auto v = volumes_of();
    apply_key_protectors(v, map, c.pcrs);
    EXPECT_EQ(v[0].key_protector->pcr_bank, c.bank);
    EXPECT_FALSE(v[1].key_protector->pcr_bank);
    EXPECT_FALSE(v[2].key_protector);
    EXPECT_THAT(LogCapture::lines(), ElementsAre("DEBUG qnl_hostinfo::provider::windows_bitlocker: " + c.line));
  }

  struct Validation {
    bool unlock;
    std::vector<PcrBankEntry> pcrs;
    std::optional<bool> validated;
  };
  for (const auto& c : std::vector<Validation>{{true, {{"sha256", 7}, {"sha256", 11}}, true},
                                               {true, {{"sha256", 7}}, false},
                                               {false, {{"sha256", 11}}, std::nullopt}}) {
    LogCapture::clear();
    auto v = volumes_of();
    apply_key_protectors(v, map, c.pcrs);
    LogCapture::clear();
    apply_tpm_validation(v, c.unlock, c.pcrs);
    EXPECT_EQ(v[0].tpm_validated, c.validated);
    EXPECT_FALSE(v[1].tpm_validated || v[2].tpm_validated);
    EXPECT_EQ(lines("TPM validation result drive=C:").size(), 1u);
    EXPECT_EQ(LogCapture::lines().size(), 1u);
  }
  auto v = volumes_of();
  apply_key_protectors(v, {}, std::nullopt);  // an empty map changes nothing
  EXPECT_FALSE(v[0].key_protector);
}

// ---------------------------------------------------------------- the volume list
TEST_F(BitLocker, VolumeList) {
  const std::string kC = "\\\\?\\Volume{c}\\", kCPath = "Win32_EncryptableVolume.DeviceID=\"\\\\\\\\?\\\\Volume{c}\\\\\"";
  std::string wmi = wmi_toml::query(kVolumes,
                                    {volume_row(kC, "C:", 0, 6, 1, 1), volume_row("V-off", "X:", 1, 6, 0, 0),
                                     volume_row(std::nullopt, std::nullopt, 2, 5, 9, 1),
                                     volume_row("V-empty", "", 9, 0, std::nullopt, 1),
                                     volume_row("V-new", "G:", std::nullopt, std::nullopt, 4, 1)},
                                    kNs);
  wmi += healthy_methods(kCPath);
  wmi += method("Win32_EncryptableVolume.DeviceID=\"V-empty\"", "GetConversionStatus",
                rv(0) + wmi_toml::u32("EncryptionPercentage", 40));
  auto m = load(wmi);
  auto r = query_bitlocker_volumes(m->wmi());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->volumes.size(), 4u);
  const auto& c = r->volumes[0];
  EXPECT_EQ(c.drive_letter, "C:");
  EXPECT_EQ(c.volume_type, pe::VolumeType::System);
  EXPECT_EQ(c.encryption_method, pe::BitLockerEncryptionMethod::XtsAes128);
  EXPECT_EQ(c.conversion_status, pe::ConversionStatus::FullyEncrypted);
  EXPECT_EQ(c.protection_status, pe::ProtectionStatus::On);
  EXPECT_EQ(c.percentage_encrypted, 100u);
  EXPECT_EQ(c.hardware_encryption, pe::HardwareEncryptionSupport::Software);
  EXPECT_FALSE(c.key_protector || c.tpm_validated);
  const auto& unknown = r->volumes[1];  // no DeviceID, no DriveLetter
  EXPECT_EQ(unknown.drive_letter, "Unknown");
  EXPECT_EQ(unknown.volume_type, pe::VolumeType::Removable);
  EXPECT_EQ(unknown.encryption_method, pe::BitLockerEncryptionMethod::Unknown);
  EXPECT_EQ(unknown.conversion_status, pe::ConversionStatus::FullyEncrypted);
  EXPECT_EQ(unknown.lock_status, pe::LockStatus::Unlocked);
  EXPECT_FALSE(unknown.percentage_encrypted || unknown.hardware_encryption);
  const auto& empty = r->volumes[2];  // a DeviceID, an empty drive letter: methods, no protector lookup
  EXPECT_EQ(empty.drive_letter, "");
  EXPECT_EQ(empty.volume_type, pe::VolumeType::Fixed);
  EXPECT_EQ(empty.encryption_method, pe::BitLockerEncryptionMethod::Unknown);
  EXPECT_EQ(empty.percentage_encrypted, 40u);
  const auto& fresh = r->volumes[3];
  EXPECT_FALSE(fresh.volume_type || fresh.encryption_method);
  EXPECT_EQ(fresh.conversion_status, pe::ConversionStatus::EncryptionPaused);
  EXPECT_EQ(r->key_protectors.size(), 1u);
  EXPECT_EQ(r->key_protectors.at("C:").protector_types, (std::vector<KP>{KP::Tpm, KP::NumericalPassword}));
  EXPECT_THAT(lines("DeviceID"), ElementsAre("DEBUG qnl_hostinfo::provider::windows_bitlocker: Volume has no DeviceID, "
                                             "including with query-only properties drive=Unknown"));
  EXPECT_TRUE(lines("GetKeyProtectors failed").size() == 1u);  // G: has no recorded methods
  EXPECT_THAT(lines("INFO"), ElementsAre("INFO qnl_hostinfo::provider::windows_bitlocker: BitLocker data queried "
                                         "successfully encrypted_volume_count=4 key_protector_count=1 method=WMI"));

  MachineDir failing;
  failing.write("wmi.toml", wmi_toml::failing(kVolumes, "0x80041010", kNs));
  auto f = query_bitlocker_volumes((*failing.load())->wmi());
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "Platform error: BitLocker WMI query failed: HRESULT Call failed with: 0x80041010");
}

// ---------------------------------------------------------------- Group Policy
TEST_F(BitLocker, GroupPolicy) {
  struct Case {
    std::string reg, toml;
    std::expected<bool, std::string> answer;
    std::string line;
  };
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\FVE]\n";
  const std::vector<Case> cases{
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies]\n", "", false,
       "BitLocker Group Policy key not found, system is not GP-managed"},
      {key + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\FVE\\Sub]\n\"X\"=dword:00000001\n", "", false,
       "BitLocker Group Policy key exists but has no values"},
      {key + "\"A\"=dword:00000001\n\"B\"=dword:00000002\n\"C\"=\"x\"\n", "", true,
       "BitLocker is managed by Group Policy values_count=3"},
      {key + "\"A\"=dword:00000001\n",
       "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\FVE'\ncall = \"RegQueryInfoKeyW\"\ncode = 5\n", false,
       "BitLocker Group Policy key exists but has no values"},
      {key, "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\FVE'\ncode = 5\n",
       std::unexpected("Platform error: Failed to open BitLocker GP key: Platform error: RegOpenKeyExW failed for "
                       "SOFTWARE\\Policies\\Microsoft\\FVE: error code 5"),
       ""},
  };
  for (const auto& c : cases) {
    MachineDir d;
    d.reg(c.reg);
    d.toml(c.toml);
    auto m = d.load();
    ASSERT_TRUE(m) << m.error();
    LogCapture::clear();
    auto r = check_bitlocker_group_policy((*m)->registry());
    if (c.answer) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.answer);
      EXPECT_THAT(lines("Group Policy"), ElementsAre("DEBUG qnl_hostinfo::provider::windows_bitlocker: " + c.line));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.answer.error());
    }
  }
}

// ---------------------------------------------------------------- the summary
class BitLockerSummary : public BitLocker {
 protected:
  std::string two_volumes() {
    std::string wmi = wmi_toml::query(kVolumes, {volume_row("VC", "C:", 0, 6, 1, 1), volume_row("VD", "D:", 1, 6, 1, 1)}, kNs);
    wmi += healthy_methods("Win32_EncryptableVolume.DeviceID=\"VC\"");
    wmi += healthy_methods("Win32_EncryptableVolume.DeviceID=\"VD\"");
    return wmi;
  }
  static std::expected<pe::BitLockerSummary, HostCollectorError> collect(std::shared_ptr<qnl_platform::Machine> m) {
    return qnl_runtime_testing::await(collect_bitlocker_summary(std::move(m)));
  }
};

TEST_F(BitLockerSummary, BootAttestation) {
  dir.reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies]\n");  // no FVE key: not managed
  auto s = collect(load(two_volumes(), "", sample("sha256-only.log")));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->detection_method, pe::BitLockerDetectionMethod::WmiWithBootAttestation);
  EXPECT_EQ(s->is_managed, false);
  ASSERT_EQ(s->encrypted_volumes.size(), 2u);
  for (const auto& v : s->encrypted_volumes) {
    EXPECT_EQ(v.tpm_validated, true);
    EXPECT_EQ(v.key_protector->pcr_bank, "sha256");
  }
}

TEST_F(BitLockerSummary, WithoutTheUnlockEvent) {
  auto s = collect(load(two_volumes(), "", sample("sha256-no-unlock.log")));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->detection_method, pe::BitLockerDetectionMethod::WmiWithKeyProtectors);
  for (const auto& v : s->encrypted_volumes) EXPECT_FALSE(v.tpm_validated);
  EXPECT_THAT(lines("WARN"), IsEmpty());
}

TEST_F(BitLockerSummary, UnreadableLog) {
  auto s = collect(load(two_volumes(), "", sample("hostile/unknown-algorithm-before-spec-id.log")));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->detection_method, pe::BitLockerDetectionMethod::WmiWithKeyProtectors);
  EXPECT_EQ(s->encrypted_volumes[0].key_protector->pcr_bank, "sha256");  // no PCR data: the default bank
  auto warnings = lines("WARN");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("WARN qnl_hostinfo::provider::windows_bitlocker: TPM PCR snapshot failed, "
                                                 "attestation will be limited error=Platform(\""));
  EXPECT_THAT(warnings[1], ::testing::StartsWith("WARN qnl_hostinfo::provider::windows_bitlocker: WBCL check failed, "
                                                 "attestation unavailable error=Platform(\""));
}

TEST_F(BitLockerSummary, VolumeFailureAndNoVolumes) {
  auto broken = load(wmi_toml::failing(kVolumes, "0x80041010", kNs), "", sample("sha1-only.log"));
  auto none = qnl_runtime_testing::await(collect_volume_encryption(broken));
  EXPECT_FALSE(none);
  EXPECT_THAT(lines("WARN"), ElementsAre("WARN qnl_hostinfo::provider::system_impl: BitLocker volume encryption query "
                                         "failed error=Platform error: BitLocker WMI query failed: HRESULT Call failed "
                                         "with: 0x80041010"));
  MachineDir empty;
  empty.write("wmi.toml", wmi_toml::query(kVolumes, {}, kNs));
  LogCapture::clear();
  auto s = qnl_runtime_testing::await(collect_volume_encryption(*empty.load()));
  ASSERT_TRUE(s);
  EXPECT_THAT(s->encrypted_volumes, IsEmpty());
  EXPECT_EQ(s->detection_method, pe::BitLockerDetectionMethod::Wmi);
  EXPECT_FALSE(s->is_managed);  // no registry at all: the check failed
  EXPECT_THAT(lines("INFO qnl_hostinfo::provider::system_impl"),
              ElementsAre("INFO qnl_hostinfo::provider::system_impl: BitLocker volume encryption collected "
                          "encrypted_volumes=0 detection_method=wmi"));
}

}  // namespace
