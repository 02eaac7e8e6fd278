#include <gtest/gtest.h>

#include "qnl_posture_evidence/vocabulary.hpp"
#include "qv_ai_c2/launcher_records.hpp"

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

}  // namespace
