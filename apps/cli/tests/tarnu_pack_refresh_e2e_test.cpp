// The local service's pack refresh, run as a program against the stand-in cloud proxy: a pack set
// stored and its policy rebuilt, the next request conditional on the set's tag, a set with a
// broken rule left out whole, and a service killed at random moments while it swaps two sets.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <random>
#include <thread>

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
using authenticator_testing::header_values;
using qnl_runtime_testing::eventually;

constexpr const char* kRoute = "api/packs/current";

// A delivered pack with one rule set of `kind`.
std::string pack(const std::string& id, const std::string& kind, const std::string& source) {
  return R"({"pack_id":")" + id + R"(","source_tag":"cloud","manifest":{"id":"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f",)"
         R"("title":"Pack )" + id + R"(","schema_version":"1","version":"1"},"rule_sets":[{"id":")" + id +
         R"(-rules","kind":")" + kind + R"(","source":)" + qnl_wire::to_json_text(qnl_wire::JsonValue(source)) +
         R"(}],"entity_definitions":[]})";
}
std::string path_pack(const std::string& id) {
  return pack(id, "path_patterns",
              "[[path_pattern_rules]]\nid = \"" + id + "\"\nseverity = \"high\"\ncondition = { PathIn = [\"**/" + id + "\"] }\n");
}
std::string packs_body(const std::string& etag, const std::vector<std::string>& packs) {
  std::string out = R"({"etag":")" + etag + R"(","packs":[)";
  for (std::size_t i = 0; i < packs.size(); ++i) out += (i ? "," : "") + packs[i];
  return out + "]}";
}
// The stand-in's answer to the next requests of the route.
void answer(authenticator_testing::CloudProxyPeer& cloud, int status, const std::string& body = "") {
  qnl_wire::JsonValue knob = qnl_wire::JsonValue::object();
  knob.insert("route", kRoute);
  knob.insert("status", static_cast<std::uint64_t>(status));
  knob.insert("body", body);
  knob.insert("content_type", "application/json");
  cloud.knob(qnl_wire::to_json_text(knob));
}

std::string sql(const Machine& m, const std::string& query) {
  return authenticator_testing::run_command("sqlite3 '" + (m.state() / "packs.db").string() + "' \"" + query + "\"");
}
std::size_t count_logged(const Machine& m, std::string_view message) {
  std::size_t n = 0;
  for (const auto& said : messages(log_lines(m.log_dir()))) n += said == message;
  return n;
}
const qnl_wire::JsonValue* last_logged(const std::vector<qnl_wire::JsonValue>& lines, std::string_view message) {
  const qnl_wire::JsonValue* found = nullptr;
  for (const auto& l : lines) {
    if (text_of(l, "message") == message) found = &l;
  }
  return found;
}

TEST(PackRefresh, SetIsStoredThenAskedForByItsTagAndABrokenSetChangesNothing) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  seed(m, cloud);
  cloud.packs(R"({"sets":[)" + packs_body("e1", {path_pack("a"), path_pack("b")}) + "]}");
  Service service(m, cloud.base_url(), pt::free_port(), {"PACK_REFRESH_INTERVAL_SECS=1", "TARNU_LOG=debug"});
  ASSERT_TRUE(service.wait_healthy()) << service.output();

  ASSERT_TRUE(eventually([&] { return count_logged(m, "Exec-signals policy reloaded from updated packs") == 1; }));
  EXPECT_EQ(sql(m, "select v from kv where k='pack:index'"), "[\"a\",\"b\"]\n");
  EXPECT_TRUE(header_values(cloud.requests(kRoute).at(0), "if-none-match").empty());

  // The next cycle asks with the set's tag; the stand-in's 304 leaves every row as it was.
  const std::string rows = sql(m, "select k, ver from kv order by k");
  ASSERT_TRUE(eventually([&] { return count_logged(m, "Packs unchanged (304); nothing to do") >= 1; }));
  auto asked = cloud.requests(kRoute);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(header_values(asked[1], "if-none-match"), std::vector<std::string>{"e1"});
  EXPECT_EQ(asked[1].find("status")->as_u64(), 304u);
  EXPECT_EQ(sql(m, "select k, ver from kv order by k"), rows);

  // A set whose second pack does not compile: nothing stored, the old tag asked again.
  cloud.packs(R"({"sets":[)" + packs_body("e2", {path_pack("c"), pack("d", "yara", "rule broken { condition: ")}) + "]}");
  ASSERT_TRUE(eventually([&] { return count_logged(m, "Failed to apply packs update") >= 2; }));
  asked = cloud.requests(kRoute);
  EXPECT_EQ(header_values(asked.back(), "if-none-match"), std::vector<std::string>{"e1"});
  EXPECT_EQ(sql(m, "select k, ver from kv order by k"), rows);

  // A cloud failure is logged with its status.
  answer(cloud, 500, "{}");
  ASSERT_TRUE(eventually([&] { return count_logged(m, "Pack refresh request failed") >= 1; }));
  EXPECT_EQ(service.terminate(), 0);

  const auto lines = log_lines(m.log_dir());
  const auto* rejected = last_logged(lines, "Delivered pack rejected; keeping the stored packs and the current policy");
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(text_of(*rejected, "level"), "ERROR");
  EXPECT_EQ(text_of(*rejected, "pack_id"), "d");
  EXPECT_NE(text_of(*rejected, "error").find("YARA compile error"), std::string::npos) << text_of(*rejected, "error");
  const auto* failed = last_logged(lines, "Pack refresh request failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(text_of(*failed, "error"), "packs/current fetch failed: 500 Internal Server Error");
  EXPECT_EQ(count_logged(m, "Exec-signals policy reloaded from updated packs"), 1u);
  EXPECT_EQ(cloud.failed_checks(), 0u);
}

// The rows a store holding exactly the packs `ids` has.
std::string rows_of(const std::vector<std::string>& ids) {
  std::vector<std::string> keys{"pack:index"};
  for (const auto& id : ids) {
    keys.push_back("pack:" + id + ":bundle");
    keys.push_back("pack:" + id + ":meta");
  }
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const auto& k : keys) out += k + "\n";
  return out;
}

TEST(PackRefresh, KilledWhileSwappingSetsLeavesOneWholeSet) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  seed(m, cloud);
  const std::vector<std::string> a{"a1", "a2"};
  const std::vector<std::string> b{"b1", "b2", "b3"};
  const std::string set_a = packs_body("A", {path_pack("a1"), path_pack("a2")});
  const std::string set_b = packs_body("B", {path_pack("b1"), path_pack("b2"), path_pack("b3")});
  // The stand-in serves the sets in turn, and the service is woken again and again.
  cloud.packs(R"({"rotate":true,"sets":[)" + set_a + "," + set_b + "]}");
  std::atomic<bool> stop{false};
  std::atomic<std::uint16_t> port{0};
  std::thread swapper([&] {
    while (!stop) {
      if (auto p = port.load()) http(p, request("POST", "/agent-scan/trigger", p));
      std::this_thread::sleep_for(10ms);
    }
  });

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 600);
  std::size_t sets_a = 0;
  std::size_t sets_b = 0;
  constexpr int kTrials = 12;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    port = 0;
    const std::uint16_t p = pt::free_port();
    Service service(m, cloud.base_url(), p);
    ASSERT_TRUE(service.wait_healthy()) << service.output();
    if (trial == 0) {
      ASSERT_TRUE(eventually([&] { return count_logged(m, "Exec-signals policy reloaded from updated packs") >= 1; }));
    } else {
      // The restarted service found a whole set and built its policy from it.
      ASSERT_TRUE(eventually([&] { return count_logged(m, "Exec-signals policy loaded from pack store") == static_cast<std::size_t>(trial); }));
    }
    port = p;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ::kill(service.pid(), SIGKILL);
    service.wait();

    const std::string index = sql(m, "select v from kv where k='pack:index'");
    const std::string keys = sql(m, "select k from kv order by k");
    if (index == "[\"a1\",\"a2\"]\n") {
      ++sets_a;
      EXPECT_EQ(keys, rows_of(a));
    } else {
      ++sets_b;
      EXPECT_EQ(index, "[\"b1\",\"b2\",\"b3\"]\n");
      EXPECT_EQ(keys, rows_of(b));
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(sets_a + sets_b, static_cast<std::size_t>(kTrials));
  std::cout << "sets found after a kill: A " << sets_a << ", B " << sets_b << "\n";
}

}  // namespace
}  // namespace cli
