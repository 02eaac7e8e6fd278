// The local service's agent scan, run as a program against the stand-in cloud proxy: packs that
// name an agent tool in a temporary folder, the scan trigger, and the submission the cloud gets.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "local_service_run.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_runtime_testing/eventually.hpp"
#include "qnl_wire/json_writer.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;
using namespace service_testing;
namespace pt = qnl_platform_testing;
namespace fs = std::filesystem;
using qnl_runtime_testing::eventually;

// A pack whose path rule names `tool` and whose entity definition is that path.
std::string agent_pack(const fs::path& tool) {
  qnl_wire::JsonValue rule_set = qnl_wire::JsonValue::object();
  rule_set.insert("id", "acme-paths");
  rule_set.insert("kind", "path_patterns");
  rule_set.insert("source", "[[path_pattern_rules]]\nid = \"acme\"\nseverity = \"low\"\ncondition = { PathIn = [\"" +
                                tool.string() + "\"] }\n");
  return R"({"pack_id":"agents","source_tag":"cloud","manifest":{"id":"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f",)"
         R"("title":"Agents","schema_version":"1","version":"1"},"rule_sets":[)" +
         qnl_wire::to_json_text(rule_set) +
         R"(],"entity_definitions":[{"id":"0b0c0d0e-0f10-1112-1314-15161718191a","title":"Acme CLI",)"
         R"("cae_id_template":"cae:0.1:agent:acme:acme-cli:1","direct_action":"allow_and_emit",)"
         R"("ancestry_action":"allow","composition":{"type":"any","signals":["path:acme"]}}]})";
}

TEST(AgentScan, TriggerScansAndSubmitsTheAgentFound) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  seed(m, cloud);
  const fs::path tool = m.dir.path() / "agents" / "acme" / "bin" / "acme-cli";
  fs::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\necho acme\n";
  ::chmod(tool.c_str(), 0755);
  cloud.settings(R"({"scan_config":{"enabled":true,"scan_interval_minutes":1}})");
  cloud.packs(R"({"sets":[{"etag":"e1","packs":[)" + agent_pack(tool) + "]}]}");
  Service service(m, cloud.base_url(), pt::free_port(), {"TARNU_LOG=info,authenticator=debug"});
  ASSERT_TRUE(service.wait_healthy()) << service.output();

  // The scan waits for the policy the pack refresh builds; the trigger asks for one at once.
  Reply trigger = http(service.port(), request("POST", "/agent-scan/trigger", service.port()));
  EXPECT_EQ(trigger.status, 204);
  // (A periodic scan may come first, once the pack refresh has delivered the policy.)
  ASSERT_TRUE(eventually([&] { return find_message(log_lines(m.log_dir()), "Enrollment-triggered scan completed") != nullptr; }, 60s))
      << log_text(m.log_dir());
  ASSERT_TRUE(eventually([&] { return !cloud.scan_uploads().empty(); }));

  const qnl_wire::JsonValue body = *cloud.scan_uploads().back().find("body");
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"scanned_at", "os_family", "scanned_products", "agents", "sessions",
                                            "detected_agents", "scan_duration"}));
  EXPECT_EQ(qnl_wire::to_json_text(*body.find("scanned_products")), "[]");
  EXPECT_EQ(qnl_wire::to_json_text(*body.find("agents")), R"([{"agent_id":"cae:0.1:agent:acme:acme-cli:1"}])");
  EXPECT_EQ(qnl_wire::to_json_text(*body.find("detected_agents")),
            R"([{"id":"acme-cli","display_name":"Acme CLI","vendor":"acme","category":"cli_tool"}])");
  EXPECT_EQ(text_of(body, "os_family"), "windows");
  EXPECT_EQ(cloud.failed_checks(), 0u);
  EXPECT_EQ(service.terminate(), 0);

  const auto lines = log_lines(m.log_dir());
  const auto* done = find_message(lines, "Enrollment-triggered scan completed");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(text_of(*done, "found"), "Acme CLI");
}

}  // namespace
}  // namespace cli
