#include <gtest/gtest.h>

#include <cstdio>

#include "proxy_utils/log_capture.hpp"
#include "qnl_exec_signals/evaluation.hpp"
#include "qnl_pack_store/pack_store.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qv_ai_core/exec_policy.hpp"
#include "support.hpp"

using namespace qv_ai_core;
namespace xs = qnl_exec_signals;

namespace {

template <class T>
T run(qnl_runtime::Task<T> task) {
  return qnl_runtime_testing::await(std::move(task));
}

std::string sha256sum(const std::string& path) {
  std::string out;
  if (FILE* f = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  return out.substr(0, out.find(' '));
}

// A pack whose path rule matches python3 and whose entity definition is any such path.
const std::string kPythonPack = R"([manifest]
id = "6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f"
title = "Python"
schema_version = "1"
version = "1"

[[rule_sets]]
id = "paths"
kind = "path_patterns"
source = """
[[path_pattern_rules]]
id = "python"
severity = "low"
condition = { PathIn = ["/usr/bin/python3"] }
"""

[[entity_definitions]]
id = "0b0c0d0e-0f10-1112-1314-15161718191a"
title = "Python interpreter"
cae_id_template = "cae:0.1:agent:python"
direct_action = "allow_and_emit"
ancestry_action = "allow"
composition = { type = "any", signals = ["path:python"] }
)";

TEST(ExecPolicy, StoredPackIdentifiesAnExecutable) {
  proxy_utils::LogCapture::install("qv_ai_core=debug,qnl_exec_signals=debug");
  proxy_utils::LogCapture::clear();
  qv_ai_core::testing::TempDir dir;
  auto store = run(qnl_pack_store::open_pack_store(dir.path() / "packs.db"));
  ASSERT_TRUE(store) << store.error().report();
  ASSERT_TRUE(run((*store)->store_pack("python", kPythonPack, "1", "test")));
  auto pack = run((*store)->load_and_compile_packs());
  ASSERT_TRUE(pack) << pack.error().report();
  auto policy = run(ExecPolicy::from_pack_set(std::move(*pack)));
  ASSERT_TRUE(policy) << policy.error().report();

  ExecPolicyOutcome out = run((*policy)->evaluate_exec("/usr/bin/python3", {}));
  EXPECT_EQ(out.path_text, "/usr/bin/python3");
  EXPECT_EQ(out.cae_ids, std::vector<std::string>{"cae:0.1:agent:python"});
  ASSERT_EQ(out.matches.size(), 1u);
  EXPECT_EQ(out.matches[0], (EntityMatch{"cae:0.1:agent:python", "Python interpreter",
                                         "0b0c0d0e-0f10-1112-1314-15161718191a"}));
  EXPECT_EQ(out.layers_ran.bits, xs::ExecLayerSet::kPathPattern | xs::ExecLayerSet::kHash);
  ASSERT_TRUE(out.binary_sha256_hex);
  EXPECT_EQ(*out.binary_sha256_hex, sha256sum("/usr/bin/python3"));
  EXPECT_EQ(out.decision, xs::RecordedExecDecision::AllowAndEmit);
  EXPECT_FALSE(out.yara_rule_set_id);
  EXPECT_EQ(proxy_utils::LogCapture::lines("DEBUG qv_ai_core::exec_policy: exec policy matched entity identities "
                                           "path=/usr/bin/python3 cae_ids=[\"cae:0.1:agent:python\"]")
                .size(),
            1u);

  // Another executable: nothing matched, nothing logged by the policy; one that is not there and
  // whose name is not UTF-8 still gives an outcome.
  proxy_utils::LogCapture::clear();
  ExecPolicyOutcome other = run((*policy)->evaluate_exec("/bin/sh", {"-c", "true"}));
  EXPECT_TRUE(other.cae_ids.empty());
  EXPECT_EQ(other.decision, xs::RecordedExecDecision::Allow);
  EXPECT_TRUE(proxy_utils::LogCapture::lines("exec policy matched").empty());
  ExecPolicyOutcome odd = run((*policy)->evaluate_exec(dir.path() / "a\xff" "b", {}));
  EXPECT_EQ(odd.path_text, (dir.path() / "a\xEF\xBF\xBD" "b").string());
  EXPECT_FALSE(odd.binary_sha256_hex);
  EXPECT_EQ(odd.layers_ran.bits, xs::ExecLayerSet::kPathPattern);
}

// The outcome's YARA fields: the first record's set and hash, the matches of all records added.
TEST(ExecPolicy, OutcomeOfAnEvaluation) {
  auto scan = [](std::string id, std::uint8_t fill, std::size_t matches) {
    qnl_posture_evidence::YaraScanClaim c;
    c.rule_set_id = std::move(id);
    c.rule_set_hash.assign(32, fill);
    c.matches.resize(matches);
    return c;
  };
  xs::ExecEvaluation ev;
  ev.yara_scans = {scan("first", 0x0f, 2), scan("second", 0x01, 0), scan("third", 0x02, 5)};
  qnl_posture_evidence::DetectedEntity a, b;
  a.cae_id = "cae:a";
  a.definition_title = "A";
  a.definition_id = "id-a";
  b.cae_id = "cae:b";
  ev.detected_entities.detected_entities = {a, b};
  ev.binary_digest = xs::Sha256{};
  ev.binary_digest->fill(0xff);

  ExecPolicyOutcome out = outcome_from_evaluation("/x", ev);
  EXPECT_EQ(out.yara_match_count, 7u);
  EXPECT_EQ(out.yara_rule_set_id, "first");
  std::string first_hash;
  for (int i = 0; i < 32; ++i) first_hash += "0f";
  EXPECT_EQ(out.yara_rule_set_hash, first_hash);
  EXPECT_EQ(out.cae_ids, (std::vector<std::string>{"cae:a", "cae:b"}));
  EXPECT_EQ(out.matches[0], (EntityMatch{"cae:a", "A", "id-a"}));
  EXPECT_EQ(out.binary_sha256_hex, std::string(64, 'f'));

  ExecPolicyOutcome empty = outcome_from_evaluation("/x", xs::ExecEvaluation{});
  EXPECT_EQ(empty.yara_match_count, 0u);
  EXPECT_FALSE(empty.yara_rule_set_id);
  EXPECT_FALSE(empty.yara_rule_set_hash);
  EXPECT_FALSE(empty.binary_sha256_hex);
  EXPECT_TRUE(empty.matches.empty());
}

}  // namespace
