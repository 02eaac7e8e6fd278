// A delivered pack set applied to a pack store in a temporary folder: what the rows hold after
// it (read back with the sqlite3 command), what is published to the policy's holders, and what a
// set with one bad pack leaves behind (nothing new: the rows, the policy and the outcome).

#include <gtest/gtest.h>

#include "authenticator/pack_refresh/apply.hpp"
#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qv_ai_core/exec_policy.hpp"

namespace {

using namespace authenticator;
namespace fs = std::filesystem;
using qnl_posture_evidence::RecordedExecDecision;

constexpr const char* kUuid = "6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f";

// A path-pattern rule set reporting files named `name`.
RuleSetDto path_rules(const std::string& name) {
  return RuleSetDto{name, "path_patterns",
                    "[[path_pattern_rules]]\nid = \"" + name + "\"\nseverity = \"high\"\ncondition = { PathIn = [\"**/" +
                        name + "\"] }\n"};
}

DeliveredPack delivered(const std::string& id, std::vector<RuleSetDto> rules, const std::string& version = "1") {
  DeliveredPack p;
  p.pack_id = id;
  p.source_tag = "cloud";
  p.manifest = ManifestHeaderDto{*qnl_wire::parse_uuid(kUuid), "Pack " + id, "1", version};
  p.rule_sets = std::move(rules);
  return p;
}

CurrentPacksResponse answer(std::vector<DeliveredPack> packs) { return CurrentPacksResponse{"e1", std::move(packs)}; }

class PackUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_utils::LogCapture::install("authenticator=debug,qnl_pack_loader=info");
    proxy_utils::LogCapture::clear();
    auto opened = rt.block_on(qnl_pack_store::open_pack_store(db));
    ASSERT_TRUE(opened) << opened.error().report();
    store = *opened;
  }

  qnl_error::Result<void> apply(std::vector<DeliveredPack> packs) {
    return rt.block_on(apply_pack_update(store, publisher, answer(std::move(packs))));
  }
  // Every row of the store, as the sqlite3 command reads them.
  std::string rows() {
    return authenticator_testing::run_command("sqlite3 '" + db.string() + "' \"select k, ver from kv order by k\"");
  }
  std::string keys() {
    return authenticator_testing::run_command("sqlite3 '" + db.string() + "' \"select k from kv order by k\"");
  }
  std::string index() {
    return authenticator_testing::run_command("sqlite3 '" + db.string() + "' \"select v from kv where k='pack:index'\"");
  }
  RecordedExecDecision decision_for(const SharedExecPolicy& policy, const std::string& name) {
    return rt.block_on(policy->evaluate_exec(dir.path() / name, {})).decision;
  }
  std::size_t logged(const std::string& text) { return proxy_utils::LogCapture::lines(text).size(); }

  qnl_platform_testing::TempDir dir{"pack-update"};
  fs::path db = dir.path() / "packs.db";
  qnl_runtime::Runtime rt{2};
  std::shared_ptr<PackStore> store;
  std::pair<ExecPolicyPublisher, ExecPolicyReceiver> channel = qnl_runtime::watch(SharedExecPolicy{});
  ExecPolicyPublisher& publisher = channel.first;
  ExecPolicyReceiver& receiver = channel.second;
};

TEST_F(PackUpdate, NewSetIsStoredInDeliveryOrderAndItsPolicyPublished) {
  ASSERT_TRUE(apply({delivered("b", {path_rules("b-bin")}), delivered("a", {path_rules("a-bin")})}));
  EXPECT_EQ(index(), "[\"b\",\"a\"]\n");
  EXPECT_EQ(rows(), "pack:a:bundle|1\npack:a:meta|1\npack:b:bundle|1\npack:b:meta|1\npack:index|1\n");
  EXPECT_EQ(logged("INFO authenticator::pack_refresh: Exec-signals policy reloaded from updated packs"), 1u);

  SharedExecPolicy policy = receiver.borrow();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(decision_for(policy, "a-bin"), RecordedExecDecision::AllowAndEmit);
  EXPECT_EQ(decision_for(policy, "b-bin"), RecordedExecDecision::AllowAndEmit);
  EXPECT_EQ(decision_for(policy, "c-bin"), RecordedExecDecision::Allow);

  // The stored bundle is the manifest the store reads back.
  auto pack = rt.block_on(store->load_pack("a"));
  ASSERT_TRUE(pack) << pack.error().report();
  EXPECT_EQ(pack->manifest.manifest.title, "Pack a");
}

// A later set: delivered packs replaced, a pack no longer delivered removed, a repeated id stored
// once in the index.
TEST_F(PackUpdate, LaterSetReplacesAndRemoves) {
  ASSERT_TRUE(apply({delivered("a", {path_rules("a-bin")}), delivered("b", {path_rules("b-bin")})}));
  proxy_utils::LogCapture::clear();
  ASSERT_TRUE(apply({delivered("c", {path_rules("c-bin")}), delivered("a", {path_rules("a2-bin")}, "2"),
                     delivered("c", {path_rules("c2-bin")})}));
  EXPECT_EQ(index(), "[\"a\",\"c\"]\n");
  EXPECT_EQ(keys(), "pack:a:bundle\npack:a:meta\npack:c:bundle\npack:c:meta\npack:index\n");
  EXPECT_EQ(logged("INFO authenticator::pack_refresh: Removing pack no longer delivered by backend pack_id=b"), 1u);
  EXPECT_EQ(logged("Removing pack"), 1u);

  SharedExecPolicy policy = receiver.borrow();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(decision_for(policy, "a2-bin"), RecordedExecDecision::AllowAndEmit);
  EXPECT_EQ(decision_for(policy, "c2-bin"), RecordedExecDecision::AllowAndEmit);  // the second "c" won
  EXPECT_EQ(decision_for(policy, "c-bin"), RecordedExecDecision::Allow);
  EXPECT_EQ(decision_for(policy, "a-bin"), RecordedExecDecision::Allow);
  EXPECT_EQ(decision_for(policy, "b-bin"), RecordedExecDecision::Allow);
  auto meta = rt.block_on(store->read_pack_meta("a"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->version, "2");
}

// One pack that does not compile or convert rejects the set: the rows stay as they were, the
// published policy stays (and still matches), and the failure names the pack and its cause.
TEST_F(PackUpdate, BadPackRejectsTheWholeSet) {
  ASSERT_TRUE(apply({delivered("a", {path_rules("a-bin")}), delivered("b", {path_rules("b-bin")})}));
  const std::string before = rows();
  SharedExecPolicy previous = receiver.borrow();
  ASSERT_NE(previous, nullptr);

  struct Row {
    const char* what;
    DeliveredPack bad;
    std::string error;  // the outermost message
    std::string cause;  // somewhere in the chain
  };
  const std::vector<Row> cases = {
      {"YARA compile error", delivered("y", {RuleSetDto{"broken", "yara", "rule broken { condition: "}}),
       "compiling delivered pack 'y'", "YARA compile error"},
      {"unknown kind", delivered("k", {RuleSetDto{"odd", "Yara", "rule x { condition: true }"}}),
       "converting delivered pack 'k'", "unknown rule kind 'Yara' in rule set 'odd'"},
      {"path-pattern document", delivered("p", {RuleSetDto{"pp", "path_patterns", "[[path_pattern_rules]]\nid = 3\n"}}),
       "compiling delivered pack 'p'", "pp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    proxy_utils::LogCapture::clear();
    auto r = apply({delivered("c", {path_rules("c-bin")}), c.bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_NE(r.error().alternate().find(c.cause), std::string::npos) << r.error().alternate();
    EXPECT_EQ(rows(), before);
    auto errors = proxy_utils::LogCapture::lines(
        "ERROR authenticator::pack_refresh: Delivered pack rejected; keeping the stored packs and the current policy "
        "pack_id=" + c.bad.pack_id);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.cause), std::string::npos) << errors[0];
    EXPECT_EQ(logged("Removing pack"), 0u);
    EXPECT_EQ(logged("Pack stored"), 0u);
    EXPECT_EQ(logged("reloaded"), 0u);
    EXPECT_EQ(receiver.borrow(), previous);
    EXPECT_EQ(decision_for(receiver.borrow(), "a-bin"), RecordedExecDecision::AllowAndEmit);
  }
}

// A pack whose metadata row cannot be read is not listed, so the cleanup leaves it.
TEST_F(PackUpdate, UnreadableMetadataKeepsThePack) {
  ASSERT_TRUE(apply({delivered("a", {path_rules("a-bin")}), delivered("b", {path_rules("b-bin")})}));
  authenticator_testing::run_command("sqlite3 '" + db.string() + "' \"update kv set v = cast('{' as blob) where k='pack:b:meta'\"");
  proxy_utils::LogCapture::clear();
  ASSERT_TRUE(apply({delivered("c", {path_rules("c-bin")})}));
  EXPECT_EQ(index(), "[\"b\",\"c\"]\n");
  EXPECT_EQ(logged("WARN qnl_pack_loader::sqlite: Failed to read pack metadata pack_id=b"), 1u);
  EXPECT_EQ(logged("Removing pack no longer delivered by backend pack_id=a"), 1u);
  EXPECT_EQ(logged("pack_id=b"), 2u);  // the listing's and the load's warnings, no removal
}

// No receiver: the update still succeeds and nothing is kept on the channel.
TEST_F(PackUpdate, NoReceiverIsNoFailure) {
  ExecPolicyPublisher alone = qnl_runtime::watch(SharedExecPolicy{}).first;
  auto r = rt.block_on(apply_pack_update(store, alone, answer({delivered("a", {path_rules("a-bin")})})));
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(alone.borrow(), nullptr);
  EXPECT_EQ(index(), "[\"a\"]\n");
}

}  // namespace
