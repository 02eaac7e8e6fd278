#include <gtest/gtest.h>

#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::ReadCase;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);  // "2025-03-01T12:00:00Z"

// ---------------------------------------------------------------- census

TEST(ProcessFileRecords, EnumCensus) {
  unit_census<SignatureType>({"ima_appraise", "authenticode", "mac_os_codesign"});
  unit_census<VerificationLevel>({"cryptographic", "kernel_enforced", "presence_only", "best_effort"});
  unit_census<BinaryFormat>({"elf", "pe", "mach_o"});
  unit_census<FileType>({"file", "directory", "symlink", "other"});
  unit_census<FileDescriptorType>({"regular_file", "directory", "socket", "pipe", "char_device", "block_device",
                                   "symlink", "fifo", "event_fd", "event_poll", "signal_fd", "inotify", "fanotify",
                                   "timer_fd", "pid_fd", "anonymous", "unknown"});
  EXPECT_FALSE(qnl_wire::from_json<BinaryFormat>(R"("Mach_O")"));
  EXPECT_FALSE(qnl_wire::from_json<BinaryFormat>(R"("macho")"));
  EXPECT_TRUE(qnl_wire::from_json<BinaryFormat>(R"({"pe":null})"));
}

TEST(ProcessFileRecords, FieldCensus) {
  EXPECT_EQ(field_census<ProcessInfo>(),
            "pid, parent_pid null, executable_path, args null, start_time null, binary_hash null, version_info null, "
            "collected_at, loaded_modules null, open_files null, user_context null, signature null");
  EXPECT_EQ(field_census<UserContext>(), "user_id, username null, effective_user_id null, collected_at");
  EXPECT_EQ(field_census<VersionInfo>(), "version null, product_name null, company null");
  EXPECT_EQ(field_census<OpenFileInfo>(), "fd, fd_type, path");
  EXPECT_EQ(field_census<CodeSignature>(),
            "executable_path omitted, status, signature_type omitted, verification_level omitted, signer omitted, "
            "verified_at, status_detail omitted");
  EXPECT_EQ(field_census<BinaryMetadata>(), "format, architecture, binary_class");
  EXPECT_EQ(field_census<FileMetadata>(),
            "size, file_type, attributes omitted, created omitted, modified, accessed, filesystem_uuid omitted, "
            "filesystem_type omitted, mount_options, is_removable_media, is_network_filesystem, signature omitted");
  EXPECT_EQ(field_census<FileIntegrity>(), "path, exists, metadata omitted, binary_metadata omitted, digests");
  EXPECT_EQ(field_census<FileContents>(),
            "path, exists, error omitted defaulted, file_size, truncated, offset, bytes, content_hash, collected_at, "
            "collection_target_id omitted defaulted");
  EXPECT_EQ(field_census<DigestEntry>(), "algorithm, digest");
  EXPECT_EQ(field_census<ProcessEnvironment>(), "variables, collected_at");
  EXPECT_EQ(field_census<EnvironmentVariables>(), "scope, variables, collected_at");
  EXPECT_EQ(field_census<EnvVariable>(), "name, value omitted, is_redacted");
  EXPECT_EQ(field_census<RunningProcesses>(), "pattern, processes, total_count, collected_at");
  EXPECT_EQ(field_census<RunningProcessesByPattern>(), "results, total_match_count, collected_at");
  EXPECT_EQ(field_census<LinuxApplicationNotarization>(), "status");
  EXPECT_EQ(field_census<WindowsApplicationNotarization>(), "status");
  EXPECT_EQ(variant_census<SignatureStatusDetail>(),
            "CertificateExpired, CertificateNotYetValid, UntrustedRoot, SignatureMismatch, InvalidSignatureFormat, "
            "ImaFileNotInLog, ImaLogNotAvailable, ImaSignaturePresent, CatalogSigned, MacOsAdHocSigned, "
            "MacOsDeveloperIdSigned, MacOsAppStoreSigned, MacOsEntitlementsPresent, MacOsNotarized, "
            "PlatformApiUnavailable, PermissionDenied, Unknown");
}

// ---------------------------------------------------------------- goldens

ProcessInfo bare_process() {
  ProcessInfo p;
  p.pid = 4242;
  p.executable_path = "/usr/bin/agent";
  p.collected_at = kAt;
  return p;
}

TEST(ProcessFileRecords, ProcessInfoWritesEveryKey) {
  auto p = bare_process();
  const std::string json =
      R"({"pid":4242,"parent_pid":null,"executable_path":"/usr/bin/agent","args":null,"start_time":null,)"
      R"("binary_hash":null,"version_info":null,"collected_at":"2025-03-01T12:00:00Z","loaded_modules":null,)"
      R"("open_files":null,"user_context":null,"signature":null})";
  EXPECT_EQ(qnl_wire::to_json(p), json);
  auto c = qnl_wire::encode_cbor(p);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "ac" + t("pid") + "191092" + t("parent_pid") + "f6" + t("executable_path") +
                                t("/usr/bin/agent") + t("args") + "f6" + t("start_time") + "f6" + t("binary_hash") +
                                "f6" + t("version_info") + "f6" + t("collected_at") + t("2025-03-01T12:00:00Z") +
                                t("loaded_modules") + "f6" + t("open_files") + "f6" + t("user_context") + "f6" +
                                t("signature") + "f6");
  for (auto path : qnl_wire::kReadPaths) {
    auto back = qnl_wire::read_over<ProcessInfo>(json, path);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, p);
  }
  auto minimal = qnl_wire::from_json<ProcessInfo>(
      R"({"pid":4242,"executable_path":"/usr/bin/agent","collected_at":"2025-03-01T14:00:00+02:00"})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(*minimal, p);

  // Nested records: version information with a missing name still writes three keys; empty
  // lists stay lists.
  p.version_info = VersionInfo{"1.2", std::nullopt, "Acme"};
  p.loaded_modules.emplace();
  p.open_files = std::vector<OpenFileInfo>{{3, FileDescriptorType::Unknown, "anon_inode:[eventfd]"}};
  auto full = qnl_wire::to_json(p);
  EXPECT_NE(full.find(R"("version_info":{"version":"1.2","product_name":null,"company":"Acme"})"), std::string::npos);
  EXPECT_NE(full.find(R"("loaded_modules":[])"), std::string::npos);
  EXPECT_NE(full.find(R"("open_files":[{"fd":3,"fd_type":"unknown","path":"anon_inode:[eventfd]"}])"),
            std::string::npos);
  auto vc = qnl_wire::encode_cbor(*p.version_info);
  ASSERT_TRUE(vc);
  EXPECT_EQ(hex_encode(*vc), "a3" + t("version") + t("1.2") + t("product_name") + "f6" + t("company") + t("Acme"));
  EXPECT_EQ(qnl_wire::to_json(VersionInfo{}), R"({"version":null,"product_name":null,"company":null})");
}

TEST(ProcessFileRecords, SignatureStatusDetailForms) {
  SignatureStatusDetail expired(std::in_place_index<0>, signature_detail::CertificateExpired{0});
  auto c = qnl_wire::encode_cbor(expired);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a2" + t("type") + t("CertificateExpired") + t("detail") + "a1" + t("not_after") + "00");
  EXPECT_EQ(qnl_wire::to_json(expired), R"({"type":"CertificateExpired","detail":{"not_after":0}})");

  auto denied = SignatureStatusDetail::unit(SignatureStatusDetail::Kind::PermissionDenied);
  EXPECT_EQ(denied.kind(), SignatureStatusDetail::Kind::PermissionDenied);
  EXPECT_EQ(qnl_wire::to_json(denied), R"({"type":"PermissionDenied"})");
  c = qnl_wire::encode_cbor(denied);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a1" + t("type") + t("PermissionDenied"));

  SignatureStatusDetail many(std::in_place_index<12>, signature_detail::MacOsEntitlementsPresent{1ull << 32});
  c = qnl_wire::encode_cbor(many);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a2" + t("type") + t("MacOsEntitlementsPresent") + t("detail") + "a1" + t("count") +
                                "1b0000000100000000");
  SignatureStatusDetail ima(std::in_place_index<7>, signature_detail::ImaSignaturePresent{"ima-sig"});
  EXPECT_EQ(qnl_wire::to_json(ima), R"({"type":"ImaSignaturePresent","detail":{"template":"ima-sig"}})");
  SignatureStatusDetail store(std::in_place_index<11>, signature_detail::MacOsAppStoreSigned{"T1"});
  EXPECT_EQ(qnl_wire::to_json(store), R"({"type":"MacOsAppStoreSigned","detail":{"team_id":"T1"}})");

  // Content before tag reads like tag first, over every path.
  for (auto path : qnl_wire::kReadPaths) {
    auto a = qnl_wire::read_over<SignatureStatusDetail>(R"({"detail":{"issuer":"x"},"type":"UntrustedRoot"})", path);
    auto b = qnl_wire::read_over<SignatureStatusDetail>(R"({"type":"UntrustedRoot","detail":{"issuer":"x"}})", path);
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::get<2>(*a).issuer, "x");
    auto seq = qnl_wire::read_over<SignatureStatusDetail>(R"(["MacOsNotarized",null])", path);
    ASSERT_TRUE(seq) << seq.error().text();
    EXPECT_EQ(seq->kind(), SignatureStatusDetail::Kind::MacOsNotarized);
  }
}

TEST(ProcessFileRecords, CodeSignatureLeavesAbsentKeysOut) {
  CodeSignature s;
  s.status = SignatureStatus::Valid;
  s.verified_at = 1700000000;
  EXPECT_EQ(qnl_wire::to_json(s), R"({"status":"valid","verified_at":1700000000})");
  auto c = qnl_wire::encode_cbor(s);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c).substr(0, 2), "a2");
  s.status_detail = SignatureStatusDetail::unit(SignatureStatusDetail::Kind::MacOsNotarized);
  EXPECT_EQ(qnl_wire::to_json(s),
            R"({"status":"valid","verified_at":1700000000,"status_detail":{"type":"MacOsNotarized"}})");
  s.executable_path = "/bin/x";
  s.signature_type = SignatureType::MacOsCodesign;
  s.verification_level = VerificationLevel::PresenceOnly;
  s.signer = "Apple";
  EXPECT_EQ(qnl_wire::to_json(s),
            R"({"executable_path":"/bin/x","status":"valid","signature_type":"mac_os_codesign",)"
            R"("verification_level":"presence_only","signer":"Apple","verified_at":1700000000,)"
            R"("status_detail":{"type":"MacOsNotarized"}})");
  c = qnl_wire::encode_cbor(s);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c).substr(0, 2), "a7");
}

TEST(ProcessFileRecords, EnvironmentForms) {
  EnvVariable v{"HOME", std::nullopt, true};
  EXPECT_EQ(qnl_wire::to_json(v), R"({"name":"HOME","is_redacted":true})");
  auto c = qnl_wire::encode_cbor(v);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a2" + t("name") + t("HOME") + t("is_redacted") + "f5");
  v.value = "";
  EXPECT_EQ(qnl_wire::to_json(v), R"({"name":"HOME","value":"","is_redacted":true})");
  auto back = qnl_wire::from_json<EnvVariable>(R"({"name":"HOME","is_redacted":false})");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->value);

  EnvironmentVariables env{EnvScope(std::in_place_index<2>, EnvScopeProcess{7}), {}, kAt};
  c = qnl_wire::encode_cbor(env);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a3" + t("scope") + "a1" + t("process") + "a1" + t("pid") + "07" + t("variables") + "80" +
                                t("collected_at") + t("2025-03-01T12:00:00Z"));
  EXPECT_EQ(qnl_wire::to_json(env),
            R"({"scope":{"process":{"pid":7}},"variables":[],"collected_at":"2025-03-01T12:00:00Z"})");

  // The bare name of the struct variant is refused.
  auto bare = qnl_wire::from_json<EnvScope>(R"("process")");
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().message.find("unit variant"), std::string::npos) << bare.error().text();
  EXPECT_NE(bare.error().message.find("struct variant"), std::string::npos) << bare.error().text();

  EXPECT_EQ(qnl_wire::to_json(ProcessEnvironment{{}, kAt}), R"({"variables":{},"collected_at":"2025-03-01T12:00:00Z"})");
  // A name given twice keeps its later value.
  auto twice = qnl_wire::from_json<ProcessEnvironment>(
      R"({"variables":{"A":"1","B":"2","A":"3"},"collected_at":"2025-03-01T12:00:00Z"})");
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_EQ(twice->variables.at("A"), "3");
}

// Maps built in different orders write the same bytes.
TEST(ProcessFileRecords, MapsWriteTheSameBytesWhateverTheInsertionOrder) {
  ProcessEnvironment a{{}, kAt}, b{{}, kAt};
  for (const char* k : {"PATH", "HOME", "LANG", "A"}) a.variables[k] = std::string(k) + "=v";
  for (const char* k : {"A", "LANG", "HOME", "PATH"}) b.variables[k] = std::string(k) + "=v";
  EXPECT_EQ(qnl_wire::to_json(a), qnl_wire::to_json(b));
  EXPECT_EQ(qnl_wire::encode_cbor(a), qnl_wire::encode_cbor(b));

  RunningProcessesByPattern x{{}, 2, kAt}, y{{}, 2, kAt};
  x.results["sshd"] = {bare_process()};
  x.results["agent*"] = {bare_process()};
  y.results["agent*"] = {bare_process()};
  y.results["sshd"] = {bare_process()};
  EXPECT_EQ(qnl_wire::to_json(x), qnl_wire::to_json(y));
  EXPECT_EQ(qnl_wire::encode_cbor(x), qnl_wire::encode_cbor(y));
  auto c = qnl_wire::encode_cbor(x);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c).substr(0, 2 + t("results").size() + 2), "a3" + t("results") + "a2");
}

TEST(ProcessFileRecords, CountsOfSixtyFourBits) {
  RunningProcesses r{"agent", {}, 1ull << 32, kAt};
  auto c = qnl_wire::encode_cbor(r);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a4" + t("pattern") + t("agent") + t("processes") + "80" + t("total_count") +
                                "1b0000000100000000" + t("collected_at") + t("2025-03-01T12:00:00Z"));
  r.total_count = 0xffffffff;
  c = qnl_wire::encode_cbor(r);
  ASSERT_TRUE(c);
  EXPECT_NE(hex_encode(*c).find(t("total_count") + "1affffffff"), std::string::npos);
}

FileContents sample_contents() {
  FileContents f;
  f.path = "/etc/agent.toml";
  f.exists = true;
  f.file_size = 2;
  f.offset = ContentOffset::Tail;
  f.bytes = {0xfb, 0xff};
  f.content_hash = DigestEntry{DigestAlgorithm::Sha256, qnl_wire::Bytes(32, 0xfe)};
  f.collected_at = kAt;
  return f;
}

TEST(ProcessFileRecords, FileForms) {
  auto f = sample_contents();
  auto json = qnl_wire::to_json(f);
  EXPECT_EQ(json, R"({"path":"/etc/agent.toml","exists":true,"file_size":2,"truncated":false,"offset":"tail",)"
                  R"("bytes":"-_8","content_hash":{"algorithm":"sha256","digest":")" +
                      std::string("_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v4") + R"("},"collected_at":"2025-03-01T12:00:00Z"})");
  auto c = qnl_wire::encode_cbor(f);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c).substr(0, 2), "a8");
  // The bytes are base64url text in CBOR too.
  EXPECT_NE(hex_encode(*c).find(t("bytes") + t("-_8")), std::string::npos);
  f.error = FileContentsError::PermissionDenied;
  f.collection_target_id = "t1";
  c = qnl_wire::encode_cbor(f);
  ASSERT_TRUE(c);
  auto hex = hex_encode(*c);
  EXPECT_EQ(hex.substr(0, 2), "aa");
  EXPECT_NE(hex.find(t("exists") + "f5" + t("error") + t("permission_denied") + t("file_size")), std::string::npos);
  EXPECT_EQ(hex.substr(hex.size() - (t("collection_target_id") + t("t1")).size()), t("collection_target_id") + t("t1"));
  f.bytes.clear();
  EXPECT_NE(qnl_wire::to_json(f).find(R"("bytes":"")"), std::string::npos);

  FileIntegrity missing{"/opt/none", false, std::nullopt, std::nullopt, {}};
  c = qnl_wire::encode_cbor(missing);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a3" + t("path") + t("/opt/none") + t("exists") + "f4" + t("digests") + "80");
  missing.binary_metadata = BinaryMetadata{BinaryFormat::Pe, CpuArchitecture{}, BinaryClass::Bit64};
  EXPECT_EQ(qnl_wire::to_json(missing),
            R"({"path":"/opt/none","exists":false,"binary_metadata":{"format":"pe","architecture":"x86_64",)"
            R"("binary_class":"bit64"},"digests":[]})");

  FileMetadata m;
  m.size = 1;
  m.modified = 1700000000123;
  m.accessed = 1700000000456;
  EXPECT_EQ(qnl_wire::to_json(m),
            R"({"size":1,"file_type":"file","modified":1700000000123,"accessed":1700000000456,"mount_options":[],)"
            R"("is_removable_media":false,"is_network_filesystem":false})");
  auto mc = qnl_wire::encode_cbor(m);
  ASSERT_TRUE(mc);
  EXPECT_EQ(hex_encode(*mc).substr(0, 2), "a7");

  auto note = qnl_wire::encode_cbor(LinuxApplicationNotarization{""});
  ASSERT_TRUE(note);
  EXPECT_EQ(hex_encode(*note), "a1" + t("status") + "60");
  EXPECT_EQ(qnl_wire::to_json(WindowsApplicationNotarization{""}), R"({"status":""})");
}

TEST(ProcessFileRecords, PathsThatAreNotUtf8CannotBeWritten) {
  auto p = bare_process();
  p.executable_path = std::string("/tmp/\xff");
  auto j = qnl_wire::encode_json(p);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().message, "path contains invalid UTF-8 characters");
  EXPECT_FALSE(qnl_wire::encode_cbor(p));
  auto f = sample_contents();
  f.path = std::string("/tmp/\xc3");
  EXPECT_FALSE(qnl_wire::encode_cbor(f));
  p = bare_process();
  p.loaded_modules = std::vector<std::filesystem::path>{"/lib/ok.so", std::string("/lib/\xfe.so")};
  EXPECT_FALSE(qnl_wire::encode_json_value(p));
}

// ---------------------------------------------------------------- reading errors

TEST(ProcessFileRecords, CodeSignatureReading) {
  EXPECT_EQ(qnl_wire::read_mismatches<CodeSignature>({
                {R"({"status":"valid","verified_at":0})", "ok", "ok"},
                {R"({"status":"valid"})", "missing field `verified_at` at line 1 column 18",
                 "missing field `verified_at`"},
                {R"({})", "missing field `status` at line 1 column 2", "missing field `status`"},
                {R"({"status":"valid","verified_at":"0"})",
                 "invalid type: string \"0\", expected u64 at line 1 column 35",
                 "invalid type: string \"0\", expected u64"},
                {R"({"status":"expired","verified_at":0})",
                 "unknown variant `expired`, expected one of `valid`, `invalid`, `not_signed`, `unknown` at line 1 "
                 "column 19",
                 "unknown variant `expired`, expected one of `valid`, `invalid`, `not_signed`, `unknown`"},
                {R"([null,"valid",null,null,null,0])",
                 "invalid length 6, expected struct CodeSignature with 7 elements at line 1 column 31",
                 "invalid length 6, expected struct CodeSignature with 7 elements"},
                {R"({"status":"valid","verified_at":0,"issuer":"x","status_detail":{"type":"SignatureMismatch"}})",
                 "ok", "ok"},
            }),
            "");
}

TEST(ProcessFileRecords, SignatureStatusDetailReading) {
  const std::string names =
      "expected one of `CertificateExpired`, `CertificateNotYetValid`, `UntrustedRoot`, `SignatureMismatch`, "
      "`InvalidSignatureFormat`, `ImaFileNotInLog`, `ImaLogNotAvailable`, `ImaSignaturePresent`, `CatalogSigned`, "
      "`MacOsAdHocSigned`, `MacOsDeveloperIdSigned`, `MacOsAppStoreSigned`, `MacOsEntitlementsPresent`, "
      "`MacOsNotarized`, `PlatformApiUnavailable`, `PermissionDenied`, `Unknown`";
  EXPECT_EQ(qnl_wire::read_mismatches<SignatureStatusDetail>({
                {R"({"type":"SignatureMismatch"})", "ok", "ok"},
                {R"({"type":"SignatureMismatch","detail":null})", "ok", "ok"},
                {R"({"type":"UntrustedRoot"})", "missing field `detail` at line 1 column 24",
                 "missing field `detail`"},
                {R"({"detail":{"team_id":"X"},"type":"MacOsDeveloperIdSigned"})", "ok", "ok"},
                {R"({"type":"CertificateExpired","detail":[5]})",
                 "invalid type: sequence, expected struct variant SignatureStatusDetail::CertificateExpired at line 1 "
                 "column 39",
                 "invalid type: sequence, expected struct variant SignatureStatusDetail::CertificateExpired"},
                {R"({"type":"CertificateExpired","detail":{}})", "missing field `not_after` at line 1 column 40",
                 "missing field `not_after`"},
                {R"({"type":"PermissionDenied","detail":{}})",
                 "invalid type: map, expected unit variant SignatureStatusDetail::PermissionDenied at line 1 column 38",
                 "invalid type: map, expected unit variant SignatureStatusDetail::PermissionDenied"},
                {R"({"type":"permission_denied"})", "unknown variant `permission_denied`, " + names +
                                                        " at line 1 column 27",
                 "unknown variant `permission_denied`, " + names},
                {R"(["MacOsNotarized"])",
                 "invalid length 1, expected adjacently tagged enum SignatureStatusDetail at line 1 column 18",
                 "invalid length 1, expected adjacently tagged enum SignatureStatusDetail"},
                {R"({"type":"Unknown","detail":{"message":"m"},"extra":1})", "ok", "ok"},
                {R"({"type":"Unknown","type":"Unknown"})", "duplicate field `type` at line 1 column 24",
                 "duplicate field `type`"},
                {R"("PermissionDenied")",
                 "invalid type: string \"PermissionDenied\", expected adjacently tagged enum SignatureStatusDetail at "
                 "line 1 column 18",
                 "invalid type: string \"PermissionDenied\", expected adjacently tagged enum SignatureStatusDetail"},
            }),
            "");
}

TEST(ProcessFileRecords, ProcessAndUserReading) {
  EXPECT_EQ(qnl_wire::read_mismatches<ProcessInfo>({
                {R"({"pid":1,"collected_at":"2025-03-01T12:00:00Z"})",
                 "missing field `executable_path` at line 1 column 47", "missing field `executable_path`"},
                {R"({"executable_path":"/x"})", "missing field `pid` at line 1 column 24", "missing field `pid`"},
                {R"({"pid":1,"pid":2})", "duplicate field `pid` at line 1 column 14", "duplicate field `pid`"},
                {R"({"pid":4294967296,"executable_path":"/x","collected_at":"2025-03-01T12:00:00Z"})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 17",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"({"pid":1,"executable_path":"/x","collected_at":"2025-03-01T12:00:00Z","open_files":[null]})",
                 "invalid type: null, expected struct OpenFileInfo at line 1 column 88",
                 "invalid type: null, expected struct OpenFileInfo"},
                {R"({"pid":1,"executable_path":7,"collected_at":"2025-03-01T12:00:00Z"})",
                 "invalid type: integer `7`, expected path string at line 1 column 28",
                 "invalid type: integer `7`, expected path string"},
                {R"([1,null,"/x",null,null,null,null,"2025-03-01T12:00:00Z",null,null,null])",
                 "invalid length 11, expected struct ProcessInfo with 12 elements at line 1 column 71",
                 "invalid length 11, expected struct ProcessInfo with 12 elements"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<UserContext>({
                {R"({"user_id":"1000","collected_at":"2025-03-01T12:00:00Z"})", "ok", "ok"},
                {R"({})", "missing field `user_id` at line 1 column 2", "missing field `user_id`"},
                {R"({"user_id":null,"collected_at":"2025-03-01T12:00:00Z"})",
                 "invalid type: null, expected a string at line 1 column 15", "invalid type: null, expected a string"},
                {R"(["1000",null,null,"2025-03-01T12:00:00Z",1])",
                 "trailing characters at line 1 column 42",
                 "invalid length 5, expected 4 elements in sequence"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<VersionInfo>({
                {R"({"productName":"x"})", "ok", "ok"},
                {R"([null,null])", "invalid length 2, expected struct VersionInfo with 3 elements at line 1 column 11",
                 "invalid length 2, expected struct VersionInfo with 3 elements"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<OpenFileInfo>({
                {R"({"fd":0,"fd_type":"anonymous","path":""})", "ok", "ok"},
                {R"({"fd":-1,"fd_type":"anonymous","path":""})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 8",
                 "invalid value: integer `-1`, expected u32"},
                {R"({"fd":0,"fd_type":null,"path":""})",
                 "expected value at line 1 column 19",
                 "invalid type: null, expected string or map"},
                {R"({"fd":0,"fd_type":"anonymous","path":1})",
                 "invalid type: integer `1`, expected a string at line 1 column 38",
                 "invalid type: integer `1`, expected a string"},
            }),
            "");
}

TEST(ProcessFileRecords, FileReading) {
  EXPECT_EQ(qnl_wire::read_mismatches<FileIntegrity>({
                {R"({"path":"/x","exists":false,"digests":[]})", "ok", "ok"},
                {R"({"path":"/x","exists":false})", "missing field `digests` at line 1 column 28",
                 "missing field `digests`"},
                {R"(["/x",false,null,null,[]])", "ok", "ok"},
                {R"(["/x",false,null,null])",
                 "invalid length 4, expected struct FileIntegrity with 5 elements at line 1 column 22",
                 "invalid length 4, expected struct FileIntegrity with 5 elements"},
                {R"({"path":"/x","metadata":null,"metadata":null})", "duplicate field `metadata` at line 1 column 39",
                 "duplicate field `metadata`"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<FileMetadata>({
                {R"({"size":1,"file_type":"file","modified":0,"accessed":0,"is_removable_media":false,)"
                 R"("is_network_filesystem":false})",
                 "missing field `mount_options` at line 1 column 112", "missing field `mount_options`"},
                {R"({"size":1,"file_type":"file","attributes":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 52",
                 "invalid value: integer `4294967296`, expected u32"},
            }),
            "");
  const std::string hash = R"({"algorithm":"sha256","digest":"AAAA"})";
  EXPECT_EQ(qnl_wire::read_mismatches<FileContents>({
                {R"(["/x",true])", "invalid length 3, expected struct FileContents with 10 elements at line 1 column 11",
                 "invalid length 3, expected struct FileContents with 10 elements"},
                {R"(["/x",true,null,0,false,"head","",)" + hash + R"(,"2025-03-01T12:00:00Z"])", "ok", "ok"},
                {R"({"path":"/x","exists":true,"file_size":0,"truncated":false,"offset":"head","bytes":"AA==",)"
                 R"("content_hash":)" + hash + R"(,"collected_at":"2025-03-01T12:00:00Z"})",
                 "Invalid padding at line 1 column 89", "Invalid padding"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<DigestEntry>({
                {R"({"algorithm":"sha256"})", "missing field `digest` at line 1 column 22", "missing field `digest`"},
            }),
            "");
}

// ---------------------------------------------------------------- independent CBOR check

TEST(ProcessFileRecords, IndependentDecoderAgrees) {
  ProcessInfo p = bare_process();
  p.parent_pid = 1;
  p.args = std::vector<std::string>{"agent", "--port", "8080"};
  p.start_time = 1ull << 40;
  p.binary_hash = "ab12";
  p.version_info = VersionInfo{"1.0", "Agent", std::nullopt};
  p.loaded_modules = std::vector<std::filesystem::path>{"/lib/libc.so.6"};
  p.open_files = std::vector<OpenFileInfo>{{0, FileDescriptorType::CharDevice, "/dev/null"}};
  p.user_context = UserContext{"1000", "dev", std::nullopt, kAt};
  CodeSignature sig;
  sig.status = SignatureStatus::Invalid;
  sig.verified_at = 1;
  sig.status_detail = SignatureStatusDetail(std::in_place_index<8>, signature_detail::CatalogSigned{"nt5.cat"});
  p.signature = sig;
  expect_cbor_matches_json(p, "process");

  FileMetadata m;
  m.size = 5'000'000'000;
  m.file_type = FileType::Symlink;
  m.attributes = 0x20;
  m.created = 1;
  m.filesystem_uuid = "0b6f";
  m.mount_options = {"rw", "relatime"};
  m.signature = sig;
  FileIntegrity fi{"/usr/bin/agent", true, m, BinaryMetadata{BinaryFormat::MachO, CpuArchitecture{CpuArchitecture::Kind::Other, "mips"}, BinaryClass::Bit32},
                   {DigestEntry{DigestAlgorithm::Sha256, qnl_wire::Bytes(32, 7)}, DigestEntry{DigestAlgorithm::Sha1, {1, 2}}}};
  expect_cbor_matches_json(fi, "integrity");

  auto f = sample_contents();
  f.error = FileContentsError::Io;
  f.collection_target_id = "target";
  expect_cbor_matches_json(f, "contents");

  RunningProcessesByPattern r{{}, 3, kAt};
  r.results["agent*"] = {p, bare_process()};
  r.results["sshd"] = {};
  expect_cbor_matches_json(r, "by_pattern");
}

}  // namespace
