// The service's readers of the posture result it receives as a JSON value (the posture records'
// own declarations), and of a delivered pack's MCP path lists.

#include <gtest/gtest.h>

#include "authenticator/cloud_proxy/pack_paths.hpp"
#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_wire/json_reader.hpp"

namespace {

namespace pe = qnl_posture_evidence;
using qnl_wire::JsonValue;

JsonValue json(std::string_view text) {
  auto v = qnl_wire::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : JsonValue();
}

template <class T>
std::string read_text(std::string_view text) {
  auto r = qnl_wire::from_json_value<T>(json(text));
  return r ? "ok " + qnl_wire::to_json(*r) : r.error().text();
}

constexpr std::string_view kOs =
    R"({"family":"windows","version":"1","version_display":"Windows","total_memory_bytes":8,"platform_details":null})";
constexpr std::string_view kSecurity = R"({"family":"linux","platform_details":{}})";
constexpr std::string_view kStats = R"({"success_count":1,"failure_count":3,"submod_count":1,"json_size_bytes":9})";

std::string posture(std::string_view evidence_member) {
  return std::string(R"({"collected_at":"2026-01-02T04:04:05.5+01:00","capabilities":[["hostinfo",true,["Self"]]],)") +
         R"("current_process":{"pid":7,"executable_path":"/t","args":["-v"],"start_time":3},"ancestors":[],)" +
         R"("os_info":)" + std::string(kOs) + R"(,"security_info":)" + std::string(kSecurity) +
         R"(,"query_count":10,"query_duration_ms":5,"evidence_stats":)" + std::string(kStats) +
         std::string(evidence_member) + "}";
}

TEST(PostureReaders, ThePostureResult) {
  auto p = qnl_wire::from_json_value<pe::WirePostureData>(json(posture(R"(,"evidence":null)")));
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->collected_at, qnl_wire::from_civil(2026, 1, 2, 3, 4, 5, 500'000'000));  // converted to UTC
  EXPECT_EQ(p->capabilities[0].name, "hostinfo");
  EXPECT_TRUE(p->evidence.is_null());
  // The process keeps its further members, in order, after the three it names.
  EXPECT_EQ(qnl_wire::to_json(p->current_process), R"({"pid":7,"parent_pid":null,"executable_path":"/t","args":["-v"],"start_time":3})");
  EXPECT_FALSE(p->os_info.kernel_version);
  EXPECT_FALSE(p->os_info.hostname);
  EXPECT_EQ(read_text<pe::WirePostureData>(posture("")), "missing field `evidence`");
}

TEST(PostureReaders, RecordRules) {
  struct Row {
    std::string text;
    std::string want;  // "ok ..." or the error text (its start)
  };
  using Os = pe::OsInfo;
  const std::vector<std::pair<std::string, std::string>> os_rows = {
      {R"(["windows","1","Windows",null,null,8,null])",
       R"(ok {"family":"windows","version":"1","version_display":"Windows","kernel_version":null,"hostname":null,"total_memory_bytes":8,"platform_details":null})"},
      {R"(["windows","1","Windows",null,null,8])", "invalid length 6, expected struct OsInfo with 7 elements"},
      {R"({"family":"Windows","version":"1","version_display":"W","total_memory_bytes":8,"platform_details":null})",
       "unknown variant `Windows`, expected one of `linux`, `windows`, `macos`"},
      {R"({"family":{"windows":null},"version":"1","version_display":"W","total_memory_bytes":8,"platform_details":null})",
       R"(ok {"family":"windows","version":"1","version_display":"W","kernel_version":null,"hostname":null,"total_memory_bytes":8,"platform_details":null})"},
      {R"({"family":"linux","version":"1","version_display":"W","total_memory_bytes":8})", "missing field `platform_details`"},
      {R"({"family":"linux","version":"1","version_display":"W","total_memory_bytes":-8,"platform_details":1})",
       "invalid value: integer `-8`, expected u64"},
      {R"({"family":"linux","version":"1","version_display":"W","total_memory_bytes":8.5,"platform_details":1})",
       "invalid type: floating point `8.5`, expected u64"},
      {R"("linux")", "invalid type: string \"linux\", expected struct OsInfo"},
  };
  for (const auto& [text, want] : os_rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_text<Os>(text).substr(0, want.size()), want);
  }
  // A value built with a member twice (the text parser keeps one of them).
  JsonValue twice = json(R"({"family":"linux","version":"1","version_display":"W","total_memory_bytes":8,"platform_details":1})");
  twice.as_object().emplace_back("version", JsonValue("2"));
  auto duplicate = qnl_wire::from_json_value<Os>(twice);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "duplicate field `version`");
  EXPECT_EQ(read_text<pe::CapabilityInfo>(R"(["a",true])"), "invalid length 2, expected struct CapabilityInfo with 3 elements");
  EXPECT_EQ(read_text<pe::WireProcessInfo>(R"({"pid":1,"parent_pid":null,"executable_path":"/a"})"),
            R"(ok {"pid":1,"parent_pid":null,"executable_path":"/a"})");
  EXPECT_EQ(read_text<pe::WireProcessInfo>(R"({"pid":1,"executable_path":"/a"})"),
            R"(ok {"pid":1,"parent_pid":null,"executable_path":"/a"})");
  EXPECT_EQ(read_text<pe::WireProcessInfo>(R"({"pid":4294967296,"executable_path":"/a"})").substr(0, 22),
            "invalid value: integer");
  EXPECT_EQ(read_text<pe::SecurityInfo>(R"({"family":"macos","platform_details":null})"),
            R"(ok {"family":"macos","volume_encryption_enabled":null,"secure_boot_enabled":null,"endpoint_protection_enabled":null,"platform_details":null})");
  EXPECT_EQ(read_text<pe::EvidenceStats>(R"({"success_count":1,"failure_count":-1,"submod_count":1,"json_size_bytes":9})"),
            "invalid value: integer `-1`, expected u64");
}

TEST(PostureReaders, OsFamilyForms) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {R"("macos")", R"(ok "macos")"},
           {R"({"windows":null})", R"(ok "windows")"},
           {R"({})", "invalid value: map, expected map with a single key"},
           {R"({"windows":null,"linux":null})", "invalid value: map, expected map with a single key"},
           {R"(3)", "invalid type: integer `3`"}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_text<qv_ai_domain::OsFamily>(text).substr(0, want.size()), want);
  }
}

TEST(PackPaths, GlobalAndProjectPaths) {
  auto paths = authenticator::read_global_paths(json(R"({"windows":["~/.a","b"],"linux":[],"windows":["c"]})"));
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->size(), 2u);
  EXPECT_EQ(paths->at("windows"), std::vector<std::string>{"c"});  // the later list of a repeated name
  EXPECT_TRUE(paths->at("linux").empty());
  EXPECT_FALSE(authenticator::read_global_paths(json(R"({"windows":["a"],"linux":"b"})")));
  EXPECT_FALSE(authenticator::read_global_paths(json(R"({"windows":[1]})")));
  EXPECT_FALSE(authenticator::read_global_paths(json(R"([])")));
  EXPECT_EQ(*authenticator::read_project_paths(json(R"([".mcp.json"])")), std::vector<std::string>{".mcp.json"});
  EXPECT_FALSE(authenticator::read_project_paths(json(R"({})")));
}

}  // namespace
