// One agent scan against the stand-in cloud with a real session and a pack store in a temporary
// folder: the packs name an agent tool and a configuration file there. What the cloud gets (the
// submission, the signals batch, the file-contents bundle) for each answer to the submission, and
// the runs that end early.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "authenticator/agent_scan/run.hpp"
#include "authenticator/pack_refresh/apply.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_pack_store/pack_store.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"
#include "support.hpp"

namespace {

using namespace authenticator;
using authenticator_testing::header_values;
using proxy_utils::LogCapture;
using qnl_wire::JsonValue;
namespace fs = std::filesystem;

const JsonValue& member(const JsonValue& v, std::string_view name) {
  const auto* m = v.find(name);
  if (m == nullptr) throw std::runtime_error("no member " + std::string(name) + " in " + qnl_wire::to_json_text(v));
  return *m;
}

// One pack: a path rule naming `tool`, the agent it makes, and a file to collect.
std::string pack_set(const fs::path& tool, const fs::path& settings) {
  JsonValue rule_set = JsonValue::object();
  rule_set.insert("id", "acme-paths");
  rule_set.insert("kind", "path_patterns");
  rule_set.insert("source", "[[path_pattern_rules]]\nid = \"acme\"\nseverity = \"low\"\ncondition = { PathIn = [\"" +
                                tool.string() + "\"] }\n");
  JsonValue paths = JsonValue::object();
  paths.insert("windows", JsonValue(JsonValue::Array{JsonValue(settings.string())}));
  JsonValue target = JsonValue::object();
  target.insert("type", "file");
  target.insert("id", "acme-settings");
  target.insert("paths", std::move(paths));
  return R"({"etag":"e1","packs":[{"pack_id":"agents","source_tag":"cloud","manifest":{)"
         R"("id":"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f","title":"Agents","schema_version":"1","version":"1"},)"
         R"("rule_sets":[)" +
         qnl_wire::to_json_text(rule_set) +
         R"(],"entity_definitions":[{"id":"0b0c0d0e-0f10-1112-1314-15161718191a","title":"Acme CLI",)"
         R"("cae_id_template":"cae:0.1:agent:acme:acme-cli:1","direct_action":"allow_and_emit",)"
         R"("ancestry_action":"allow","composition":{"type":"any","signals":["path:acme"]}}],)"
         R"("collection_targets":[)" +
         qnl_wire::to_json_text(target) + "]}]}";
}

class ScanRun : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("authenticator=debug");
    credential = s.seed();
    auto got = s.get(credential.id);
    ASSERT_TRUE(got) << got.error().alternate();
    session = *got;
    auto client = validate_cloud_proxy_url(qnl_net::Url::parse(s.cloud.base_url()).value());
    ASSERT_TRUE(client) << client.error().alternate();
    cloud = std::make_shared<const CloudProxyClient>(std::move(*client));

    tool = s.dir.path() / "agents" / "acme" / "bin" / "acme-cli";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\necho acme\n";
    ::chmod(tool.c_str(), 0755);
    settings = s.dir.path() / "agents" / "acme" / "settings.json";
    std::ofstream(settings) << R"({"model":"m"})";

    auto opened = s.rt.block_on(qnl_pack_store::open_pack_store(s.dir.path() / "packs.db"));
    ASSERT_TRUE(opened) << opened.error().report();
    store = *opened;
    auto delivered = qnl_wire::from_json<CurrentPacksResponse>(pack_set(tool, settings));
    ASSERT_TRUE(delivered) << delivered.error().text();
    ASSERT_TRUE(s.rt.block_on(apply_pack_update(store, channel.first, std::move(*delivered))));
    ASSERT_NE(channel.second.borrow(), nullptr);
    LogCapture::clear();
  }

  ScanRunOutcome run(bool triggered, bool with_store = true) {
    ScanRunRequest r{device_id,
                     s.credential_keys,
                     with_store ? store : nullptr,
                     cloud,
                     channel.second.borrow(),
                     s.sessions->handle(session),
                     &pool,
                     credential.private_key_id,
                     triggered};
    return s.rt.block_on(run_agent_scan(std::move(r)));
  }
  std::size_t lines(std::string_view text) { return LogCapture::lines(text).size(); }

  authenticator::testing::CloudSession s;
  authenticator_testing::SeededCredential credential;
  qv_ai_core::SharedSession session;
  std::shared_ptr<const CloudProxyClient> cloud;
  fs::path tool;
  fs::path settings;
  std::shared_ptr<PackStore> store;
  std::pair<ExecPolicyPublisher, ExecPolicyReceiver> channel = qnl_runtime::watch(SharedExecPolicy{});
  SignalsNoncePool pool;
  qnl_wire::Uuid device_id = qnl_wire::parse_uuid("0b7e3a52-3c1d-4c8e-9a0f-6d2b1e4f5a60").value();
};

// Accepted: the submission names the agent and its installation, then one signals bundle for it
// (marked with the run's trigger) and the collected file in one bundle.
TEST_F(ScanRun, AcceptedScanSendsTheAgentItsSignalsAndTheCollectedFile) {
  ASSERT_TRUE(std::holds_alternative<ScanRunDone>(run(true)));
  EXPECT_EQ(lines("INFO authenticator::agent_scan: Starting enrollment-triggered agent scan"), 1u);
  EXPECT_EQ(lines("INFO authenticator::agent_scan: Enrollment-triggered scan completed found=Acme CLI sessions=0 "
                  "mcp_servers=0 duration_ms="),
            1u);

  const auto scans = s.cloud.scan_uploads();
  ASSERT_EQ(scans.size(), 1u);
  const JsonValue& body = member(scans[0], "body");
  EXPECT_EQ(qnl_wire::to_json_text(member(body, "agents")), R"([{"agent_id":"cae:0.1:agent:acme:acme-cli:1"}])");
  EXPECT_EQ(qnl_wire::to_json_text(member(body, "scanned_products")), "[]");
  EXPECT_EQ(body.find("mcp_servers"), nullptr);
  EXPECT_EQ(header_values(scans[0], "content-type"), std::vector<std::string>{"application/json"});

  const auto batches = s.cloud.signal_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(header_values(batches[0], "x-signal-trigger"), std::vector<std::string>{"enrollment"});
  ASSERT_EQ(member(batches[0], "bundles").as_array().size(), 1u);
  const JsonValue& entities = member(member(member(batches[0], "bundles").as_array()[0], "submods"), "detected-entities");
  EXPECT_NE(qnl_wire::to_json_text(entities).find("cae:0.1:agent:acme:acme-cli:1"), std::string::npos)
      << qnl_wire::to_json_text(entities);

  const auto ingests = s.cloud.signal_ingests();
  ASSERT_EQ(ingests.size(), 1u);
  const auto& files = member(member(member(ingests[0], "bundle"), "submods"), "file-contents").as_array();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(member(member(files[0], "data"), "collection_target_id").as_string(), "acme-settings");
  EXPECT_EQ(pool.size(), 8u);  // ten issued, two used
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

// Refused with 401: the run ends unauthorized and sends no evidence; refused otherwise: a warning
// and the evidence as usual.
TEST_F(ScanRun, RefusedSubmission) {
  s.cloud.knob(R"({"route":"api/agent/scan","status":401,"body":"{}","times":1})");
  ASSERT_TRUE(std::holds_alternative<ScanRunUnauthorized>(run(false)));
  EXPECT_TRUE(s.cloud.nonces_issued().empty());
  EXPECT_TRUE(s.cloud.signal_batches().empty());
  EXPECT_TRUE(s.cloud.signal_ingests().empty());

  s.cloud.knob(R"({"route":"api/agent/scan","status":500,"body":"{}","times":1})");
  ASSERT_TRUE(std::holds_alternative<ScanRunDone>(run(false)));
  EXPECT_EQ(lines("WARN authenticator::agent_scan: Cloud-proxy rejected agent scan submission status=500"), 1u);
  EXPECT_EQ(lines("DEBUG authenticator::agent_scan: Periodic scan completed found=Acme CLI"), 2u);
  const auto batches = s.cloud.signal_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(header_values(batches[0], "x-signal-trigger"), std::vector<std::string>{"periodic"});
  EXPECT_EQ(s.cloud.signal_ingests().size(), 1u);
}

// No pack store: nothing but the two events. A store without packs: the load's error.
TEST_F(ScanRun, EndsEarlyWithoutPacks) {
  ASSERT_TRUE(std::holds_alternative<ScanRunDone>(run(false, false)));
  EXPECT_EQ(lines("DEBUG authenticator::agent_scan: No pack store available; skipping scan"), 1u);
  EXPECT_EQ(lines("authenticator::agent_scan:"), 2u);

  auto empty = s.rt.block_on(qnl_pack_store::open_pack_store(s.dir.path() / "empty.db"));
  ASSERT_TRUE(empty) << empty.error().report();
  store = *empty;
  auto outcome = run(false);
  auto* error = std::get_if<qnl_error::Error>(&outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->message().starts_with("load detection packs: ")) << error->message();
  EXPECT_TRUE(s.cloud.scan_uploads().empty());
}

}  // namespace
