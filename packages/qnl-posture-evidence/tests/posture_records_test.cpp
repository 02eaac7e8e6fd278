#include <gtest/gtest.h>

#include "claim_samples.hpp"
#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::JsonValue;
using qnl_wire::read_mismatches;
using qnl_wire::read_outcome;
using qnl_wire::ReadPath;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);

ProcessInfo process(std::uint32_t pid, std::string path) {
  ProcessInfo p;
  p.pid = pid;
  p.parent_pid = pid > 1 ? std::optional<std::uint32_t>(pid - 1) : std::nullopt;
  p.executable_path = std::move(path);
  p.args = std::vector<std::string>{"--flag"};
  p.collected_at = kAt;
  return p;
}

PostureData sample_posture() {
  PostureData p;
  p.collected_at = kAt;
  p.capabilities = {{"tpm", true, {"attestation", "keys"}}};
  p.current_process = process(42, "/usr/bin/aider");
  p.ancestors = {process(41, "/bin/bash"), process(1, "/sbin/init")};
  p.os_info = {OsFamily::Linux, "12", "Debian 12", "6.1.0", {}, 8ull << 30,
               JsonValue(JsonValue::Object{{"hardware_info", JsonValue(JsonValue::Object{{"product_name", "Box"}})}})};
  p.security_info = {OsFamily::Linux, true, {}, false, JsonValue()};
  p.query_count = 3;
  p.query_duration_ms = 250;
  p.evidence_stats = {2, 1, 2, 512};
  p.evidence = *EvidenceBundleBuilder()
                    .iat(1700000000)
                    .eat_nonce({1, 2})
                    .attester_id(AttesterId::not_enrolled(NotEnrolledId(std::string("local-proxy-posture"))))
                    .cnf_public_key_spki_der({3})
                    .build();
  auto claims = qnl_posture_evidence::testing::one_claim_of_each_kind();
  p.evidence.add_claim(SubmodKey::Firewall, claims[7]);
  p.evidence.add_claim(SubmodKey::CpuInfo, claims[27]);
  return p;
}

TEST(PostureRecords, Census) {
  EXPECT_EQ(field_census<OsInfo>(),
            "family, version, version_display, kernel_version null, hostname null, total_memory_bytes, platform_details");
  EXPECT_EQ(field_census<SecurityInfo>(),
            "family, volume_encryption_enabled null, secure_boot_enabled null, endpoint_protection_enabled null, "
            "platform_details");
  EXPECT_EQ(field_census<EvidenceStats>(), "success_count, failure_count, submod_count, json_size_bytes");
  EXPECT_EQ(field_census<CapabilityInfo>(), "name, available, supported_categories");
  const std::string ten =
      "collected_at, capabilities, current_process, ancestors, os_info, security_info, query_count, "
      "query_duration_ms, evidence_stats, evidence";
  EXPECT_EQ(field_census<PostureData>(), ten);
  EXPECT_EQ(field_census<WirePostureData>(), ten);
  EXPECT_EQ(field_census<WireProcessInfo>(), "pid, parent_pid null, executable_path, ");  // then the flattened rest
  EXPECT_TRUE(qnl_wire::schema<WireProcessInfo>.fields[3].is_flatten);
  EXPECT_EQ(field_census<PostureSummary>(),
            "collected_at, os_family, os_version, kernel_version null, hostname null, disk_encryption_enabled null, "
            "secure_boot_enabled null, endpoint_protection_enabled null, firewall_enabled null, executable_path, "
            "executable_name, ancestor_depth, evidence_success_count, evidence_failure_count");
  EXPECT_EQ(field_census<PostureQueryResult>(), "posture, collected_at");
  EXPECT_EQ(variant_census<OsFamily>(), "linux, windows, macos");
  EXPECT_EQ(os_family_display(OsFamily::MacOs), "macOS");
  EXPECT_EQ(os_family_display(OsFamily::Linux), "Linux");
}

TEST(PostureRecords, WrittenFormsWriteEveryKey) {
  PostureData p = sample_posture();
  p.capabilities.clear();
  p.ancestors.clear();
  auto compact = qnl_wire::to_json(p);
  SCOPED_TRACE(compact);
  EXPECT_NE(compact.find(R"("capabilities":[],"current_process":{"pid":42,"parent_pid":41,"executable_path":"/usr/bin/aider","args":["--flag"],"start_time":null,)"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("ancestors":[],"os_info":{"family":"linux","version":"12","version_display":"Debian 12","kernel_version":"6.1.0","hostname":null,"total_memory_bytes":8589934592,)"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("security_info":{"family":"linux","volume_encryption_enabled":true,"secure_boot_enabled":null,"endpoint_protection_enabled":false,"platform_details":null},"query_count":3,"query_duration_ms":250,)"),
            std::string::npos);
  auto pretty = qnl_wire::to_json(p, qnl_wire::JsonWriter::Style::Pretty);
  EXPECT_EQ(pretty.substr(0, 71), "{\n  \"collected_at\": \"2025-03-01T12:00:00Z\",\n  \"capabilities\": [],\n  \"cu");
  EXPECT_NE(pretty.find("\n  \"ancestors\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"evidence\": {\n    \"iat\": 1700000000,\n    \"eat_nonce\": \"AQI\",\n"), std::string::npos);
  EXPECT_EQ(pretty.substr(pretty.size() - 6), "\n  }\n}");
  // Fractions of a second: none, milliseconds, microseconds, nanoseconds.
  struct Row {
    std::uint32_t nanos;
    const char* text;
  };
  for (auto [nanos, text] : {Row{0, "\"2025-03-01T12:00:00Z\""}, Row{120000000, "\"2025-03-01T12:00:00.120Z\""},
                             Row{1000, "\"2025-03-01T12:00:00.000001Z\""}, Row{1, "\"2025-03-01T12:00:00.000000001Z\""}}) {
    EXPECT_EQ(qnl_wire::to_json(qnl_wire::UtcTimestamp{kAt.seconds, nanos}), text);
  }
  expect_cbor_matches_json(sample_posture(), "posture");
}

TEST(PostureRecords, CollectorToWireLosesNothing) {
  auto p = sample_posture();
  auto wire = to_wire(p);
  ASSERT_TRUE(wire) << wire.error().alternate();
  EXPECT_EQ(qnl_wire::to_json(*wire), qnl_wire::to_json(p));
  EXPECT_EQ(qnl_wire::to_json(*wire, qnl_wire::JsonWriter::Style::Pretty),
            qnl_wire::to_json(p, qnl_wire::JsonWriter::Style::Pretty));
  EXPECT_EQ(qnl_wire::to_json_value_of(*wire), qnl_wire::to_json_value_of(p));
  // The process keys beyond the three named ones stay, in order, after them.
  const auto& extra = wire->current_process.extra.as_object();
  ASSERT_EQ(extra.size(), 9u);
  EXPECT_EQ(extra.front().first, "args");
  EXPECT_EQ(extra.back().first, "signature");
  EXPECT_EQ(wire->ancestors.size(), 2u);
  EXPECT_EQ(wire->ancestors[1].parent_pid, std::nullopt);
  // The wire record reads back from its own text over every path.
  expect_reads_back(*wire, qnl_wire::to_json(*wire));

  auto result = qnl_wire::encode_json_value(PostureQueryResult{*wire, kAt});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->as_object().size(), 2u);
  EXPECT_EQ(result->as_object()[0].first, "posture");
  EXPECT_EQ(result->as_object()[1].second, JsonValue("2025-03-01T12:00:00Z"));

  // A path that is not UTF-8 cannot be written: the conversion says so.
  p.current_process.executable_path = std::filesystem::path("/usr/bin/\xff");
  auto bad = to_wire(p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().alternate(), "posture serialization should not fail: path contains invalid UTF-8 characters");
}

TEST(PostureRecords, FlattenedExtraMustBeAnObjectOrNull) {
  WireProcessInfo w{7, {}, "/bin/sh", JsonValue()};
  EXPECT_EQ(*qnl_wire::encode_json(w), R"({"pid":7,"parent_pid":null,"executable_path":"/bin/sh"})");
  w.extra = JsonValue(JsonValue::Object{{"b", 1}, {"a", JsonValue()}});
  EXPECT_EQ(*qnl_wire::encode_json(w), R"({"pid":7,"parent_pid":null,"executable_path":"/bin/sh","b":1,"a":null})");
  struct Row {
    JsonValue extra;
    const char* kind;
  };
  for (const auto& [extra, kind] : {Row{JsonValue(true), "a boolean"}, Row{JsonValue(5), "an integer"},
                                    Row{JsonValue(-5), "an integer"}, Row{JsonValue(1.5), "a float"},
                                    Row{JsonValue("x"), "a string"}, Row{JsonValue(JsonValue::Array{}), "a sequence"}}) {
    w.extra = extra;
    const std::string want = std::string("can only flatten structs and maps (got ") + kind + ")";
    auto text = qnl_wire::encode_json(w);
    ASSERT_FALSE(text) << kind;
    EXPECT_EQ(text.error().message, want);
    EXPECT_EQ(qnl_wire::encode_json(w, qnl_wire::JsonWriter::Style::Pretty).error().message, want);
    EXPECT_EQ(qnl_wire::encode_json_value(w).error().message, want);
    auto cbor = qnl_wire::encode_cbor(w);
    ASSERT_FALSE(cbor) << kind;
  }
  // Reading gathers every other key, in document order; the named ones are exact.
  EXPECT_EQ(read_mismatches<WireProcessInfo>({
                {R"({"z":[1],"pid":1,"executable_path":"/x","a":{}})", "ok", "ok"},
                {R"({"pid":1})", "missing field `executable_path` at line 1 column 9", "missing field `executable_path`"},
                {R"({"pid":1,"pid":2,"executable_path":"/x"})", "duplicate field `pid` at line 1 column 14",
                 "duplicate field `pid`"},
            }),
            "");
  auto read = qnl_wire::from_json<WireProcessInfo>(R"({"z":[1],"pid":1,"executable_path":"/x","a":{}})");
  EXPECT_EQ(qnl_wire::to_json(*read), R"({"pid":1,"parent_pid":null,"executable_path":"/x","z":[1],"a":{}})");
}

TEST(PostureRecords, Reading) {
  auto p = sample_posture();
  const std::string object = qnl_wire::to_json(p);
  auto v = qnl_wire::to_json_value_of(p);
  JsonValue::Array values;
  for (auto& [k, value] : v.as_object()) values.push_back(value);
  const std::string array = qnl_wire::to_json(JsonValue(values));
  auto from_array = qnl_wire::from_json<PostureData>(array);
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(*from_array, p);
  expect_reads_back(p, object);

  const std::string no_evidence = object.substr(0, object.find(",\"evidence\":")) + "}";
  const std::string null_evidence = object.substr(0, object.find(",\"evidence\":")) + ",\"evidence\":null}";
  EXPECT_EQ(read_outcome<PostureData>(no_evidence, ReadPath::Consume), "missing field `evidence`");
  EXPECT_EQ(read_outcome<PostureData>(null_evidence, ReadPath::Consume),
            "invalid type: null, expected struct EvidenceBundle");
  EXPECT_EQ(read_outcome<WirePostureData>(null_evidence, ReadPath::Consume), "ok");  // any JSON value
  values.pop_back();
  EXPECT_EQ(read_outcome<PostureData>(qnl_wire::to_json(JsonValue(values)), ReadPath::Consume),
            "invalid length 9, expected struct PostureData with 10 elements");

  const std::string os_head = R"({"family":"macos","version":"14","version_display":"Sonoma")";
  EXPECT_EQ(read_mismatches<OsInfo>({
                {os_head + R"(,"total_memory_bytes":1,"platform_details":null})", "ok", "ok"},
                {os_head + R"(,"platform_details":{}})", "missing field `total_memory_bytes` at line 1 column 82",
                 "missing field `total_memory_bytes`"},
                {os_head + R"(,"total_memory_bytes":1})", "missing field `platform_details` at line 1 column 83",
                 "missing field `platform_details`"},
                {R"({"family":"Linux"})", "unknown variant `Linux`, expected one of `linux`, `windows`, `macos` at line 1 column 17",
                 "unknown variant `Linux`, expected one of `linux`, `windows`, `macos`"},
                {R"({"family":1})", "expected value at line 1 column 11", "invalid type: integer `1`, expected string or map"},
                {R"(["linux","1","1",null,null,1])", "invalid length 6, expected struct OsInfo with 7 elements at line 1 column 29",
                 "invalid length 6, expected struct OsInfo with 7 elements"},
            }),
            "");
  auto macos = qnl_wire::from_json<OsInfo>(R"({"family":{"macos":null},"version":"14","version_display":"Sonoma","total_memory_bytes":1,"platform_details":null})");
  ASSERT_TRUE(macos);
  EXPECT_EQ(macos->family, OsFamily::MacOs);
  EXPECT_FALSE(macos->hostname);
  auto security = qnl_wire::from_json<SecurityInfo>(R"({"family":"windows","platform_details":[]})");
  ASSERT_TRUE(security);
  EXPECT_EQ(qnl_wire::to_json(*security),
            R"({"family":"windows","volume_encryption_enabled":null,"secure_boot_enabled":null,"endpoint_protection_enabled":null,"platform_details":[]})");
  EXPECT_EQ(read_outcome<EvidenceStats>(R"({"success_count":-1})", ReadPath::Stream),
            "invalid value: integer `-1`, expected u64 at line 1 column 19");
  EXPECT_EQ(read_outcome<CapabilityInfo>(R"({"name":"a","available":"true","supported_categories":[]})", ReadPath::Consume),
            "invalid type: string \"true\", expected a boolean");
}

TEST(PostureRecords, Summary) {
  auto wire = *to_wire(sample_posture());
  auto s = summarize_posture_result(wire);
  EXPECT_EQ(qnl_wire::to_json(s),
            R"({"collected_at":"2025-03-01T12:00:00Z","os_family":"linux","os_version":"12","kernel_version":"6.1.0",)"
            R"("hostname":null,"disk_encryption_enabled":true,"secure_boot_enabled":null,"endpoint_protection_enabled":false,)"
            R"("firewall_enabled":null,"executable_path":"/usr/bin/aider","executable_name":"aider","ancestor_depth":2,)"
            R"("evidence_success_count":2,"evidence_failure_count":1})");
  // The firewall status is looked for at submods / firewall / state / status.
  struct Row {
    const char* evidence;
    std::optional<bool> enabled;
  };
  for (const auto& [evidence, enabled] : {
           Row{R"({"submods":{"firewall":{"state":{"status":"verified-enabled"}}}})", true},
           Row{R"({"submods":{"firewall":{"state":{"status":"enabled-via-daemon"}}}})", true},
           Row{R"({"submods":{"firewall":{"state":{"status":"verified-disabled"}}}})", false},
           Row{R"({"submods":{"firewall":{"state":{"status":"not-detected"}}}})", false},
           Row{R"({"submods":{"firewall":{"state":{"status":"enabled"}}}})", std::nullopt},
           Row{R"({"submods":{"firewall":{"state":{"status":"unknown-no-privileges"}}}})", std::nullopt},
           Row{R"({"submods":{"firewall":{"state":{"status":true}}}})", std::nullopt},
           Row{R"({"submods":{"firewall":[{"state":{"status":"verified-enabled"}}]}})", std::nullopt},
           Row{R"({"submods":{}})", std::nullopt},
           Row{"null", std::nullopt},
       }) {
    wire.evidence = *qnl_wire::from_json<JsonValue>(evidence);
    EXPECT_EQ(summarize_posture_result(wire).firewall_enabled, enabled) << evidence;
  }
  struct NameRow {
    const char* path;
    const char* name;
  };
  for (auto [path, name] : {NameRow{"/usr/bin/aider", "aider"}, NameRow{"C:\\Tools\\crush.exe", "crush.exe"},
                            NameRow{"C:/Tools\\claude.exe", "claude.exe"}, NameRow{"/usr/bin/", "bin"},
                            NameRow{"/usr/bin/.", "bin"}, NameRow{"/usr/..", ""}, NameRow{"/", ""},
                            NameRow{"C:\\", ""}, NameRow{"C:", ""}, NameRow{"", ""}, NameRow{"aider", "aider"}}) {
    EXPECT_EQ(executable_name_of(path), name) << path;
  }
  wire.ancestors.clear();
  EXPECT_EQ(summarize_posture_result(wire).ancestor_depth, 0u);
}

TEST(PostureRecords, DeviceInfoFromTheOperatingSystem) {
  OsInfo os{OsFamily::Windows, "10.0.22631", "Windows 11", {}, {}, 1024, JsonValue()};
  struct Row {
    const char* details;
    const char* model;
    const char* vendor;
    const char* serial;
  };
  for (const auto& r : {
           Row{R"({"hardware_info":{"product_name":"","system_model":"X1","board_vendor":"Acme"}})", "X1", "Acme", nullptr},
           Row{R"({"hardware_info":{"bios_serial":"B","system_serial":"S"}})", nullptr, nullptr, "S"},
           Row{R"({"hardware_info":{"bios_serial":"B"}})", nullptr, nullptr, "B"},
           Row{R"({"hardware_info":{"serial_number":7,"board_serial":"BS","system_manufacturer":"M"}})", nullptr, "M", "BS"},
           Row{R"({"hardware_info":"Box"})", nullptr, nullptr, nullptr},
           Row{"null", nullptr, nullptr, nullptr},
       }) {
    os.platform_details = *qnl_wire::from_json<JsonValue>(r.details);
    auto d = device_info_from_posture(os);
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    EXPECT_EQ(d.hardware_model, opt(r.model)) << r.details;
    EXPECT_EQ(d.hardware_vendor, opt(r.vendor)) << r.details;
    EXPECT_EQ(d.device_serial, opt(r.serial)) << r.details;
    EXPECT_EQ(d.platform_details, os.platform_details);
  }
  auto d = device_info_from_posture(os);
  EXPECT_EQ(qnl_wire::to_json(d),
            R"({"hostname":null,"os_family":"windows","os_version":"10.0.22631","os_display":"Windows 11",)"
            R"("kernel_version":null,"hardware_model":null,"hardware_vendor":null,"device_serial":null,)"
            R"("total_memory_bytes":1024,"platform_details":null})");
}

}  // namespace
