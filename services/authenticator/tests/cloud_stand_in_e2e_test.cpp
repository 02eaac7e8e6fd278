// The stand-in cloud's rule-pack, agent-scan and signals routes, called with a real session: the
// conditional pack fetch, the scan configuration and upload, the nonce batches with their failure
// switches, and the evidence ingest routes, whose bundles the stand-in decodes with a CBOR decoder
// of its own. The answers are read with the service's own records.

#include <gtest/gtest.h>

#include "authenticator/agent_scan/scan_report.hpp"
#include "authenticator/cloud_proxy/records.hpp"
#include "qnl_posture_evidence/evidence_bundle.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qv_ai_core/session.hpp"
#include "support.hpp"

namespace {

using authenticator::testing::CloudSession;
using authenticator_testing::header_values;
using qnl_wire::JsonValue;

class CloudStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto credential = s.seed();
    auto got = s.get(credential.id);
    ASSERT_TRUE(got) << got.error().alternate();
    session = *got;
  }

  // Sends a request signed with the session; `headers` are added after authorization and dpop.
  qnl_net::BufferedResponse send(qnl_net::Method method, const std::string& route,
                                 std::vector<std::pair<std::string, std::string>> headers = {},
                                 std::string body = {}) {
    const std::string url = s.cloud.base_url() + route;
    auto proof = s.rt.block_on(qv_ai_core::build_session_dpop_proof(
        s.sessions->handle(session), std::string(qnl_net::method_name(method)), qnl_net::Url::parse(url).value()));
    EXPECT_TRUE(proof) << proof.error().alternate();
    qnl_net::ClientRequest request;
    request.method = method;
    request.url = url;
    request.headers.add("authorization", "Bearer " + session->access_token);
    request.headers.add("dpop", proof ? *proof : "");
    for (auto& [name, value] : headers) request.headers.add(name, value);
    request.body = std::move(body);
    auto answer = s.rt.block_on(http.fetch(std::move(request)));
    EXPECT_TRUE(answer) << to_string(answer.error());
    return answer ? std::move(*answer) : qnl_net::BufferedResponse{};
  }

  std::string last_reason() const {
    const auto entry = s.cloud.log().back();
    const auto* reason = entry.find("reason");
    return reason->is_string() ? reason->as_string() : "";
  }

  CloudSession s;
  qnl_net::HttpClient http = qnl_net::HttpClient::create().value();
  qv_ai_core::SharedSession session;
};

constexpr const char* kPack = R"({"pack_id":"p1","source_tag":"t","manifest":{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
  "title":"Pack","schema_version":"1","version":"2"},"rule_sets":[{"id":"rs","kind":"yara","source":"rule x { condition: true }"}],
  "entity_definitions":[]})";

TEST_F(CloudStandIn, PacksAnswerTheCurrentSetAndNotModifiedForItsTag) {
  // No set configured: an empty list the service reads.
  auto empty = send(qnl_net::Method::Get, "api/packs/current");
  ASSERT_EQ(empty.status, 200);
  auto none = qnl_wire::from_json<authenticator::CurrentPacksResponse>(empty.body);
  ASSERT_TRUE(none) << empty.body;
  EXPECT_TRUE(none->packs.empty());

  s.cloud.packs(std::string(R"({"sets":[{"etag":"e1","packs":[)") + kPack + "]}]}");
  auto first = send(qnl_net::Method::Get, "api/packs/current");
  ASSERT_EQ(first.status, 200);
  auto read = qnl_wire::from_json<authenticator::CurrentPacksResponse>(first.body);
  ASSERT_TRUE(read) << qnl_wire::to_string(read.error());
  EXPECT_EQ(read->etag, "e1");
  ASSERT_EQ(read->packs.size(), 1u);
  EXPECT_EQ(read->packs[0].rule_sets[0].kind, "yara");

  // The tag exactly as served gives 304 without a body; a quoted one does not match.
  auto same = send(qnl_net::Method::Get, "api/packs/current", {{"if-none-match", "e1"}});
  EXPECT_EQ(same.status, 304);
  EXPECT_TRUE(same.body.empty());
  EXPECT_EQ(send(qnl_net::Method::Get, "api/packs/current", {{"if-none-match", "\"e1\""}}).status, 200);
  const auto logged = s.cloud.requests("api/packs/current");
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(header_values(logged[2], "if-none-match"), std::vector<std::string>{"e1"});

  // Rotating sets: each 200 moves on, so a service holding the last tag gets the other set.
  s.cloud.packs(R"({"sets":[{"etag":"A","packs":[]},{"etag":"B","packs":[]}],"rotate":true})");
  std::vector<std::string> tags;
  std::string held;
  for (int i = 0; i < 4; ++i) {
    auto answer = held.empty() ? send(qnl_net::Method::Get, "api/packs/current")
                               : send(qnl_net::Method::Get, "api/packs/current", {{"if-none-match", held}});
    ASSERT_EQ(answer.status, 200);
    held = qnl_wire::from_json<authenticator::CurrentPacksResponse>(answer.body)->etag;
    tags.push_back(held);
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"A", "B", "A", "B"}));

  // Failure modes are knobs: 401 once, then the set again; a 204 with an empty body.
  s.cloud.knob(R"({"route":"api/packs/current","status":401,"body":"","times":1})");
  EXPECT_EQ(send(qnl_net::Method::Get, "api/packs/current").status, 401);
  EXPECT_EQ(send(qnl_net::Method::Get, "api/packs/current").status, 200);
  s.cloud.knob(R"({"route":"api/packs/current","status":204,"body":"","times":1})");
  auto no_content = send(qnl_net::Method::Get, "api/packs/current");
  EXPECT_EQ(no_content.status, 204);
  EXPECT_TRUE(no_content.body.empty());
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

TEST_F(CloudStandIn, ScanConfigAndUploads) {
  auto config = send(qnl_net::Method::Get, "api/agent/scan/config");
  ASSERT_EQ(config.status, 200);
  EXPECT_EQ(qnl_wire::from_json<authenticator::ScanConfigResponse>(config.body),
            (authenticator::ScanConfigResponse{60, true}));
  s.cloud.settings(R"({"scan_config":{"enabled":true}})");
  auto partial = send(qnl_net::Method::Get, "api/agent/scan/config");
  EXPECT_FALSE(qnl_wire::from_json<authenticator::ScanConfigResponse>(partial.body)) << partial.body;

  // The service's own report is accepted and recorded as sent.
  authenticator::AgentScanReport report;
  report.scanned_at = qnl_wire::from_civil(2026, 1, 2, 12, 0, 0, 0);
  report.agents.push_back({"acme-cli"});
  report.sessions.push_back({.agent_id = "acme-cli", .pid = 42});
  report.scan_duration = 7;
  const std::string body = qnl_wire::to_json(report);
  auto accepted = send(qnl_net::Method::Post, "api/agent/scan", {{"content-type", "application/json"}}, body);
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  auto uploads = s.cloud.scan_uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].find("body")->find("agents")->as_array().size(), 1u);
  EXPECT_EQ(header_values(uploads[0], "content-type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(s.cloud.failed_checks(), 0u);

  // Wrong shapes fail the stand-in's checks with 400 and are not recorded.
  struct Row {
    const char* what;
    std::string body;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"an empty optional list", R"({"scanned_at":"x","os_family":"linux","scanned_products":[],"agents":[],)"
                                 R"("sessions":[],"mcp_servers":[],"scan_duration":1})",
       "scan lists"},
      {"members out of order", R"({"os_family":"linux","scanned_at":"x","scanned_products":[],"agents":[],)"
                               R"("sessions":[],"scan_duration":1})",
       "scan members"},
      {"a missing member", R"({"scanned_at":"x","os_family":"linux","agents":[],"sessions":[],"scan_duration":1})",
       "scan members"},
      {"not JSON", "{", "scan body"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(send(qnl_net::Method::Post, "api/agent/scan", {{"content-type", "application/json"}}, row.body).status,
              400);
    EXPECT_EQ(last_reason().rfind(row.reason, 0), 0u) << last_reason();
  }
  EXPECT_EQ(s.cloud.scan_uploads().size(), 1u);

  s.cloud.knob(R"({"route":"api/agent/scan","status":500,"body":"down","times":1})");
  EXPECT_EQ(send(qnl_net::Method::Post, "api/agent/scan", {{"content-type", "application/json"}}, body).status, 500);
}

TEST_F(CloudStandIn, NonceBatchesAndTheirFailureSwitches) {
  auto ten = send(qnl_net::Method::Get, "api/signals/nonce?count=10");
  ASSERT_EQ(ten.status, 200);
  auto batch = qnl_wire::from_json<authenticator::BatchResponse>(ten.body);
  ASSERT_TRUE(batch) << ten.body;
  ASSERT_EQ(batch->nonces.size(), 10u);
  auto issued = s.cloud.nonces_issued();
  ASSERT_EQ(issued.size(), 10u);
  EXPECT_EQ(qnl_wire::format_uuid(batch->nonces[9]), issued[9]);

  s.cloud.settings(R"({"nonces_per_request":3})");
  EXPECT_EQ(qnl_wire::from_json<authenticator::BatchResponse>(send(qnl_net::Method::Get, "api/signals/nonce?count=10").body)
                ->nonces.size(),
            3u);
  s.cloud.settings(R"({"nonces_per_request":null,"nonce_answer":"not-uuid"})");
  auto bad = send(qnl_net::Method::Get, "api/signals/nonce?count=10");
  EXPECT_EQ(bad.status, 200);
  EXPECT_NE(bad.body.find("not-a-uuid"), std::string::npos);
  EXPECT_FALSE(qnl_wire::from_json<authenticator::BatchResponse>(bad.body));
  s.cloud.settings(R"({"nonce_answer":"uuids"})");

  // Error answers: a JSON body, and a UTF-16 one with its byte-order mark.
  s.cloud.knob(R"({"route":"api/signals/nonce","status":401,"body":"{\"error\":\"nope\"}",)"
               R"("content_type":"application/json","times":1})");
  auto refused = send(qnl_net::Method::Get, "api/signals/nonce?count=10");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"nope"})");
  s.cloud.knob(R"({"route":"api/signals/nonce","status":503,"body":"Wartung \u00e4","encoding":"utf-16",)"
               R"("content_type":"text/plain; charset=utf-16","times":1})");
  auto utf16 = send(qnl_net::Method::Get, "api/signals/nonce?count=10");
  EXPECT_EQ(utf16.status, 503);
  ASSERT_EQ(utf16.body.size(), 2u + 2u * 9u);
  EXPECT_EQ(utf16.body.substr(0, 4), std::string("\xff\xfeW\0", 4));
  EXPECT_EQ(s.cloud.nonces_issued().size(), 10u + 3u + 10u + 10u + 10u);
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

std::string bundle_cbor_text(const qnl_posture_evidence::EvidenceBundle& bundle, std::string* json = nullptr) {
  auto cbor = bundle.to_cbor();
  EXPECT_TRUE(cbor);
  if (json) *json = *bundle.to_json();
  return std::string(cbor->begin(), cbor->end());
}

TEST_F(CloudStandIn, SignalsIngestDecodesAndRecordsBundles) {
  const auto device = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
  auto bundle = qnl_posture_evidence::EvidenceBundleBuilder()
                    .iat(1700000000)
                    .eat_nonce(qnl_wire::Bytes(16, 0x5a))
                    .attester_id(qnl_posture_evidence::AttesterId::enrolled_device(device))
                    .cnf_public_key_spki_der({})
                    .build();
  ASSERT_TRUE(bundle);
  std::string json;
  const std::string cbor = bundle_cbor_text(*bundle, &json);
  const std::string b64 =
      qnl_wire::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(cbor.data()), cbor.size()));

  const std::string batch = R"({"bundles":[")" + b64 + R"(",")" + b64 + R"("]})";
  auto sent = send(qnl_net::Method::Post, "api/signals/ingest/batch",
                   {{"content-type", "application/json"}, {"x-signal-trigger", "periodic"}}, batch);
  EXPECT_EQ(sent.status, 200) << sent.body;
  auto batches = s.cloud.signal_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(header_values(batches[0], "x-signal-trigger"), std::vector<std::string>{"periodic"});
  const auto& bundles = batches[0].find("bundles")->as_array();
  ASSERT_EQ(bundles.size(), 2u);
  // The independent decoder's view is the bundle's own JSON form.
  EXPECT_EQ(bundles[0], *qnl_wire::parse_json(json));

  auto single = send(qnl_net::Method::Post, "api/signals/ingest", {{"content-type", "application/cbor"}}, cbor);
  EXPECT_EQ(single.status, 200) << single.body;
  auto ingests = s.cloud.signal_ingests();
  ASSERT_EQ(ingests.size(), 1u);
  EXPECT_EQ(ingests[0].find("cbor")->as_string(), b64);
  EXPECT_EQ(ingests[0].find("bundle")->find("attester_id")->find("enrolled_device")->as_string(),
            "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(s.cloud.failed_checks(), 0u);

  struct Row {
    const char* what;
    const char* route;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    const char* reason;
  };
  const std::vector<std::pair<std::string, std::string>> periodic = {{"content-type", "application/json"},
                                                                    {"x-signal-trigger", "periodic"}};
  const std::vector<Row> rows = {
      {"no trigger", "api/signals/ingest/batch", {{"content-type", "application/json"}}, batch, "signal trigger"},
      {"another trigger", "api/signals/ingest/batch",
       {{"content-type", "application/json"}, {"x-signal-trigger", "manual"}}, batch, "signal trigger"},
      {"padded base64", "api/signals/ingest/batch", periodic, R"({"bundles":[")" + b64 + R"(="]})", "bundle 0 base64url"},
      {"an empty batch", "api/signals/ingest/batch", periodic, R"({"bundles":[]})", "batch members"},
      {"not CBOR", "api/signals/ingest/batch", periodic, R"({"bundles":["_w"]})", "bundle 0 cbor"},
      {"trailing bytes", "api/signals/ingest", {{"content-type", "application/cbor"}}, cbor + '\0', "body cbor"},
      {"JSON as CBOR", "api/signals/ingest", {{"content-type", "application/json"}}, cbor, "content type"},
      {"a trigger on the single ingest", "api/signals/ingest",
       {{"content-type", "application/cbor"}, {"x-signal-trigger", "periodic"}}, cbor, "no signal trigger"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(send(qnl_net::Method::Post, row.route, row.headers, row.body).status, 400);
    EXPECT_EQ(last_reason().rfind(row.reason, 0), 0u) << last_reason();
  }
  EXPECT_EQ(s.cloud.signal_batches().size(), 1u);
  EXPECT_EQ(s.cloud.signal_ingests().size(), 1u);
}

}  // namespace
