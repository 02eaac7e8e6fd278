#include <gtest/gtest.h>

#include "qv_ai_c2/method_params.hpp"

using namespace qv_ai_c2;

namespace {

// Read from the JSON value of params/result (a buffered value: an array too long for the record
// says how many elements the record takes), then written back; "error: <text>" on failure.
template <class T>
std::string read_back(std::string_view json) {
  auto v = qnl_wire::from_json<qnl_wire::JsonValue>(json);
  if (!v) return "bad test json";
  auto r = qnl_wire::from_json_value<T>(*v);
  if (!r) return "error: " + qnl_wire::to_string(r.error());
  return qnl_wire::to_json(*r);
}

struct Row {
  std::string (*read)(std::string_view);
  const char* in;
  const char* out;
};

TEST(MethodParams, ReadsTheCloudsRecords) {
  const Row rows[] = {
      {read_back<PolicyChangedParams>, R"({"action":"launch","resource_type":"agent","extra":1})",
       R"({"resource_type":"agent","action":"launch"})"},
      {read_back<PolicyChangedParams>, R"(["agent","launch"])", R"({"resource_type":"agent","action":"launch"})"},
      {read_back<PolicyChangedParams>, R"({"resource_type":"agent"})", "error: missing field `action`"},
      {read_back<PolicyChangedParams>, R"({})", "error: missing field `resource_type`"},
      {read_back<PolicyChangedParams>, R"({"resource_type":7,"action":"launch"})",
       "error: invalid type: integer `7`, expected a string"},
      {read_back<PolicyChangedParams>, R"(["agent"])",
       "error: invalid length 1, expected struct PolicyChangedParams with 2 elements"},
      {read_back<PolicyChangedParams>, R"(["agent","launch",1])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {read_back<PolicyChangedParams>, "null", "error: invalid type: null, expected struct PolicyChangedParams"},
      {read_back<PostureQueryParams>, R"({"anything":[1,2]})", "{}"},
      {read_back<PostureQueryParams>, "[]", "{}"},
      {read_back<PostureQueryParams>, "[0]", "error: invalid length 1, expected 0 elements in sequence"},
      {read_back<PostureQueryParams>, "null", "error: invalid type: null, expected struct PostureQueryParams"},
      {read_back<TerminateSessionParams>, "{}", "{}"},
      {read_back<TerminateSessionParams>, "null", "error: invalid type: null, expected struct TerminateSessionParams"},
      {read_back<ChannelDiagnosticResult>, R"({"server_time":"t1","connection_found":true,"note":"x"})",
       R"({"server_time":"t1","connection_found":true})"},
      {read_back<ChannelDiagnosticResult>, R"(["t1",true])", R"({"server_time":"t1","connection_found":true})"},
      {read_back<ChannelDiagnosticResult>, R"({"server_time":"t1"})", "error: missing field `connection_found`"},
      {read_back<ChannelDiagnosticResult>, R"({"server_time":"t1","connection_found":"yes"})",
       "error: invalid type: string \"yes\", expected a boolean"},
      {read_back<ChannelDiagnosticResult>, R"(["t1"])",
       "error: invalid length 1, expected struct ChannelDiagnosticResult with 2 elements"},
      {read_back<ChannelDiagnosticResult>, "true", "error: invalid type: boolean `true`, expected struct ChannelDiagnosticResult"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.read(r.in), r.out) << r.in;
}

TEST(MethodParams, WritesTheAgentsRecords) {
  EXPECT_EQ(qnl_wire::to_json(ChannelDiagnosticParams{}), "{}");
  EXPECT_EQ(qnl_wire::to_json(ChannelDiagnosticParams{"1.2.3"}), R"({"client_version":"1.2.3"})");
  EXPECT_EQ(qnl_wire::to_json(HeartbeatParams{90, "1.2.3"}), R"({"uptime_secs":90,"version":"1.2.3"})");

  auto posture = *qnl_wire::from_json<qnl_wire::JsonValue>(R"({"os":{"family":"linux"},"a":1})");
  EXPECT_EQ(qnl_wire::to_json(PostureQueryResult{posture, qnl_wire::from_civil(2025, 1, 31, 8, 15, 2, 0)}),
            R"({"posture":{"os":{"family":"linux"},"a":1},"collected_at":"2025-01-31T08:15:02Z"})");
  EXPECT_EQ(qnl_wire::to_json(AgentPostureUpdatedParams{posture}), R"({"posture":{"os":{"family":"linux"},"a":1}})");

  const RuntimeLogEntry entry{3, qnl_wire::from_civil(2025, 1, 31, 8, 15, 2, 250'000'000), "warn", "t", "m",
                              RuntimeLogSource::Authenticator};
  EXPECT_EQ(qnl_wire::to_json(AgentRuntimeLogsPushedParams{{entry, entry}}),
            R"({"entries":[{"seq":3,"ts":"2025-01-31T08:15:02.250Z","level":"warn","target":"t","message":"m","source":"authenticator"},)"
            R"({"seq":3,"ts":"2025-01-31T08:15:02.250Z","level":"warn","target":"t","message":"m","source":"authenticator"}]})");
  EXPECT_EQ(qnl_wire::to_json(AgentRuntimeLogsPushedParams{}), R"({"entries":[]})");
}

}  // namespace
