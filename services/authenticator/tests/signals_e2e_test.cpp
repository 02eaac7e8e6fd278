// The evidence steps of an agent scan against the stand-in cloud with a real session: the nonce
// pool's restock and its failures, the batch of signals bundles (decoded by the stand-in's own CBOR
// decoder), and the file-contents bundle of files read from a temporary folder, credential files
// left out. The key provider here is the software one: every bundle goes without a TPM quote.

#include <gtest/gtest.h>

#include <fstream>

#include "authenticator/agent_scan/signals.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_posture/provider.hpp"
#include "qnl_wire/codecs.hpp"
#include "scoped_env.hpp"
#include "support.hpp"

namespace {

using authenticator::AgentSignals;
using authenticator::SignalsNoncePool;
using authenticator::SignalTrigger;
using authenticator::testing::CloudSession;
using authenticator_testing::header_values;
using proxy_utils::LogCapture;
using qnl_wire::JsonValue;
namespace pe = qnl_posture_evidence;

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("authenticator=debug");
    LogCapture::clear();
    const auto credential = s.seed();
    auto got = s.get(credential.id);
    ASSERT_TRUE(got) << got.error().alternate();
    auto cloud = authenticator::validate_cloud_proxy_url(qnl_net::Url::parse(s.cloud.base_url()).value());
    ASSERT_TRUE(cloud) << cloud.error().alternate();
    run = authenticator::SignalsRun{qnl_wire::parse_uuid("0b7e3a52-3c1d-4c8e-9a0f-6d2b1e4f5a60").value(),
                                    s.credential_keys, credential.private_key_id, *cloud, s.sessions->handle(*got)};
  }

  void restock(SignalsNoncePool& pool) { s.rt.block_on(authenticator::restock_signals_nonce_pool(pool, run.cloud, run.session)); }
  void batch(std::vector<AgentSignals> agents, SignalTrigger trigger, SignalsNoncePool& pool) {
    s.rt.block_on(authenticator::submit_signals_batch(std::move(agents), trigger, run, pool));
  }
  std::size_t lines(std::string_view text) { return LogCapture::lines(text).size(); }

  CloudSession s;
  authenticator::SignalsRun run;
};

AgentSignals agent(std::string cae_id, std::size_t sessions) {
  AgentSignals a;
  pe::DetectedEntity entity;
  entity.cae_id = cae_id;
  entity.definition_id = "def-" + cae_id;
  entity.definition_title = "Agent " + cae_id;
  a.entities.push_back(entity);
  for (std::size_t i = 0; i < sessions; ++i) {
    pe::ProcessSession session;
    session.pid = static_cast<std::uint32_t>(100 + i);
    session.cae_id = cae_id;
    session.first_seen = qnl_wire::UtcTimestamp{1'700'000'000, 0};
    a.sessions.push_back(session);
  }
  return a;
}

// A nonce as the bundle carries it: its 16 bytes in unpadded base64url.
std::string nonce_text(const std::string& uuid) { return qnl_wire::base64url_encode(qnl_wire::parse_uuid(uuid).value().bytes); }

const JsonValue& member(const JsonValue& v, std::string_view name) {
  const auto* m = v.find(name);
  if (m == nullptr) throw std::runtime_error("no member " + std::string(name) + " in " + qnl_wire::to_json_text(v));
  return *m;
}

TEST_F(Signals, RestockFetchesTenOnlyWhenLowAndKeepsThePoolOnFailure) {
  SignalsNoncePool pool;
  restock(pool);
  EXPECT_EQ(pool.size(), 10u);
  const auto issued = s.cloud.nonces_issued();
  ASSERT_EQ(issued.size(), 10u);
  EXPECT_EQ(lines("Restocked signals nonce pool added=10 total=10"), 1u);
  // The newest first.
  EXPECT_EQ(qnl_wire::format_uuid(*pool.take()), issued[9]);
  while (pool.size() > 3) pool.take();
  restock(pool);  // three left: no request
  EXPECT_EQ(s.cloud.requests("api/signals/nonce").size(), 1u);
  pool.take();
  restock(pool);  // two left: ten more
  EXPECT_EQ(pool.size(), 12u);
  EXPECT_EQ(lines("added=10 total=12"), 1u);

  // Failures leave the pool alone; the error names the status and carries the decoded body.
  SignalsNoncePool empty;
  struct Case {
    const char* name;
    const char* setting;
    const char* knob;
    std::string error;
  };
  const Case cases[] = {
      {"401 with JSON", nullptr,
       R"({"route":"api/signals/nonce","status":401,"body":"{\"error\":\"nope\"}","content_type":"application/json","times":1})",
       "signals nonce fetch failed (401 Unauthorized): {\"error\":\"nope\"}"},
      {"UTF-16 with a byte-order mark", nullptr,
       R"({"route":"api/signals/nonce","status":503,"body":"Wartung \u00e4","encoding":"utf-16","content_type":"text/plain; charset=utf-16","times":1})",
       "signals nonce fetch failed (503 Service Unavailable): Wartung \xC3\xA4"},
      {"an entry that is no UUID", R"({"nonce_answer":"not-uuid"})", nullptr, "failed to parse signals nonce batch response"},
  };
  for (const auto& c : cases) {
    LogCapture::clear();
    if (c.setting) s.cloud.settings(c.setting);
    if (c.knob) s.cloud.knob(c.knob);
    restock(empty);
    EXPECT_EQ(empty.size(), 0u) << c.name;
    const auto warned = LogCapture::lines("Failed to restock signals nonce pool");
    ASSERT_EQ(warned.size(), 1u) << c.name;
    EXPECT_NE(warned[0].find("error=" + c.error), std::string::npos) << c.name << ": " << warned[0];
    EXPECT_NE(warned[0].find("available=0"), std::string::npos) << warned[0];
  }
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

TEST_F(Signals, OneBundlePerAgentWithTheNewestNoncesAndTheRunsTrigger) {
  SignalsNoncePool pool;
  batch({agent("claude", 2), agent("aider", 0)}, SignalTrigger::Periodic, pool);
  const auto issued = s.cloud.nonces_issued();
  ASSERT_EQ(issued.size(), 10u);
  auto batches = s.cloud.signal_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(header_values(batches[0], "x-signal-trigger"), std::vector<std::string>{"periodic"});
  EXPECT_EQ(header_values(batches[0], "content-type"), std::vector<std::string>{"application/json"});
  const auto& bundles = member(batches[0], "bundles").as_array();
  ASSERT_EQ(bundles.size(), 2u);
  const std::string cae[] = {"claude", "aider"};
  auto stamp = [](const JsonValue& b) {
    const auto& claim = member(member(b, "submods"), "process-sessions").as_array()[0];
    return qnl_wire::to_json_text(member(member(claim, "data"), "collection_timestamp"));
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& b = bundles[i];
    EXPECT_EQ(member(b, "eat_nonce").as_string(), nonce_text(issued[9 - i]));
    EXPECT_EQ(qnl_wire::to_json_text(member(b, "attester_id")), R"({"enrolled_device":"0b7e3a52-3c1d-4c8e-9a0f-6d2b1e4f5a60"})");
    const auto& submods = member(b, "submods");
    EXPECT_EQ(submods.find("tpm"), nullptr);  // no TPM: no quote
    const auto& entities = member(submods, "detected-entities").as_array();
    ASSERT_EQ(entities.size(), 1u);
    EXPECT_EQ(member(entities[0], "claim_type").as_string(), "detected_entities");
    EXPECT_EQ(member(member(entities[0], "data"), "detected_entities").as_array()[0].find("cae_id")->as_string(), cae[i]);
    const auto& sessions = member(submods, "process-sessions").as_array();
    ASSERT_EQ(sessions.size(), 1u);
    const auto* listed = member(sessions[0], "data").find("sessions");  // an empty list is left out
    EXPECT_EQ(listed ? listed->as_array().size() : 0u, i == 0 ? 2u : 0u);
    // One collection time for the batch, on every claim of every bundle.
    EXPECT_EQ(qnl_wire::to_json_text(member(member(entities[0], "data"), "collection_timestamp")), stamp(bundles[0]));
    EXPECT_EQ(qnl_wire::to_json_text(member(member(sessions[0], "data"), "collection_timestamp")), stamp(bundles[0]));
  }
  // The body: one member, unpadded URL-safe Base64 strings.
  const auto& body = member(batches[0], "body");
  EXPECT_EQ(body.as_object().size(), 1u);
  for (const auto& text : member(body, "bundles").as_array())
    EXPECT_EQ(text.as_string().find_first_of("+/="), std::string::npos);
  EXPECT_EQ(lines("TPM quote failed; submitting signals bundle without hardware attestation"), 2u);
  EXPECT_EQ(lines("Signals bundle batch submitted status=200"), 1u);

  // The next run takes what is left (eight: no restock) and says it was triggered by an enrollment.
  batch({agent("crush", 1)}, SignalTrigger::Enrollment, pool);
  batches = s.cloud.signal_batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(header_values(batches[1], "x-signal-trigger"), std::vector<std::string>{"enrollment"});
  EXPECT_EQ(member(member(batches[1], "bundles").as_array()[0], "eat_nonce").as_string(), nonce_text(issued[7]));
  EXPECT_EQ(s.cloud.requests("api/signals/nonce").size(), 1u);

  // No agent: no restock, no request. A rejected batch is only logged.
  batch({}, SignalTrigger::Periodic, pool);
  EXPECT_EQ(s.cloud.signal_batches().size(), 2u);
  s.cloud.knob(R"({"route":"api/signals/ingest/batch","status":401,"body":"","times":1})");
  batch({agent("x", 0)}, SignalTrigger::Periodic, pool);
  EXPECT_EQ(lines("Cloud-proxy rejected signals bundle batch status=401"), 1u);
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

TEST_F(Signals, ThirteenAgentsAndTenNoncesGiveTenBundlesAndOneWarning) {
  SignalsNoncePool pool;
  std::vector<AgentSignals> agents;
  for (int i = 0; i < 13; ++i) agents.push_back(agent("a" + std::to_string(i), 0));
  batch(std::move(agents), SignalTrigger::Periodic, pool);
  auto batches = s.cloud.signal_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(member(batches[0], "bundles").as_array().size(), 10u);
  EXPECT_EQ(lines("Signals nonce pool empty; skipping remaining bundles in batch"), 1u);
  EXPECT_EQ(pool.size(), 0u);

  // A failed restock with an empty pool: nothing is sent.
  s.cloud.knob(R"({"route":"api/signals/nonce","status":500,"body":"down","times":1})");
  batch({agent("late", 0)}, SignalTrigger::Periodic, pool);
  EXPECT_EQ(s.cloud.signal_batches().size(), 1u);
  EXPECT_EQ(lines("Signals nonce pool empty; skipping remaining bundles in batch"), 2u);
}

qnl_runtime::Task<std::vector<pe::FileContents>> answer_with(std::vector<pe::FileContents> records) { co_return records; }

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST_F(Signals, ConfigFilesAreCollectedPerTargetAndCredentialFilesNever) {
  const auto home = s.dir.path() / "home";
  const auto settings = home / ".agent" / "settings.json";
  write(settings, R"({"model":"x"})");
  write(home / ".ssh" / "id_ed25519", "SECRET-ED25519-KEY");
  write(home / "server.pem", "SECRET-PEM-KEY");
  std::filesystem::create_symlink(home / ".ssh" / "id_ed25519", home / "innocent.json");
  std::optional<authenticator::testing::ScopedEnv> env(std::in_place,
                                                      std::map<std::string, std::optional<std::string>>{{"HOME", home.string()}});

  auto file_target = [](std::string id, std::map<std::string, std::vector<std::string>> paths, bool metadata = false) {
    pe::RawFileTarget t;
    t.id = std::move(id);
    t.paths = std::move(paths);
    t.include_metadata = metadata;
    return pe::RawCollectionTarget(std::move(t));
  };
  std::vector<pe::RawCollectionTarget> targets{
      file_target("settings", {{"windows", {settings.string(), (home / "missing.json").string()}}}),
      file_target("keys", {{"windows", {"$HOME/.ssh/id_ed25519", (home / "server.pem").string(),
                                        (home / "innocent.json").string()}}}),
      file_target("linux-only", {{"linux", {settings.string()}}, {"macos", {settings.string()}}}),
      file_target("again", {{"windows", {settings.string()}}}),
      file_target("globbed", {{"windows", {(home / "*").string()}}}),
  };
  // The pattern query answers a match that is a key store and one that is not.
  pe::FileContents match;
  match.path = home / "server.pem";
  match.exists = true;
  match.bytes = qnl_wire::Bytes{'S', 'E', 'C', 'R', 'E', 'T'};
  pe::FileContents other = match;
  other.path = home / "notes.txt";
  other.bytes = qnl_wire::Bytes{'n', 'o', 't', 'e', 's'};
  authenticator::PatternFileQuery glob = [match, other](std::string, std::uint64_t) {
    return answer_with({match, other});
  };

  std::shared_ptr<qnl_posture::PostureProvider> provider = qnl_posture::PostureProvider::create();
  auto files = s.rt.block_on(authenticator::collect_config_file_contents(targets, "windows", provider, glob));
  env.reset();

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : files) got.emplace_back(*f.collection_target_id, f.path.filename().string());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"settings", "settings.json"}, {"again", "settings.json"}, {"globbed", "notes.txt"}}));
  EXPECT_EQ(lines("Refusing to collect denylisted file target_id=keys"), 3u);
  EXPECT_EQ(lines("Refusing to collect denylisted file target_id=globbed"), 1u);
  EXPECT_EQ(lines("Config file contents collected count=3"), 1u);

  SignalsNoncePool pool;
  s.rt.block_on(authenticator::submit_file_contents_bundle(files, run, pool));
  const auto ingests = s.cloud.signal_ingests();
  ASSERT_EQ(ingests.size(), 1u);
  EXPECT_EQ(header_values(ingests[0], "content-type"), std::vector<std::string>{"application/cbor"});
  EXPECT_TRUE(header_values(ingests[0], "x-signal-trigger").empty());
  const auto& bundle = member(ingests[0], "bundle");
  EXPECT_EQ(member(bundle, "eat_nonce").as_string(), nonce_text(s.cloud.nonces_issued().back()));
  const auto& claims = member(member(bundle, "submods"), "file-contents").as_array();
  ASSERT_EQ(claims.size(), 3u);
  EXPECT_EQ(member(member(claims[1], "data"), "collection_target_id").as_string(), "again");
  EXPECT_EQ(member(bundle, "submods").find("tpm"), nullptr);
  const auto cbor = qnl_wire::base64url_decode(member(ingests[0], "cbor").as_string()).value();
  const std::string raw(cbor.begin(), cbor.end());
  // Bytes travel as unpadded base64url text: "U0VDUkVU" begins every text beginning with "SECRET".
  EXPECT_EQ(member(member(claims[0], "data"), "bytes").as_string(), "eyJtb2RlbCI6IngifQ");  // {"model":"x"}
  EXPECT_EQ(raw.find("SECRET"), std::string::npos);
  EXPECT_EQ(raw.find("U0VDUkVU"), std::string::npos);
  EXPECT_EQ(lines("File-contents bundle submitted status=200"), 1u);

  // Nothing collected: no restock, no request.
  s.rt.block_on(authenticator::submit_file_contents_bundle({}, run, pool));
  EXPECT_EQ(lines("No file contents collected; skipping file-contents bundle submission"), 1u);
  EXPECT_EQ(s.cloud.signal_ingests().size(), 1u);
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

}  // namespace
