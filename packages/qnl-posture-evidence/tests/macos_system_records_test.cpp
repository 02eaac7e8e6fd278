#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qnl_posture_evidence/macos_system_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::read_mismatches;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);
const std::string kAtText = "2025-03-01T12:00:00Z";

const LaunchdDomain kSystem(std::in_place_index<0>);
LaunchdDomain user(std::uint32_t uid) { return LaunchdDomain(std::in_place_index<1>, LaunchdUser{uid}); }

TEST(MacOsSystemRecords, Census) {
  unit_census<FileVaultConversionStatus>({"encrypting", "decrypting", "paused"});
  unit_census<MacOsMdmEnrollmentType>({"user_approved", "dep", "unknown"});
  EXPECT_EQ(variant_census<LaunchdDomain>(), "system, user");
  EXPECT_EQ(qnl_wire::schema<LaunchdDomain>.tag, "type");
  EXPECT_EQ(variant_census<PlistValue>(), "string, integer, boolean, real, data, array, dictionary");
  EXPECT_EQ(qnl_wire::schema<PlistValue>.tag, "type");
  EXPECT_EQ(qnl_wire::schema<PlistValue>.content, "value");

  EXPECT_EQ(field_census<FileVaultSummary>(),
            "filevault_enabled null, filevault_encryption_type null, encrypted_volumes, total_apfs_volumes null, "
            "total_data_volumes null, conversion_progress null, encryption_classification null, authorized_users "
            "null, recovery_key_status null, collected_at");
  EXPECT_EQ(field_census<FileVaultVolumeInfo>(),
            "volume_name null, bsd_name null, mount_point omitted, encryption_type, encryption_classification omitted");
  EXPECT_EQ(field_census<FileVaultCryptoUser>(), "uuid, user_type, volume_owner omitted, username omitted");
  EXPECT_EQ(field_census<FileVaultRecoveryKeyStatus>(),
            "has_personal_recovery_key omitted, has_institutional_recovery_key omitted, has_mdm_recovery_key omitted, "
            "using_recovery_key omitted");
  EXPECT_EQ(field_census<FileVaultConversionProgress>(), "status, percent_complete omitted");
  EXPECT_EQ(field_census<MacOsInstalledServices>(), "services, domain_scanned, collected_at");
  EXPECT_EQ(field_census<MacOsServiceInfo>(), "label, active, pid omitted, last_exit_status omitted, domain");
  EXPECT_EQ(field_census<LaunchdUser>(), "uid");
  EXPECT_EQ(field_census<MacOsUserAccount>(),
            "username, uid, gid, full_name omitted, home_dir omitted, shell omitted, is_admin omitted, groups omitted");
  EXPECT_EQ(field_census<MacOsLocalUsers>(), "users, total_count, collected_at");
  EXPECT_EQ(field_census<MacOsLoggedInUser>(),
            "username, uid, tty omitted, login_time omitted, session_type omitted, remote_host omitted");
  EXPECT_EQ(field_census<MacOsLoggedInUsers>(), "users, total_count, collected_at");
  EXPECT_EQ(field_census<MdmEnrollmentInfo>(),
            "enrolled, user_approved omitted, enrollment_type omitted, server_url omitted, collected_at, "
            "has_identity_cert omitted, is_key_hardware_backed omitted, cert_thumbprint omitted, cert_issuer_cn "
            "omitted, cert_chain_der omitted defaulted, organization omitted, profile_uuid omitted, push_topic "
            "omitted, checkin_url omitted, is_supervised omitted, configuration_profile_count omitted, "
            "installed_payload_types omitted, scep_certificate_der omitted");
  EXPECT_EQ(field_census<PlistQueryResult>(), "path, key, exists, value omitted, collected_at");
}

TEST(MacOsSystemRecords, FileVault) {
  FileVaultSummary s;
  s.collected_at = kAt;
  const std::string json =
      R"({"filevault_enabled":null,"filevault_encryption_type":null,"encrypted_volumes":[],"total_apfs_volumes":null,)"
      R"("total_data_volumes":null,"conversion_progress":null,"encryption_classification":null,)"
      R"("authorized_users":null,"recovery_key_status":null,"collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(s), json);
  EXPECT_EQ(cbor_hex(s).substr(0, 2 + 2 * 19), "aa" + cbor_text_hex("filevault_enabled") + "f6");
  expect_reads_back(s, json);
  s.authorized_users.emplace();
  s.recovery_key_status = FileVaultRecoveryKeyStatus{{}, {}, {}, false};
  auto text = qnl_wire::to_json(s);
  EXPECT_NE(text.find(R"("authorized_users":[],"recovery_key_status":{"using_recovery_key":false},)"), std::string::npos)
      << text;
  EXPECT_EQ(qnl_wire::to_json(FileVaultRecoveryKeyStatus{}), "{}");

  const std::string prefix = R"({"status":"encrypting","percent_complete":)";
  struct Row {
    const char* given;
    std::optional<double> read;
  };
  for (auto [given, read] : {Row{"150", 100.0}, Row{"-3.5", 0.0}, Row{"42.5", 42.5}, Row{"50", 50.0}, Row{"null", {}}}) {
    SCOPED_TRACE(given);
    for (auto path : qnl_wire::kReadPaths) {
      auto p = qnl_wire::read_over<FileVaultConversionProgress>(prefix + given + "}", path);
      ASSERT_TRUE(p) << p.error().text();
      EXPECT_EQ(p->percent_complete, read);
    }
  }
  EXPECT_EQ(read_mismatches<FileVaultConversionProgress>({
                {prefix + R"("50"})", "invalid type: string \"50\", expected f64 at line 1 column 46",
                 "invalid type: string \"50\", expected f64"},
            }),
            "");
  // JSON cannot carry an infinity (its reader refuses 1e999); TOML can, and the reader refuses it.
  auto inf = qnl_wire::from_toml<FileVaultConversionProgress>("status = \"paused\"\npercent_complete = inf\n");
  ASSERT_FALSE(inf);
  EXPECT_EQ(inf.error().message, "percentage must be finite, got inf");
  FileVaultConversionProgress p{FileVaultConversionStatus::Paused, 50.0};
  EXPECT_EQ(qnl_wire::to_json(p), R"({"status":"paused","percent_complete":50.0})");
  EXPECT_EQ(qnl_wire::to_json(FileVaultConversionProgress{FileVaultConversionStatus::Paused, {}}), R"({"status":"paused"})");

  // Classification: a name in either form, text kept, the bare open name refused.
  EXPECT_EQ(read_mismatches<FileVaultVolumeInfo>({
                {R"({"volume_name":null,"bsd_name":null,"encryption_type":"x","encryption_classification":"core_storage"})",
                 "ok", "ok"},
                {R"({"volume_name":null,"bsd_name":null,"encryption_type":"x","encryption_classification":{"core_storage":null}})",
                 "ok", "ok"},
                {R"({"encryption_classification":"unknown"})",
                 "invalid type: unit variant, expected newtype variant at line 1 column 39",
                 "invalid type: unit variant, expected newtype variant"},
            }),
            "");
  auto kept = qnl_wire::from_json<FileVaultEncryptionClassification>(R"({"unknown":"x"})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->other, "x");

  const char* names[] = {"local_open_directory", "personal_recovery", "institutional_recovery", "mdm_recovery",
                         "icloud_recovery", "disk_user"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    FileVaultCryptoUserType k{static_cast<FileVaultCryptoUserType::Kind>(i), {}};
    EXPECT_EQ(qnl_wire::to_json(k), "\"" + std::string(names[i]) + "\"");
    expect_reads_back(k, "\"" + std::string(names[i]) + "\"");
  }
  FileVaultCryptoUser u{"A1B2", FileVaultCryptoUserType{FileVaultCryptoUserType::Kind::Unknown, "Weird User"}, {}, {}};
  EXPECT_EQ(qnl_wire::to_json(u), R"({"uuid":"A1B2","user_type":{"unknown":"Weird User"}})");
  expect_reads_back(u, qnl_wire::to_json(u));
}

TEST(MacOsSystemRecords, LaunchdDomains) {
  EXPECT_EQ(qnl_wire::to_json(kSystem), R"({"type":"system"})");
  EXPECT_EQ(qnl_wire::to_json(user(501)), R"({"type":"user","uid":501})");
  for (const char* json : {R"({"type":"user","uid":501})", R"(["user",501])", R"({"uid":501,"type":"user"})"}) {
    SCOPED_TRACE(json);
    for (auto path : qnl_wire::kReadPaths) {
      auto d = qnl_wire::read_over<LaunchdDomain>(json, path);
      ASSERT_TRUE(d) << d.error().text();
      EXPECT_EQ(*d, user(501));
    }
  }
  EXPECT_EQ(read_mismatches<LaunchdDomain>({
                {R"({"type":"system","uid":0})", "ok", "ok"},
                {R"({"type":"User","uid":501})",
                 "unknown variant `User`, expected `system` or `user` at line 1 column 14",
                 "unknown variant `User`, expected `system` or `user`"},
                {R"(["system",1])", "invalid length 1, expected 0 elements in sequence",
                 "invalid length 1, expected 0 elements in sequence"},
                {R"({"type":"user"})", "missing field `uid`", "missing field `uid`"},
            }),
            "");

  MacOsServiceInfo idle{"com.example.agent", false, {}, {}, user(501)};
  EXPECT_EQ(qnl_wire::to_json(idle),
            R"({"label":"com.example.agent","active":false,"domain":{"type":"user","uid":501}})");
  idle.last_exit_status = -1;
  EXPECT_EQ(qnl_wire::to_json(idle),
            R"({"label":"com.example.agent","active":false,"last_exit_status":-1,"domain":{"type":"user","uid":501}})");
  MacOsInstalledServices none{{}, kSystem, kAt};
  EXPECT_EQ(qnl_wire::to_json(none),
            R"({"services":[],"domain_scanned":{"type":"system"},"collected_at":"2025-03-01T12:00:00Z"})");
  expect_reads_back(none, qnl_wire::to_json(none));
}

TEST(MacOsSystemRecords, Users) {
  MacOsLoggedInUser who{"alice", 4294967295u, {}, {}, {}, {}};
  EXPECT_EQ(qnl_wire::to_json(who), R"({"username":"alice","uid":4294967295})");
  MacOsUserAccount a{"alice", 501, 20, {}, {}, {}, false, std::vector<std::string>{}};
  EXPECT_EQ(qnl_wire::to_json(a), R"({"username":"alice","uid":501,"gid":20,"is_admin":false,"groups":[]})");
  expect_reads_back(a, qnl_wire::to_json(a));
  EXPECT_EQ(read_mismatches<MacOsLocalUsers>({
                {R"({"users":[],"total_count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 28",
                 "invalid value: integer `-1`, expected usize"},
                {R"({"users":[],"total_count":7,"collected_at":")" + kAtText + R"("})", "ok", "ok"},
            }),
            "");
}

TEST(MacOsSystemRecords, MdmEnrollment) {
  MdmEnrollmentInfo m;
  m.collected_at = kAt;
  EXPECT_EQ(qnl_wire::to_json(m), R"({"enrolled":false,"collected_at":"2025-03-01T12:00:00Z"})");
  expect_reads_back(m, qnl_wire::to_json(m));
  m.user_approved = false;
  m.configuration_profile_count = 0;
  m.installed_payload_types.emplace();
  m.cert_chain_der = {{0x30}, {0xfb, 0xff}};
  auto text = qnl_wire::to_json(m);
  EXPECT_EQ(text, R"({"enrolled":false,"user_approved":false,"collected_at":"2025-03-01T12:00:00Z",)"
                  R"("cert_chain_der":["MA","-_8"],"configuration_profile_count":0,"installed_payload_types":[]})");
  expect_reads_back(m, text);
  EXPECT_EQ(read_mismatches<MdmEnrollmentInfo>({
                {R"({"enrolled":true,"enrollment_type":"DEP"})",
                 "unknown variant `DEP`, expected one of `user_approved`, `dep`, `unknown` at line 1 column 40",
                 "unknown variant `DEP`, expected one of `user_approved`, `dep`, `unknown`"},
            }),
            "");
}

TEST(MacOsSystemRecords, PropertyListValues) {
  struct Row {
    PlistValue value;
    const char* json;
  };
  const Row rows[] = {
      {PlistValue(std::in_place_index<0>, "x"), R"({"type":"string","value":"x"})"},
      {PlistValue(std::in_place_index<1>, std::numeric_limits<std::int64_t>::min()),
       R"({"type":"integer","value":-9223372036854775808})"},
      {PlistValue(std::in_place_index<2>, true), R"({"type":"boolean","value":true})"},
      {PlistValue(std::in_place_index<3>, NullableFloat{0.5}), R"({"type":"real","value":0.5})"},
      {PlistValue(std::in_place_index<3>, NullableFloat{std::nan("")}), R"({"type":"real","value":null})"},
      {PlistValue(std::in_place_index<4>, PlistData{{1, 2, 255}}), R"({"type":"data","value":[1,2,255]})"},
      {PlistValue(std::in_place_index<4>, PlistData{}), R"({"type":"data","value":[]})"},
      {PlistValue(std::in_place_index<6>, std::map<std::string, PlistValue>{}), R"({"type":"dictionary","value":{}})"},
  };
  for (const auto& [value, json] : rows) {
    SCOPED_TRACE(json);
    EXPECT_EQ(qnl_wire::to_json(value), json);
    expect_reads_back(value, json);
  }
  auto nan = qnl_wire::from_json<PlistValue>(R"({"type":"real","value":null})");
  ASSERT_TRUE(nan) << nan.error().text();
  EXPECT_TRUE(std::isnan(std::get<3>(*nan).value));
  // CBOR keeps a real that is not finite as its bits.
  EXPECT_EQ(cbor_hex(NullableFloat{-std::numeric_limits<double>::infinity()}), "fbfff0000000000000");
  auto later = qnl_wire::from_json<PlistValue>(R"({"value":42,"type":"integer"})");
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(*later, PlistValue(std::in_place_index<1>, std::int64_t{42}));

  // A nested value; dictionaries built in different orders write the same bytes.
  std::map<std::string, PlistValue> a, b;
  a["z"] = PlistValue(std::in_place_index<2>, false);
  a["a"] = PlistValue(std::in_place_index<5>, std::vector<PlistValue>{PlistValue(std::in_place_index<0>, "s")});
  b["a"] = a["a"];
  b["z"] = a["z"];
  PlistValue da(std::in_place_index<6>, a), db(std::in_place_index<6>, b);
  EXPECT_EQ(qnl_wire::to_json(da), qnl_wire::to_json(db));
  EXPECT_EQ(qnl_wire::to_json(da),
            R"({"type":"dictionary","value":{"a":{"type":"array","value":[{"type":"string","value":"s"}]},)"
            R"("z":{"type":"boolean","value":false}}})");
  expect_reads_back(da, qnl_wire::to_json(da));
  EXPECT_EQ(read_mismatches<PlistValue>({
                {R"({"type":"data","value":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 27",
                 "invalid value: integer `256`, expected u8"},
                {R"({"type":"Integer","value":1})",
                 "unknown variant `Integer`, expected one of `string`, `integer`, `boolean`, `real`, `data`, `array`, "
                 "`dictionary` at line 1 column 17",
                 "unknown variant `Integer`, expected one of `string`, `integer`, `boolean`, `real`, `data`, `array`, "
                 "`dictionary`"},
            }),
            "");

  PlistQueryResult missing{"/Library/Preferences/com.apple.x.plist", "Enabled", false, {}, kAt};
  EXPECT_EQ(qnl_wire::to_json(missing), R"({"path":"/Library/Preferences/com.apple.x.plist","key":"Enabled",)"
                                        R"("exists":false,"collected_at":"2025-03-01T12:00:00Z"})");
}

TEST(MacOsSystemRecords, IndependentDecoderAgrees) {
  MdmEnrollmentInfo m;
  m.enrolled = true;
  m.user_approved = true;
  m.enrollment_type = MacOsMdmEnrollmentType::Dep;
  m.server_url = "https://mdm.example.com/mdm";
  m.collected_at = kAt;
  m.has_identity_cert = true;
  m.is_key_hardware_backed = true;
  m.cert_thumbprint = "AB";
  m.cert_issuer_cn = "Example CA";
  m.cert_chain_der = {{0x30, 0x82}, {0x30, 0x00}};
  m.organization = "Example";
  m.profile_uuid = *qnl_wire::parse_uuid("a244370e-44c9-4c06-b551-f6016e563076");
  m.push_topic = "com.apple.mgmt.x";
  m.checkin_url = "https://mdm.example.com/checkin";
  m.is_supervised = false;
  m.configuration_profile_count = 3;
  m.installed_payload_types = std::vector<std::string>{"com.apple.wifi.managed"};
  m.scep_certificate_der = qnl_wire::Bytes{1, 2, 3};
  expect_cbor_matches_json(m, "macos_mdm", {"profile_uuid"});

  std::map<std::string, PlistValue> dict;
  dict["list"] = PlistValue(std::in_place_index<5>,
                            std::vector<PlistValue>{PlistValue(std::in_place_index<1>, std::int64_t{-7}),
                                                    PlistValue(std::in_place_index<3>, NullableFloat{2.25}),
                                                    PlistValue(std::in_place_index<4>, PlistData{{0, 255}})});
  dict["name"] = PlistValue(std::in_place_index<0>, "x");
  expect_cbor_matches_json(PlistQueryResult{"/Library/x.plist", "Root", true, PlistValue(std::in_place_index<6>, dict), kAt},
                           "plist");

  MacOsInstalledServices services{{{"com.apple.a", true, 100, 0, kSystem}, {"com.example.b", false, {}, -9, user(501)}},
                                  user(501),
                                  kAt};
  expect_cbor_matches_json(services, "services");
}

}  // namespace
