// The pack-refresh monitor against the stand-in cloud proxy with a test clock: what each request
// carries (the entity tag of the last applied set, or none), what each answer does to the store,
// the tag and the published policy, and how triggers end a wait.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "authenticator/pack_refresh/monitor.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_pack_store/pack_store.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime_testing/eventually.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qv_ai_core/exec_policy.hpp"
#include "manual_clock.hpp"
#include "support.hpp"

namespace {

using namespace authenticator;
using namespace std::chrono_literals;
using authenticator_testing::header_values;
using qnl_runtime::Task;
using qnl_runtime_testing::eventually;

constexpr const char* kRoute = "api/packs/current";

std::string pack_json(const std::string& id, const std::string& kind, const std::string& source) {
  qnl_wire::JsonValue rules = qnl_wire::JsonValue::array();
  qnl_wire::JsonValue rule = qnl_wire::JsonValue::object();
  rule.insert("id", id + "-rules");
  rule.insert("kind", kind);
  rule.insert("source", source);
  rules.push_back(std::move(rule));
  qnl_wire::JsonValue manifest = qnl_wire::JsonValue::object();
  manifest.insert("id", "6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f");
  manifest.insert("title", "Pack " + id);
  manifest.insert("schema_version", "1");
  manifest.insert("version", "1");
  qnl_wire::JsonValue pack = qnl_wire::JsonValue::object();
  pack.insert("pack_id", id);
  pack.insert("source_tag", "cloud");
  pack.insert("manifest", std::move(manifest));
  pack.insert("rule_sets", std::move(rules));
  pack.insert("entity_definitions", qnl_wire::JsonValue::array());
  return qnl_wire::to_json_text(pack);
}
std::string path_pack(const std::string& id) {
  return pack_json(id, "path_patterns",
                   "[[path_pattern_rules]]\nid = \"" + id + "\"\nseverity = \"high\"\ncondition = { PathIn = [\"**/" + id +
                       "-bin\"] }\n");
}
std::string bad_yara_pack(const std::string& id) { return pack_json(id, "yara", "rule broken { condition: "); }
std::string packs_body(const std::string& etag, const std::vector<std::string>& packs) {
  std::string out = "{\"etag\":\"" + etag + "\",\"packs\":[";
  for (std::size_t i = 0; i < packs.size(); ++i) out += (i ? "," : "") + packs[i];
  return out + "]}";
}

class RefreshMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_utils::LogCapture::install("authenticator=debug,qv_ai_core=info");
    proxy_utils::LogCapture::clear();
    credential = s.seed();
    auto opened = s.rt.block_on(qnl_pack_store::open_pack_store(packs_dir.path() / "packs.db"));
    ASSERT_TRUE(opened) << opened.error().report();
    auto channel = qnl_runtime::watch(SharedExecPolicy{});
    auto cloud = validate_cloud_proxy_url(qnl_net::Url::parse(s.cloud.base_url()).value());
    ASSERT_TRUE(cloud) << cloud.error().message();
    inputs = std::make_shared<PackRefreshInputs>(PackRefreshInputs{
        std::make_shared<const CloudProxyClient>(std::move(*cloud)), *opened,
        std::make_shared<qv_ai_core::GuardedSessionManager>(s.manager), s.db, s.cloud.base_url(),
        std::move(channel.first), std::make_shared<qnl_runtime::WakeSignal>()});
    receiver.emplace(std::move(channel.second));
  }
  void TearDown() override {
    clock.close();
    if (done.valid()) done.wait();
  }

  // Answers of the stand-in for the next requests of the route, until changed.
  void answer(int status, const std::string& body = "", const std::string& content_type = "application/json") {
    s.cloud.knob(R"({"route":"api/packs/current","status":)" + std::to_string(status) + R"(,"body":)" +
                 qnl_wire::to_json_text(qnl_wire::JsonValue(body)) + R"(,"content_type":")" + content_type + "\"}");
  }
  void start() {
    done = std::async(std::launch::async, [this] {
      s.rt.block_on(run_pack_refresh_monitor(inputs, 300s, PackRefreshClock{clock.sleeper()}));
    });
  }
  std::size_t requests() { return s.cloud.requests(kRoute).size(); }
  // Lets the monitor run its next cycle and waits until it sleeps again after `n` requests.
  void next_cycle(std::size_t n) {
    clock.elapse();
    ASSERT_TRUE(eventually([&] { return requests() == n && clock.sleeping() == 1; })) << requests();
  }
  std::vector<std::string> if_none_match(std::size_t i) { return header_values(s.cloud.requests(kRoute).at(i), "if-none-match"); }
  std::string packs_index() {
    auto index = s.rt.block_on(inputs->pack_store->read_pack_index());
    EXPECT_TRUE(index);
    std::string out;
    for (const auto& id : *index) out += (out.empty() ? "" : ",") + id;
    return out;
  }
  std::size_t logged(const std::string& text) { return proxy_utils::LogCapture::lines(text).size(); }

  authenticator::testing::CloudSession s;
  authenticator_testing::SeededCredential credential;
  qnl_platform_testing::TempDir packs_dir{"pack-refresh"};
  authenticator::testing::ManualClock clock;
  std::shared_ptr<PackRefreshInputs> inputs;
  std::optional<ExecPolicyReceiver> receiver;
  std::future<void> done;
};

// First fetch at once and unconditional; the tag of an applied set on the next request; a 304
// keeps it; a 401 re-authenticates once and drops it.
TEST_F(RefreshMonitor, TagFollowsAppliedSetsAndIsDroppedAfter401) {
  answer(200, packs_body("e1", {path_pack("a"), path_pack("b")}));
  start();
  ASSERT_TRUE(eventually([&] { return requests() == 1 && clock.sleeping() == 1; }));
  EXPECT_TRUE(if_none_match(0).empty());
  EXPECT_EQ(packs_index(), "a,b");
  EXPECT_EQ(logged("INFO authenticator::pack_refresh: New packs received from backend pack_count=2 etag=e1"), 1u);
  SharedExecPolicy first = receiver->borrow();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s.rt.block_on(first->evaluate_exec(packs_dir.path() / "a-bin", {})).decision,
            qnl_posture_evidence::RecordedExecDecision::AllowAndEmit);
  EXPECT_EQ(clock.asked(), std::vector<std::chrono::seconds>{300s});

  answer(304);
  next_cycle(2);
  EXPECT_EQ(if_none_match(1), std::vector<std::string>{"e1"});
  EXPECT_EQ(logged("DEBUG authenticator::pack_refresh: Packs unchanged (304); nothing to do etag=Some(\"e1\")"), 1u);
  EXPECT_EQ(receiver->borrow(), first);

  const std::size_t challenges = s.cloud.requests("api/auth2/challenge").size();
  answer(401, "{}");
  next_cycle(3);
  EXPECT_EQ(if_none_match(2), std::vector<std::string>{"e1"});
  EXPECT_EQ(logged("WARN authenticator::pack_refresh: Pack refresh got 401; invalidating session"), 1u);
  EXPECT_EQ(s.cloud.requests("api/auth2/challenge").size(), challenges + 1);

  answer(304);
  next_cycle(4);
  EXPECT_TRUE(if_none_match(3).empty());
  EXPECT_EQ(logged("etag=None"), 1u);
  EXPECT_EQ(packs_index(), "a,b");
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

// Failures keep the tag and the store: a status outside 2xx, a body that does not decode, an
// empty set, a set that does not apply.
TEST_F(RefreshMonitor, FailuresKeepTagStoreAndPolicy) {
  answer(200, packs_body("e1", {path_pack("a")}));
  start();
  ASSERT_TRUE(eventually([&] { return requests() == 1 && clock.sleeping() == 1; }));
  SharedExecPolicy policy = receiver->borrow();
  ASSERT_NE(policy, nullptr);

  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"500", 500, "oops",
       "WARN authenticator::pack_refresh: Pack refresh request failed error=packs/current fetch failed: 500 Internal "
       "Server Error"},
      {"404", 404, "", "error=packs/current fetch failed: 404 Not Found"},
      {"unknown status", 599, "", "error=packs/current fetch failed: 599 <unknown status code>"},
      {"204 without body", 204, "", "Pack refresh request failed error=error decoding response body"},
      {"a body that is not the record", 200, R"({"packs":[]})",
       "Pack refresh request failed error=error decoding response body"},
      {"trailing text", 200, R"({"etag":"e9","packs":[]} x)", "Pack refresh request failed error=error decoding"},
      {"an empty set", 200, packs_body("e2", {}),
       "DEBUG authenticator::pack_refresh: Backend has no active packs yet; nothing to store"},
      {"a set that does not compile", 200, packs_body("e3", {path_pack("c"), bad_yara_pack("d")}),
       "WARN authenticator::pack_refresh: Failed to apply packs update error=compiling delivered pack 'd'"},
  };
  std::size_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    proxy_utils::LogCapture::clear();
    answer(c.status, c.body);
    next_cycle(++n);
    EXPECT_EQ(logged(c.logged), 1u) << ::testing::PrintToString(proxy_utils::LogCapture::lines("pack_refresh"));
    EXPECT_EQ(packs_index(), "a");
    EXPECT_EQ(receiver->borrow(), policy);
    // The next request still carries the tag of the set in force.
    answer(304);
    next_cycle(++n);
    EXPECT_EQ(if_none_match(n - 1), std::vector<std::string>{"e1"});
  }
}

// A set whose second pack has a YARA compile error: the ERROR names the pack and the cause.
TEST_F(RefreshMonitor, BadYaraPackIsNamed) {
  answer(200, packs_body("e1", {path_pack("a")}));
  start();
  ASSERT_TRUE(eventually([&] { return requests() == 1 && clock.sleeping() == 1; }));
  answer(200, packs_body("e2", {path_pack("b"), bad_yara_pack("c")}));
  next_cycle(2);
  auto errors = proxy_utils::LogCapture::lines("ERROR authenticator::pack_refresh: Delivered pack rejected");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("pack_id=c"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("YARA compile error"), std::string::npos) << errors[0];
  EXPECT_EQ(packs_index(), "a");
  answer(304);
  next_cycle(3);
  EXPECT_EQ(if_none_match(2), std::vector<std::string>{"e1"});
}

// A trigger ends the wait at once and drops the tag; several triggers during one cycle give one
// extra cycle.
TEST_F(RefreshMonitor, TriggersEndTheWaitAndDropTheTag) {
  answer(200, packs_body("e1", {path_pack("a")}));
  start();
  ASSERT_TRUE(eventually([&] { return requests() == 1 && clock.sleeping() == 1; }));

  answer(304);
  inputs->pack_refresh_trigger->wake();
  ASSERT_TRUE(eventually([&] { return requests() == 2 && clock.sleeping() == 1; }));
  EXPECT_TRUE(if_none_match(1).empty());
  EXPECT_EQ(logged("INFO authenticator::pack_refresh: Pack refresh trigger received; fetching packs immediately"), 1u);

  // Three wakes while a request is held at the stand-in: one more cycle, then the usual wait.
  s.cloud.knob(R"({"route":"api/packs/current","status":304,"gate":"held"})");
  clock.elapse();
  ASSERT_TRUE(eventually([&] { return clock.sleeping() == 0; }));
  for (int i = 0; i < 3; ++i) inputs->pack_refresh_trigger->wake();
  s.cloud.open_gate("held");
  ASSERT_TRUE(eventually([&] { return requests() == 4 && clock.sleeping() == 1; })) << requests();
  EXPECT_FALSE(inputs->pack_refresh_trigger->pending());
  EXPECT_EQ(logged("Pack refresh trigger received"), 2u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(requests(), 4u);
}

// Without an active credential nothing is sent.
TEST_F(RefreshMonitor, NoCredentialNoRequest) {
  inputs->cloud_proxy_base_url = "http://elsewhere.example/";
  start();
  const std::string skipped = "DEBUG authenticator::pack_refresh: No active credential; skipping pack refresh";
  ASSERT_TRUE(eventually([&] { return clock.sleeping() == 1 && logged(skipped) == 1; }));
  clock.elapse();
  ASSERT_TRUE(eventually([&] { return clock.sleeping() == 1 && logged(skipped) == 2; }));
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(s.cloud.requests("api/auth2/challenge").size(), 0u);
}

TEST(RefreshInterval, ZeroIsOneSecondAndHugeIsCut) {
  proxy_utils::LogCapture::install("authenticator=debug");
  proxy_utils::LogCapture::clear();
  EXPECT_EQ(effective_refresh_interval(IntervalSeconds{60}), 60s);
  EXPECT_EQ(effective_refresh_interval(IntervalSeconds{300}), 300s);
  EXPECT_EQ(proxy_utils::LogCapture::lines("WARN").size(), 0u);
  EXPECT_EQ(effective_refresh_interval(IntervalSeconds{0}), 1s);
  EXPECT_EQ(proxy_utils::LogCapture::lines("WARN authenticator::pack_refresh: Pack refresh interval of 0 s").size(), 1u);
  EXPECT_EQ(effective_refresh_interval(IntervalSeconds{~std::uint64_t{0}}), std::chrono::hours(24 * 365 * 100));
}

}  // namespace
