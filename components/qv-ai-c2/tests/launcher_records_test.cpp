#include <gtest/gtest.h>

#include <type_traits>
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qv_ai_c2/launcher_records.hpp"
#include "qv_ai_c2/local_service_records.hpp"

using namespace qv_ai_c2;

namespace {

qnl_wire::JsonValue json(std::string_view text) { return *qnl_wire::from_json<qnl_wire::JsonValue>(text); }

PolicyEvaluateRequest launch_request(qnl_wire::JsonValue extra) {
  return PolicyEvaluateRequest{PolicyAction::Launch, ResourceType::Agent, "claude",
                               PolicyEvaluateInput{json(R"({"os_family":"linux"})"), json(R"({"os":{}})"),
                                                   std::move(extra)}};
}

std::string encoded(const PolicyEvaluateRequest& r) {
  auto out = qnl_wire::encode_json(r);
  return out ? *out : "error: " + qnl_wire::to_string(out.error());
}

TEST(PolicyEvaluateRequest, WritesTheCallersInputBesideThePostures) {
  const struct {
    const char* extra;
    const char* out;
  } rows[] = {
      {R"({"program":"claude"})",
       R"({"action":"launch","resource_type":"agent","resource_name":"claude","input":{"posture":{"os_family":"linux"},"posture_full":{"os":{}},"program":"claude"}})"},
      {R"({"command":"ls","z":[1],"a":null})",
       R"({"action":"launch","resource_type":"agent","resource_name":"claude","input":{"posture":{"os_family":"linux"},"posture_full":{"os":{}},"command":"ls","z":[1],"a":null}})"},
      {"null",
       R"({"action":"launch","resource_type":"agent","resource_name":"claude","input":{"posture":{"os_family":"linux"},"posture_full":{"os":{}}}})"},
      {"[1]", "error: can only flatten structs and maps (got a sequence)"},
      {"true", "error: can only flatten structs and maps (got a boolean)"},
      {"-3", "error: can only flatten structs and maps (got an integer)"},
      {"1.5", "error: can only flatten structs and maps (got a float)"},
      {R"("x")", "error: can only flatten structs and maps (got a string)"},
  };
  for (const auto& r : rows) EXPECT_EQ(encoded(launch_request(json(r.extra))), r.out) << r.extra;

  EXPECT_EQ(qnl_wire::to_json(PolicyAction::Invoke) + qnl_wire::to_json(PolicyAction::Connect) +
                qnl_wire::to_json(ResourceType::Tool) + qnl_wire::to_json(ResourceType::McpServer),
            R"("invoke""connect""tool""mcp_server")");
}

TEST(HardeningConfig, ReadsOptionalDirectoryLists) {
  const auto read = [](std::string_view text) -> std::string {
    auto r = qnl_wire::from_json_value<HardeningConfig>(json(text));
    if (!r) return "error: " + qnl_wire::to_string(r.error());
    const auto list = [](const std::optional<std::vector<std::filesystem::path>>& l) {
      if (!l) return std::string("-");
      std::string out = "[";
      for (const auto& p : *l) out += p.string() + ";";
      return out + "]";
    };
    return list(r->dirs_allow_ro) + " " + list(r->dirs_allow_rw) + " " + list(r->dirs_allow_exec);
  };
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"{}", "- - -"},
      {R"({"dirs_allow_rw":[]})", "- [] -"},
      {R"({"dirs_allow_ro":null,"other":7})", "- - -"},
      {R"({"dirs_allow_ro":["/a","/b"],"dirs_allow_exec":["/x"]})", "[/a;/b;] - [/x;]"},
      {R"([["/a"],null,[]])", "[/a;] - []"},
      {R"({"dirs_allow_exec":"x"})", "error: invalid type: string \"x\", expected a sequence"},
      {R"({"dirs_allow_ro":[1]})", "error: invalid type: integer `1`, expected path string"},
      {R"([["/a"],null])", "error: invalid length 2, expected struct HardeningConfig with 3 elements"},
      {R"([null,null,null,null])", "error: invalid length 4, expected 3 elements in sequence"},
      {"7", "error: invalid type: integer `7`, expected struct HardeningConfig"},
  };
  for (const auto& r : rows) EXPECT_EQ(read(r.in), r.out) << r.in;
}

TEST(L1Policy, ReadsTheValueTextOrTheOneMemberObject) {
  using qnl_posture_evidence::L1Policy;
  EXPECT_EQ(qnl_wire::from_json<L1Policy>(R"("best_effort")").value(), L1Policy::BestEffort);
  EXPECT_EQ(qnl_wire::from_json<L1Policy>(R"({"best_effort":null})").value(), L1Policy::BestEffort);
  auto bad = qnl_wire::from_json<L1Policy>(R"("Required")");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(qnl_wire::to_string(bad.error())
                  .starts_with("unknown variant `Required`, expected one of `required`, `best_effort`, `disabled`"))
      << qnl_wire::to_string(bad.error());
}

// The local service's answers as the launcher reads them: written back, or the error's start.
TEST(LocalServiceRecords, ReadRows) {
  const auto as = []<class T>(std::type_identity<T>, std::string_view json) -> std::string {
    auto r = qnl_wire::from_json<T>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + qnl_wire::to_string(r.error());
  };
  constexpr std::type_identity<FlagResponse> flag;
  constexpr std::type_identity<PolicyResponse> policy;
  constexpr std::type_identity<AuthenticatorRuntimeLogEntry> entry;
  constexpr std::type_identity<AuthenticatorRuntimeLogPushedEvent> pushed;
  constexpr std::type_identity<AuthenticatorRuntimeLogsSnapshotEvent> snapshot;
  const std::string e = R"({"seq":7,"ts":"2025-01-31T08:15:02.250Z","level":"info","target":"t","message":"m"})";
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {as(flag, R"({"enabled":true})"), R"({"enabled":true})"},
      {as(flag, R"({"variant":"on"})"), "error: missing field `enabled`"},
      {as(flag, R"({"enabled":"true"})"), R"(error: invalid type: string "true", expected a boolean)"},
      {as(flag, "[false,null]"), R"({"enabled":false})"},
      {as(flag, "[true]"), "error: invalid length 1, expected struct FlagResponse with 2 elements"},
      {as(policy, R"({"decision":"deny","outputs":{"z":1,"a":2}})"), R"({"decision":"deny","outputs":{"z":1,"a":2}})"},
      {as(policy, R"({"decision":{"allow":null},"outputs":[]})"), R"({"decision":"allow","outputs":[]})"},
      {as(policy, "{}"), "error: missing field `decision`"},
      // "outputs" is required and null is a value, written back as null.
      {as(policy, R"({"decision":"deny","outputs":null})"), R"({"decision":"deny","outputs":null})"},
      {as(policy, R"({"decision":"deny"})"), "error: missing field `outputs`"},
      {as(policy, R"(["allow",null])"), R"({"decision":"allow","outputs":null})"},
      {as(policy, R"(["allow"])"), "error: invalid length 1, expected struct PolicyResponse with 2 elements"},
      {as(policy, R"({"outputs":"x","decision":"allow","outputs":1})"), "error: duplicate field `outputs`"},
      {as(policy, R"({"decision":"Allow","outputs":{}})"), "error: unknown variant `Allow`, expected `allow` or `deny`"},
      {as(policy, R"({"decision":"allow","outputs":)" + std::string(200, '[') + std::string(200, ']') + "}"),
       "error: recursion limit exceeded"},
      {as(entry, R"({"message":"m","target":"t","level":"info","ts":"2025-01-31T08:15:02.25Z","seq":7,"x":{"y":[1]}})"), e},
      {as(entry, R"(["7"])"), R"(error: invalid type: string "7", expected u64)"},
      {as(entry, R"([7,"2025-01-31T08:15:02.250Z","info","t","m"])"), e},
      {as(entry, R"([7,"2025-01-31T08:15:02.250Z","info","t"])"),
       "error: invalid length 4, expected struct AuthenticatorRuntimeLogEntry with 5 elements"},
      {as(entry, R"([7,"2025-01-31T08:15:02.250Z","info","t","m",1])"), "error: trailing characters"},
      {as(entry, R"([7,"2025-01-31T08:15:02.250Z","info","t","m",])"), "error: trailing comma"},
      {as(entry, R"({"Seq":7,"ts":"2025-01-31T08:15:02Z","level":"","target":"","message":""})"),
       "error: missing field `seq`"},
      {as(entry, R"({"\u0073eq":7,"ts":"2025-01-31 10:15:02+02:00","level":"","target":"","message":""})"),
       R"({"seq":7,"ts":"2025-01-31T08:15:02Z","level":"","target":"","message":""})"},
      {as(entry, R"({"seq":7,"seq":7})"), "error: duplicate field `seq`"},
      {as(entry, R"({"seq":7,"ts":"2025-01-31T08:15:02Z","level":null,"target":"","message":""})"),
       "error: invalid type: null, expected a string"},
      {as(entry, R"({"seq":18446744073709551615,"ts":"2025-01-31T08:15:02UTC","level":"","target":"","message":""})"),
       R"({"seq":18446744073709551615,"ts":"2025-01-31T08:15:02Z","level":"","target":"","message":""})"},
      {as(entry, R"({"seq":-1})"), "error: invalid value: integer `-1`, expected u64"},
      {as(entry, R"({"seq":1.5})"), "error: invalid type: floating point `1.5`, expected u64"},
      {as(entry, R"({"seq":0,"ts":"2025-01-31T08:15:02"})"), "error: premature end of input"},
      {as(entry, R"({"seq":0,"ts":"2025-01-31T08:15:02Zx"})"), "error: trailing input"},
      {as(entry, "{}"), "error: missing field `seq`"},
      {as(pushed, " {\"entry\":" + e + "}\n"), R"({"entry":)" + e + "}"},
      {as(pushed, "{}"), "error: missing field `entry`"},
      {as(pushed, "[]"), "error: invalid length 0, expected struct AuthenticatorRuntimeLogPushedEvent with 1 element"},
      {as(pushed, R"({"entry":)" + e + "} {}"), "error: trailing characters"},
      {as(pushed, ""), "error: EOF while parsing a value"},
      {as(snapshot, R"({"entries":[]})"), R"({"entries":[]})"},
      {as(snapshot, R"({"entries":null})"), "error: invalid type: null, expected a sequence"},
      {as(snapshot, "{}"), "error: missing field `entries`"},
      {as(snapshot, R"({"entries":[],"entries":[]})"), "error: duplicate field `entries`"},
      {as(snapshot, "[]"), "error: invalid length 0, expected struct AuthenticatorRuntimeLogsSnapshotEvent with 1 element"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;
}

}  // namespace
