#include <gtest/gtest.h>

#include "qnl_posture_evidence/os_hardware_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::ReadPath;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 1, 2, 3, 4, 5, 0);
const std::string kAtText = "2025-01-02T03:04:05Z";

qnl_wire::SemVer semver(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return {a, b, c, {}, {}}; }

// Every name of an open vocabulary reads and writes back; the open one carries its text as
// {"<name>": text} and refuses to stand alone.
template <class T>
void open_census(std::initializer_list<std::string_view> names) {
  ASSERT_EQ(names.size(), T::kCount);
  std::size_t i = 0;
  for (auto name : names) {
    T v{static_cast<typename T::Kind>(i), i + 1 == T::kCount ? "x y" : ""};
    std::string json = i + 1 == T::kCount ? "{\"" + std::string(name) + "\":\"x y\"}" : "\"" + std::string(name) + "\"";
    EXPECT_EQ(qnl_wire::to_json(v), json);
    auto back = qnl_wire::from_json<T>(json);
    ASSERT_TRUE(back) << json << ": " << back.error().text();
    EXPECT_EQ(*back, v) << json;
    ++i;
  }
  auto bare = qnl_wire::from_json<T>("\"" + std::string(*(names.end() - 1)) + "\"");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "invalid type: unit variant, expected newtype variant");
}

TEST(OsHardwareRecords, Census) {
  EXPECT_EQ(field_census<WindowsInfo>(),
            "version, edition, build_number null, update_version null, kernel_version null, display_version null");
  EXPECT_EQ(field_census<LinuxInfo>(), "distro, version, kernel_version null, codename null, variant null");
  EXPECT_EQ(field_census<MacOsInfo>(), "version, semantic_version, build null, darwin_version null");
  EXPECT_EQ(field_census<AndroidInfo>(), "version, api_level null, semantic_version, security_patch null");
  EXPECT_EQ(field_census<IosInfo>(), "version, semantic_version, build null, is_ipad");
  EXPECT_EQ(field_census<UnknownOsIdentity>(), "name, version, kernel null");
  EXPECT_EQ(field_census<host::OsInfo>(),
            "platform, identity, hostname null, total_memory null, uptime_secs, virtualization omitted, collected_at");
  EXPECT_EQ(field_census<LinuxHardwareInfo>(),
            "board_serial omitted, board_name omitted, board_vendor omitted, system_serial omitted, product_name "
            "omitted, bios_vendor omitted, bios_version omitted, bios_date omitted, collected_at");
  EXPECT_EQ(field_census<WindowsHardwareInfo>(),
            "system_manufacturer omitted, system_model omitted, board_serial omitted, board_name omitted, board_vendor "
            "omitted, bios_serial omitted, bios_version omitted, bios_date omitted, collected_at");
  EXPECT_EQ(field_census<MacOsHardwareInfo>(),
            "model_identifier omitted, model_name omitted, model_number omitted, serial_number omitted, hardware_uuid "
            "omitted, provisioning_udid omitted, boot_rom_version omitted, os_loader_version omitted, chip omitted, "
            "total_cores omitted, performance_cores omitted, efficiency_cores omitted, activation_lock_status "
            "omitted, t2_chip omitted, secure_enclave omitted, collected_at");
  EXPECT_EQ(field_census<IosHardwareInfo>(),
            "model_identifier omitted, model_name omitted, architecture omitted, chip_generation omitted, "
            "total_memory omitted, physical_cores omitted, logical_cores omitted, secure_enclave_available omitted, "
            "collected_at");
  EXPECT_EQ(field_census<T2ChipInfo>(), "model_name omitted, firmware_build omitted, board_id omitted");
  EXPECT_EQ(field_census<SecureEnclaveInfo>(), "available, platform");
  EXPECT_EQ(variant_census<SecureEnclavePlatform>(), "apple_silicon, t2_chip, not_present");
  EXPECT_EQ(qnl_wire::schema<SecureEnclavePlatform>.tag, "type");
  EXPECT_EQ(field_census<JailbreakDetection>(), "detected, signals");
  EXPECT_EQ(variant_census<JailbreakSignal>(),
            "suspicious_path, fork_succeeded, suspicious_dylib, suspicious_symlink, sandbox_read_succeeded, "
            "sandbox_write_succeeded, dyld_environment_detected, suspicious_environment, system_partition_writable");
  EXPECT_EQ(qnl_wire::schema<JailbreakSignal>.tag, "type");
  EXPECT_EQ(variant_census<BiometricStatus>(),
            "face_id_available, touch_id_available, not_enrolled, not_available, error");
  EXPECT_EQ(field_census<IosSystemSecurity>(),
            "jailbreak_detection, biometric_status omitted, passcode_enabled omitted, secure_enclave_available "
            "omitted, code_signature_valid omitted, collected_at");
  EXPECT_EQ(field_census<IosMdmEnrollmentInfo>(), "enrolled, collected_at");

  unit_census<ActivationLockStatus>({"enabled", "disabled", "unknown"});
  unit_census<LinuxVariant>({"server", "desktop"});
  unit_census<AppleSiliconVariant>({"base", "pro", "max", "ultra"});
  open_census<WindowsEdition>({"Home", "Pro", "ProWorkstation", "Enterprise", "Education", "ServerStandard",
                               "ServerDatacenter", "ServerEssentials", "IoTEnterprise", "Other"});
  open_census<AndroidVersion>({"Android15", "Android14", "Android13", "Android12", "Android11", "Other"});
  open_census<IosArchitecture>({"arm64", "arm64e", "other"});
  open_census<IosChipGeneration>(
      {"a18_pro", "a18", "a17_pro", "a16", "a15", "a14", "a13", "a12", "a11", "m4", "m2", "m1", "other"});
  // The landed release vocabularies these records carry.
  open_census<MacOsVersion>({"Tahoe", "Sequoia", "Sonoma", "Ventura", "Monterey", "BigSur", "Catalina", "Mojave",
                             "HighSierra", "Sierra", "ElCapitan", "Yosemite", "Mavericks", "Other"});
  open_census<IosVersion>({"IOS26", "IOS18", "IOS17", "IOS16", "IOS15", "Other"});
  open_census<WindowsVersion>(
      {"Windows10", "Windows11", "Server2016", "Server2019", "Server2022", "Server2025", "Other"});
  open_census<AppleSiliconGeneration>({"m1", "m2", "m3", "m4", "other"});
}

TEST(OsHardwareRecords, ReleaseNames) {
  struct Row {
    std::string json;
    std::string outcome;
  };
  auto macos = [](const std::string& json) { return qnl_wire::read_outcome<MacOsVersion>(json, ReadPath::Stream); };
  EXPECT_EQ(macos(R"("Tahoe")"), "ok");
  EXPECT_EQ(*qnl_wire::from_json<MacOsVersion>(R"("BigSur")"), (MacOsVersion{MacOsVersion::Kind::BigSur, {}}));
  EXPECT_EQ(*qnl_wire::from_json<MacOsVersion>(R"({"Other":"Sequoia 15.4"})"),
            (MacOsVersion{MacOsVersion::Kind::Other, "Sequoia 15.4"}));
  EXPECT_EQ(macos(R"("Big_Sur")"),
            "unknown variant `Big_Sur`, expected one of `Tahoe`, `Sequoia`, `Sonoma`, `Ventura`, `Monterey`, "
            "`BigSur`, `Catalina`, `Mojave`, `HighSierra`, `Sierra`, `ElCapitan`, `Yosemite`, `Mavericks`, `Other` "
            "at line 1 column 9");
  EXPECT_EQ(qnl_wire::read_outcome<IosVersion>(R"("IOS19")", ReadPath::Consume),
            "unknown variant `IOS19`, expected one of `IOS26`, `IOS18`, `IOS17`, `IOS16`, `IOS15`, `Other`");
  EXPECT_EQ(qnl_wire::read_outcome<AndroidVersion>(R"("Android10")", ReadPath::Consume),
            "unknown variant `Android10`, expected one of `Android15`, `Android14`, `Android13`, `Android12`, "
            "`Android11`, `Other`");
  EXPECT_EQ(qnl_wire::to_json(AndroidVersion{AndroidVersion::Kind::Other, ""}), R"({"Other":""})");
  EXPECT_EQ(qnl_wire::read_outcome<IosChipGeneration>(R"("m3")", ReadPath::Consume),
            "unknown variant `m3`, expected one of `a18_pro`, `a18`, `a17_pro`, `a16`, `a15`, `a14`, `a13`, `a12`, "
            "`a11`, `m4`, `m2`, `m1`, `other`");
  EXPECT_EQ(*qnl_wire::from_json<IosChipGeneration>(R"({"other":"a17"})"),
            (IosChipGeneration{IosChipGeneration::Kind::Other, "a17"}));
  // The Other release of iOS 27 in both encodings.
  IosVersion ios27{IosVersion::Kind::Other, "27.0"};
  EXPECT_EQ(qnl_wire::to_json(ios27), R"({"Other":"27.0"})");
  EXPECT_EQ(cbor_hex(ios27), "a1" + t("Other") + t("27.0"));
}

// ---- operating-system identity ----

TEST(OsHardwareRecords, OsIdentityReading) {
  auto ubuntu = qnl_wire::from_json<OsIdentity>(R"({"distro":"Ubuntu","version":"22.4.0"})");
  ASSERT_TRUE(ubuntu) << ubuntu.error().text();
  ASSERT_EQ(ubuntu->index(), 1u);
  EXPECT_EQ(std::get<1>(*ubuntu).distro, (LinuxDistro{LinuxDistro::Kind::Ubuntu, {}}));
  EXPECT_EQ(std::get<1>(*ubuntu).version, semver(22, 4, 0));
  EXPECT_EQ(qnl_wire::to_json(*ubuntu),
            R"({"distro":"Ubuntu","version":"22.4.0","kernel_version":null,"codename":null,"variant":null})");

  struct Row {
    std::string json;
    std::size_t form;  // 6: no form fits
  };
  const Row rows[] = {
      {R"({"version":"Windows11","edition":"Pro","distro":"Ubuntu"})", 0},
      {R"({"version":"Windows11","edition":{"Other":"ProN"},"build_number":"26100.1"})", 0},
      {R"({"version":"Sonoma","semantic_version":"14.5.0"})", 2},
      {R"({"version":"Android14","api_level":34,"semantic_version":"14.0.0"})", 3},
      {R"({"version":"IOS17","semantic_version":"17.5.1","is_ipad":false})", 4},
      // A catch-all release fits the macOS form first (the forms carry no tag).
      {R"({"version":{"Other":"27.0"},"semantic_version":"27.0.0","is_ipad":true})", 2},
      {R"({"name":"FreeBSD","version":"14.1-RELEASE"})", 5},
      {R"({"name":"FreeBSD","version":"14.1","kernel":null,"distro":"Debian"})", 5},
      // A year.month version is no semantic version: the Linux form fails and nothing else fits.
      {R"({"distro":"Ubuntu","version":"2024.04"})", 6},
      {R"({"distro":"Ubuntu","version":"22.04.0"})", 6},
      {R"({"version":"IOS17","semantic_version":"17.5.1"})", 6},
      {R"({"name":"FreeBSD"})", 6},
      {R"({"version":"Android14","api_level":4294967296,"semantic_version":"14.0.0"})", 6},
      {R"(null)", 6},
  };
  for (const auto& r : rows) {
    for (auto p : qnl_wire::kReadPaths) {
      auto v = qnl_wire::read_over<OsIdentity>(r.json, p);
      if (r.form == 6) {
        ASSERT_FALSE(v) << r.json;
        EXPECT_EQ(v.error().message, "data did not match any variant of untagged enum OsIdentity") << r.json;
      } else {
        ASSERT_TRUE(v) << r.json << ": " << v.error().text();
        EXPECT_EQ(v->index(), r.form) << r.json;
      }
    }
  }
  OsIdentity freebsd(std::in_place_index<5>, UnknownOsIdentity{"FreeBSD", "14.1-RELEASE", std::nullopt});
  EXPECT_EQ(qnl_wire::to_json(freebsd), R"({"name":"FreeBSD","version":"14.1-RELEASE","kernel":null})");
}

TEST(OsHardwareRecords, OsInfoForms) {
  host::OsInfo info{OsPlatform::Linux,
                    OsIdentity(std::in_place_index<1>, LinuxInfo{{LinuxDistro::Kind::Debian, {}}, semver(12, 5, 0),
                                                                 "6.1.0-21-amd64", "bookworm", LinuxVariant::Server}),
                    std::nullopt,
                    std::nullopt,
                    3600,
                    std::nullopt,
                    kAt};
  const std::string json =
      R"({"platform":"linux","identity":{"distro":"Debian","version":"12.5.0","kernel_version":"6.1.0-21-amd64",)"
      R"("codename":"bookworm","variant":"server"},"hostname":null,"total_memory":null,"uptime_secs":3600,)"
      R"("collected_at":")" +
      kAtText + "\"}";
  EXPECT_EQ(qnl_wire::to_json(info), json);
  EXPECT_EQ(cbor_hex(info).substr(0, 2), "a6");
  for (auto p : qnl_wire::kReadPaths) {
    auto back = qnl_wire::read_over<host::OsInfo>(json, p);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, info);
  }
  info.virtualization = VirtualizationInfo{};
  EXPECT_EQ(cbor_hex(info).substr(0, 2), "a7");
  EXPECT_NE(qnl_wire::to_json(info).find(R"("virtualization":{"virtualized":false,"detection_methods":[]},)"),
            std::string::npos);

  EXPECT_EQ(qnl_wire::read_mismatches<host::OsInfo>({
                {R"({"platform":"linux","identity":{"name":"x","version":"1"},"uptime_secs":1,)"
                 R"("collected_at":"2025-01-02T03:04:05Z"})",
                 "ok", "ok"},
                {R"({"platform":"linux","identity":{"name":"x"},"uptime_secs":1,"collected_at":"2025-01-02T03:04:05Z"})",
                 "data did not match any variant of untagged enum OsIdentity at line 1 column 43",
                 "data did not match any variant of untagged enum OsIdentity"},
                {R"({"platform":"Linux","identity":null})",
                 "unknown variant `Linux`, expected one of `linux`, `windows`, `mac_os`, `ios`, `unknown` at line 1 "
                 "column 19",
                 "unknown variant `Linux`, expected one of `linux`, `windows`, `mac_os`, `ios`, `unknown`"},
                {R"({"platform":"ios","identity":{"name":"x","version":"1"},"collected_at":"2025-01-02T03:04:05Z"})",
                 "missing field `uptime_secs` at line 1 column 94", "missing field `uptime_secs`"},
            }),
            "");
}

// ---- Mac chip, security chips, hardware ----

TEST(OsHardwareRecords, MacChipAndEnclave) {
  auto chip = qnl_wire::from_json<MacOsChipType>(R"({"apple_silicon":{"variant":"max","generation":{"other":"m5"}}})");
  ASSERT_TRUE(chip) << chip.error().text();
  EXPECT_EQ(*chip, MacOsChipType(std::in_place_index<0>,
                                 AppleSiliconChip{{AppleSiliconGeneration::Kind::Other, "m5"}, AppleSiliconVariant::Max}));
  EXPECT_EQ(qnl_wire::to_json(*chip), R"({"apple_silicon":{"generation":{"other":"m5"},"variant":"max"}})");
  EXPECT_EQ(qnl_wire::read_mismatches<MacOsChipType>({
                {R"({"apple_silicon":["m1","ultra"]})", "ok", "ok"},
                {R"({"intel":["i9"]})", "ok", "ok"},
                {R"({"intel":{"model":"i7","cores":8}})", "ok", "ok"},
                {R"({"unknown":"M9"})", "ok", "ok"},
                {R"({"apple_silicon":["m1"]})",
                 "invalid length 1, expected struct variant MacOsChipType::AppleSilicon with 2 elements at line 1 "
                 "column 23",
                 "invalid length 1, expected struct variant MacOsChipType::AppleSilicon with 2 elements"},
                {R"("apple_silicon")", "invalid type: unit variant, expected struct variant",
                 "invalid type: unit variant, expected struct variant"},
                {R"("unknown")", "invalid type: unit variant, expected newtype variant",
                 "invalid type: unit variant, expected newtype variant"},
                {R"({"intel":{}})", "missing field `model` at line 1 column 11", "missing field `model`"},
                {R"({"apple_silicon":{"generation":"m3"}})", "missing field `variant` at line 1 column 36",
                 "missing field `variant`"},
                {R"({"apple_silicon":{"generation":"m5","variant":"pro"}})",
                 "unknown variant `m5`, expected one of `m1`, `m2`, `m3`, `m4`, `other` at line 1 column 35",
                 "unknown variant `m5`, expected one of `m1`, `m2`, `m3`, `m4`, `other`"},
                {R"({"arm":{}})", "unknown variant `arm`, expected one of `apple_silicon`, `intel`, `unknown` at line 1 "
                                  "column 6",
                 "unknown variant `arm`, expected one of `apple_silicon`, `intel`, `unknown`"},
            }),
            "");

  SecureEnclaveInfo m3{true, SecureEnclavePlatform(std::in_place_index<0>,
                                                   SecureEnclaveAppleSilicon{{AppleSiliconGeneration::Kind::M3, {}}})};
  EXPECT_EQ(qnl_wire::to_json(m3), R"({"available":true,"platform":{"type":"apple_silicon","generation":"m3"}})");
  EXPECT_EQ(qnl_wire::to_json(SecureEnclaveInfo{false, SecureEnclavePlatform(std::in_place_index<2>)}),
            R"({"available":false,"platform":{"type":"not_present"}})");
  EXPECT_EQ(qnl_wire::read_mismatches<SecureEnclaveInfo>({
                {R"({"available":true,"platform":{"generation":"m3","type":"apple_silicon"}})", "ok", "ok"},
                {R"({"available":false,"platform":{"type":"not_present","note":1}})", "ok", "ok"},
                {R"([true,{"type":"t2_chip"}])", "ok", "ok"},
                {R"({})", "missing field `available` at line 1 column 2", "missing field `available`"},
                {R"({"available":true})", "missing field `platform` at line 1 column 18", "missing field `platform`"},
                {R"({"available":"yes","platform":{"type":"t2_chip"}})",
                 "invalid type: string \"yes\", expected a boolean at line 1 column 18",
                 "invalid type: string \"yes\", expected a boolean"},
                {R"({"available":true,"platform":{"generation":"m3"}})", "missing field `type` at line 1 column 48",
                 "missing field `type`"},
                {R"({"available":true,"platform":{"type":"apple_silicon"}})",
                 "missing field `generation` at line 1 column 54",
                 "missing field `generation`"},
                {R"([true])", "invalid length 1, expected struct SecureEnclaveInfo with 2 elements at line 1 column 6",
                 "invalid length 1, expected struct SecureEnclaveInfo with 2 elements"},
            }),
            "");
  EXPECT_EQ(qnl_wire::to_json(T2ChipInfo{}), "{}");
  EXPECT_EQ(qnl_wire::read_mismatches<T2ChipInfo>({
                {R"([null,"19.16",null])", "ok", "ok"},
                {R"([])", "invalid length 0, expected struct T2ChipInfo with 3 elements at line 1 column 2",
                 "invalid length 0, expected struct T2ChipInfo with 3 elements"},
                {R"("T2")", "invalid type: string \"T2\", expected struct T2ChipInfo at line 1 column 4",
                 "invalid type: string \"T2\", expected struct T2ChipInfo"},
            }),
            "");
}

TEST(OsHardwareRecords, MacHardwareForms) {
  MacOsHardwareInfo bare;
  bare.collected_at = kAt;
  EXPECT_EQ(qnl_wire::to_json(bare), R"({"collected_at":")" + kAtText + "\"}");
  EXPECT_EQ(cbor_hex(bare), "a1" + t("collected_at") + t(kAtText));
  EXPECT_EQ(qnl_wire::read_mismatches<MacOsHardwareInfo>({
                {R"({"serial_number":null,"Model_Name":1,"collected_at":"2025-01-02T03:04:05Z"})", "ok", "ok"},
                {R"({"t2_chip":{},"activation_lock_status":{"disabled":null},"collected_at":"2025-01-02T03:04:05Z"})",
                 "ok", "ok"},
                {R"({"collected_at":null})",
                 "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 20",
                 "invalid type: null, expected an RFC 3339 formatted date and time string"},
                {R"({})", "missing field `collected_at` at line 1 column 2", "missing field `collected_at`"},
                {R"({"serial_number":null,"serial_number":"C02"})", "duplicate field `serial_number` at line 1 column 37",
                 "duplicate field `serial_number`"},
                {R"({"total_cores":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 25",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"({"activation_lock_status":"Enabled"})",
                 "unknown variant `Enabled`, expected one of `enabled`, `disabled`, `unknown` at line 1 column 35",
                 "unknown variant `Enabled`, expected one of `enabled`, `disabled`, `unknown`"},
                {R"({"chip":"intel"})", "invalid type: unit variant, expected struct variant at line 1 column 16",
                 "invalid type: unit variant, expected struct variant"},
                {R"({"secure_enclave":{"available":true}})", "missing field `platform` at line 1 column 36",
                 "missing field `platform`"},
            }),
            "");
}

TEST(OsHardwareRecords, HardwareInfoForms) {
  HardwareInfo unknown(std::in_place_index<4>);
  EXPECT_EQ(qnl_wire::to_json(unknown), "null");
  EXPECT_EQ(cbor_hex(unknown), "80");
  for (auto p : qnl_wire::kReadPaths) {
    auto v = qnl_wire::read_over<HardwareInfo>("null", p);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->index(), 4u);
  }

  WindowsHardwareInfo win;
  win.system_manufacturer = "Dell Inc.";
  win.board_serial = "B1";
  win.bios_date = "2024-03-01";
  win.collected_at = kAt;
  MacOsHardwareInfo mac;
  mac.model_identifier = "Mac15,3";
  mac.total_cores = 8;
  mac.collected_at = kAt;
  IosHardwareInfo ios;
  ios.model_identifier = "iPhone16,1";
  ios.architecture = IosArchitecture{IosArchitecture::Kind::Arm64e, {}};
  ios.collected_at = kAt;
  LinuxHardwareInfo lin;
  lin.board_serial = "B1";
  lin.system_serial = "S1";
  lin.collected_at = kAt;
  // Each record written without a tag reads back as the form it was written from.
  const HardwareInfo values[] = {HardwareInfo(std::in_place_index<0>, lin), HardwareInfo(std::in_place_index<1>, win),
                                 HardwareInfo(std::in_place_index<2>, mac), HardwareInfo(std::in_place_index<3>, ios)};
  for (const auto& v : values) {
    auto json = qnl_wire::to_json(v);
    for (auto p : qnl_wire::kReadPaths) {
      auto back = qnl_wire::read_over<HardwareInfo>(json, p);
      ASSERT_TRUE(back) << json << ": " << back.error().text();
      EXPECT_EQ(*back, v) << json;
    }
  }
  EXPECT_EQ(qnl_wire::to_json(values[1]),
            R"({"system_manufacturer":"Dell Inc.","board_serial":"B1","bios_date":"2024-03-01","collected_at":")" +
                kAtText + "\"}");
  // Keys every form knows, or keys no form knows all of, go to the first form that reads.
  for (const char* json : {R"({"collected_at":"2025-01-02T03:04:05Z"})",
                           R"({"board_name":"x","model_name":"y","collected_at":"2025-01-02T03:04:05Z"})"}) {
    auto v = qnl_wire::from_json<HardwareInfo>(json);
    ASSERT_TRUE(v) << json;
    EXPECT_EQ(v->index(), 0u) << json;
  }
  // A key of one form with a value that form refuses: the form fails and the next that reads wins.
  auto fallback = qnl_wire::from_json<HardwareInfo>(R"({"total_cores":-1,"collected_at":"2025-01-02T03:04:05Z"})");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->index(), 0u);
  EXPECT_EQ(qnl_wire::read_mismatches<HardwareInfo>({
                {R"({"board_name":"x"})", "data did not match any variant of untagged enum HardwareInfo",
                 "data did not match any variant of untagged enum HardwareInfo"},
                {R"(5)", "data did not match any variant of untagged enum HardwareInfo",
                 "data did not match any variant of untagged enum HardwareInfo"},
                {R"({"collected_at":"yesterday"})", "data did not match any variant of untagged enum HardwareInfo",
                 "data did not match any variant of untagged enum HardwareInfo"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<IosHardwareInfo>({
                {R"({"architecture":{"other":"x86_64"},"collected_at":"2025-01-02T03:04:05Z"})", "ok", "ok"},
                {R"({"architecture":"other"})", "invalid type: unit variant, expected newtype variant at line 1 column 24",
                 "invalid type: unit variant, expected newtype variant"},
                {R"({"total_memory":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 18",
                 "invalid value: integer `-1`, expected u64"},
                {R"({"secure_enclave_available":"yes"})",
                 "invalid type: string \"yes\", expected a boolean at line 1 column 33",
                 "invalid type: string \"yes\", expected a boolean"},
                {R"([null,null,null,null,null,null,null,null])",
                 "invalid length 8, expected struct IosHardwareInfo with 9 elements at line 1 column 41",
                 "invalid length 8, expected struct IosHardwareInfo with 9 elements"},
            }),
            "");
}

// ---- iOS device security ----

TEST(OsHardwareRecords, JailbreakSignals) {
  auto fork = qnl_wire::from_json<JailbreakSignal>(R"({"type":"fork_succeeded","path":"/x"})");
  ASSERT_TRUE(fork) << fork.error().text();
  EXPECT_EQ(fork->index(), 1u);
  EXPECT_EQ(qnl_wire::to_json(*fork), R"({"type":"fork_succeeded"})");
  EXPECT_EQ(qnl_wire::to_json(JailbreakSignal(std::in_place_index<7>, SuspiciousEnvironment{"DYLD_INSERT_LIBRARIES"})),
            R"({"type":"suspicious_environment","name":"DYLD_INSERT_LIBRARIES"})");
  auto path = qnl_wire::from_json<JailbreakSignal>(R"({"path":"/bin/bash","type":"suspicious_path"})");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, JailbreakSignal(std::in_place_index<0>, SuspiciousPath{"/bin/bash"}));
  JailbreakSignal bad_link(std::in_place_index<3>, SuspiciousSymlink{std::string("/var/\xff")});
  EXPECT_FALSE(qnl_wire::encode_json(bad_link));
  EXPECT_TRUE(qnl_wire::encode_json(JailbreakSignal(std::in_place_index<0>, SuspiciousPath{"/Applications/Cydia.app"})));

  const std::string kinds =
      "expected one of `suspicious_path`, `fork_succeeded`, `suspicious_dylib`, `suspicious_symlink`, "
      "`sandbox_read_succeeded`, `sandbox_write_succeeded`, `dyld_environment_detected`, `suspicious_environment`, "
      "`system_partition_writable`";
  EXPECT_EQ(qnl_wire::read_mismatches<JailbreakSignal>({
                {R"({"type":"system_partition_writable"})", "ok", "ok"},
                {R"(["suspicious_dylib","/usr/lib/x.dylib"])", "ok", "ok"},
                {R"({"type":"suspicious_path"})", "missing field `path`", "missing field `path`"},
                {R"({"type":"suspicious_environment","path":"/x"})", "missing field `name`", "missing field `name`"},
                {R"({"type":"sandbox_read_succeeded","path":1})", "invalid type: integer `1`, expected path string",
                 "invalid type: integer `1`, expected path string"},
                {R"({"type":"SuspiciousPath","path":"/x"})",
                 "unknown variant `SuspiciousPath`, " + kinds + " at line 1 column 24",
                 "unknown variant `SuspiciousPath`, " + kinds},
                {R"({"path":"/x"})", "missing field `type` at line 1 column 13", "missing field `type`"},
                {R"(["fork_succeeded"])", "ok", "ok"},
                {R"(["fork_succeeded",1])", "invalid length 1, expected 0 elements in sequence",
                 "invalid length 1, expected 0 elements in sequence"},
                {R"(["suspicious_environment"])",
                 "invalid length 0, expected struct variant JailbreakSignal::SuspiciousEnvironment with 1 element",
                 "invalid length 0, expected struct variant JailbreakSignal::SuspiciousEnvironment with 1 element"},
                {R"({"type":"suspicious_path","path":"/x","path":"/y"})", "duplicate field `path`",
                 "duplicate field `path`"},
                {R"({"type":"suspicious_path","Path":"/x"})", "missing field `path`", "missing field `path`"},
            }),
            "");
}

TEST(OsHardwareRecords, CborForms) {
  EXPECT_EQ(cbor_hex(JailbreakSignal(std::in_place_index<1>)), "a1" + t("type") + t("fork_succeeded"));
  EXPECT_EQ(cbor_hex(JailbreakSignal(std::in_place_index<7>, SuspiciousEnvironment{"X"})),
            "a2" + t("type") + t("suspicious_environment") + t("name") + t("X"));
  EXPECT_EQ(cbor_hex(BiometricStatus(std::in_place_index<4>, std::string())), "a1" + t("error") + "60");
  IosHardwareInfo ios;
  ios.architecture = IosArchitecture{IosArchitecture::Kind::Other, "x"};
  ios.collected_at = kAt;
  EXPECT_EQ(cbor_hex(ios), "a2" + t("architecture") + "a1" + t("other") + "6178" + t("collected_at") + t(kAtText));
  EXPECT_EQ(qnl_wire::to_json(ios), R"({"architecture":{"other":"x"},"collected_at":")" + kAtText + "\"}");
  LinuxInfo rhel{{LinuxDistro::Kind::RHEL, {}}, {1, 2, 3, "rc.1", "b5"}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(rhel),
            R"({"distro":"RHEL","version":"1.2.3-rc.1+b5","kernel_version":null,"codename":null,"variant":null})");
  EXPECT_EQ(cbor_hex(rhel).substr(0, 2), "a5");
  rhel.variant = LinuxVariant::Desktop;
  EXPECT_NE(cbor_hex(rhel).find(t("variant") + t("desktop")), std::string::npos);
  EXPECT_EQ(qnl_wire::to_json(LinuxInfo{{LinuxDistro::Kind::Other, ""}, {1, 0, 0, {}, {}}, {}, {}, {}}).substr(0, 29),
            R"({"distro":{"Other":""},"versi)");
  MacOsInfo mac{{MacOsVersion::Kind::Other, "Next"}, {26, 0, 0, {}, {}}, std::nullopt, std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(mac),
            R"({"version":{"Other":"Next"},"semantic_version":"26.0.0","build":null,"darwin_version":null})");
  AndroidInfo android{{AndroidVersion::Kind::Android15, {}}, 35, {15, 0, 0, {}, {}}, std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(android),
            R"({"version":"Android15","api_level":35,"semantic_version":"15.0.0","security_patch":null})");
}

TEST(OsHardwareRecords, IosSecurityForms) {
  IosSystemSecurity quiet;
  quiet.collected_at = kAt;
  EXPECT_EQ(qnl_wire::to_json(quiet),
            R"({"jailbreak_detection":{"detected":false,"signals":[]},"collected_at":")" + kAtText + "\"}");
  EXPECT_EQ(cbor_hex(quiet).substr(0, 2), "a2");
  EXPECT_EQ(qnl_wire::to_json(BiometricStatus(std::in_place_index<4>, std::string("x"))), R"({"error":"x"})");
  EXPECT_EQ(qnl_wire::read_mismatches<BiometricStatus>({
                {R"({"error":""})", "ok", "ok"},
                {R"({"face_id_available":null})", "ok", "ok"},
                {R"("error")", "invalid type: unit variant, expected newtype variant",
                 "invalid type: unit variant, expected newtype variant"},
                {R"("FaceIdAvailable")",
                 "unknown variant `FaceIdAvailable`, expected one of `face_id_available`, `touch_id_available`, "
                 "`not_enrolled`, `not_available`, `error` at line 1 column 17",
                 "unknown variant `FaceIdAvailable`, expected one of `face_id_available`, `touch_id_available`, "
                 "`not_enrolled`, `not_available`, `error`"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<JailbreakDetection>({
                {R"({"detected":false})", "missing field `signals` at line 1 column 18", "missing field `signals`"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<IosSystemSecurity>({
                {R"({"jailbreak_detection":{"detected":true,"signals":[{"type":"fork_succeeded"},)"
                 R"({"type":"bogus"}]},"collected_at":"2025-01-02T03:04:05Z"})",
                 "unknown variant `bogus`, expected one of `suspicious_path`, `fork_succeeded`, `suspicious_dylib`, "
                 "`suspicious_symlink`, `sandbox_read_succeeded`, `sandbox_write_succeeded`, "
                 "`dyld_environment_detected`, `suspicious_environment`, `system_partition_writable` at line 1 column 92",
                 "unknown variant `bogus`, expected one of `suspicious_path`, `fork_succeeded`, `suspicious_dylib`, "
                 "`suspicious_symlink`, `sandbox_read_succeeded`, `sandbox_write_succeeded`, "
                 "`dyld_environment_detected`, `suspicious_environment`, `system_partition_writable`"},
                {R"({"jailbreak_detection":{"detected":false,"signals":[]},"passcode_enabled":null,)"
                 R"("collected_at":"2025-01-02T03:04:05Z"})",
                 "ok", "ok"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<IosMdmEnrollmentInfo>({
                {R"({"enrolled":null,"collected_at":"2025-01-02T03:04:05Z"})",
                 "invalid type: null, expected a boolean at line 1 column 16", "invalid type: null, expected a boolean"},
            }),
            "");
}

// ---- independent CBOR check ----

TEST(OsHardwareRecords, CborMatchesJson) {
  const OsIdentity identities[] = {
      OsIdentity(std::in_place_index<0>,
                 WindowsInfo{{WindowsVersion::Kind::Windows11, {}}, {WindowsEdition::Kind::Other, "ProN"}, "26100.2314",
                             "24H2", "10.0.26100", "Windows 11 Pro"}),
      OsIdentity(std::in_place_index<1>,
                 LinuxInfo{{LinuxDistro::Kind::Other, "Wolfi"}, {1, 2, 3, "rc.1", "b5"}, "6.6", std::nullopt,
                           LinuxVariant::Desktop}),
      OsIdentity(std::in_place_index<2>,
                 MacOsInfo{{MacOsVersion::Kind::Sequoia, {}}, semver(15, 4, 1), "24E263", "24.4.0"}),
      OsIdentity(std::in_place_index<3>,
                 AndroidInfo{{AndroidVersion::Kind::Android15, {}}, 35, semver(15, 0, 0), "2025-03-05"}),
      OsIdentity(std::in_place_index<4>, IosInfo{{IosVersion::Kind::IOS18, {}}, semver(18, 3, 2), "22D82", true}),
      OsIdentity(std::in_place_index<5>, UnknownOsIdentity{"Haiku", "R1/beta5", std::nullopt}),
  };
  int i = 0;
  for (const auto& id : identities) {
    host::OsInfo info{OsPlatform::Unknown, id, "host-1", 17179869184ull, 86400,
                      VirtualizationInfo{true, VmType::Kvm, {VirtualizationDetectionMethod::Dmi}, std::nullopt}, kAt};
    expect_cbor_matches_json(info, "os_info_" + std::to_string(i++));
  }

  MacOsHardwareInfo mac;
  mac.model_identifier = "Mac15,3";
  mac.model_name = "MacBook Pro";
  mac.model_number = "Z1C8";
  mac.serial_number = "C02";
  mac.hardware_uuid = "00000000-0000-0000-0000-000000000000";
  mac.provisioning_udid = "00008112";
  mac.boot_rom_version = "11881.1.1";
  mac.os_loader_version = "11881.1.1";
  mac.chip = MacOsChipType(std::in_place_index<0>, AppleSiliconChip{{AppleSiliconGeneration::Kind::M3, {}},
                                                                    AppleSiliconVariant::Pro});
  mac.total_cores = 12;
  mac.performance_cores = 6;
  mac.efficiency_cores = 6;
  mac.activation_lock_status = ActivationLockStatus::Disabled;
  mac.t2_chip = T2ChipInfo{"Apple T2", "19.16", "Mac-1"};
  mac.secure_enclave = SecureEnclaveInfo{true, SecureEnclavePlatform(std::in_place_index<1>)};
  mac.collected_at = kAt;
  expect_cbor_matches_json(HardwareInfo(std::in_place_index<2>, mac), "hw_mac");
  IosHardwareInfo ios{"iPhone17,1", "iPhone 16 Pro", IosArchitecture{IosArchitecture::Kind::Arm64e, {}},
                      IosChipGeneration{IosChipGeneration::Kind::A18Pro, {}}, 8589934592ull, 6, 6, true, kAt};
  expect_cbor_matches_json(HardwareInfo(std::in_place_index<3>, ios), "hw_ios");
  expect_cbor_matches_json(HardwareInfo(std::in_place_index<1>, WindowsHardwareInfo{"Dell", "XPS", "B", "N", "V", "S",
                                                                                    "1.2", "2024-03-01", kAt}),
                           "hw_windows");
  expect_cbor_matches_json(HardwareInfo(std::in_place_index<0>, LinuxHardwareInfo{"B", "N", "V", "S", "P", "AMI", "1.0",
                                                                                  "03/01/2024", kAt}),
                           "hw_linux");

  IosSystemSecurity sec;
  sec.jailbreak_detection = JailbreakDetection{
      true,
      {JailbreakSignal(std::in_place_index<0>, SuspiciousPath{"/Applications/Cydia.app"}),
       JailbreakSignal(std::in_place_index<1>), JailbreakSignal(std::in_place_index<2>, SuspiciousDylib{"/x.dylib"}),
       JailbreakSignal(std::in_place_index<3>, SuspiciousSymlink{"/var/lib"}),
       JailbreakSignal(std::in_place_index<4>, SandboxReadSucceeded{"/private"}), JailbreakSignal(std::in_place_index<5>),
       JailbreakSignal(std::in_place_index<6>),
       JailbreakSignal(std::in_place_index<7>, SuspiciousEnvironment{"DYLD_INSERT_LIBRARIES"}),
       JailbreakSignal(std::in_place_index<8>)}};
  sec.biometric_status = BiometricStatus(std::in_place_index<4>, std::string("LAError -6"));
  sec.passcode_enabled = true;
  sec.secure_enclave_available = true;
  sec.code_signature_valid = false;
  sec.collected_at = kAt;
  expect_cbor_matches_json(sec, "ios_security");
  expect_cbor_matches_json(IosMdmEnrollmentInfo{true, kAt}, "ios_mdm");
}

}  // namespace
