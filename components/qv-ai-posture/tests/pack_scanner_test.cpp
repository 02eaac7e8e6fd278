// The scanner over real files and processes in a temporary folder, with a pack of the tests' own.
#include "qv_ai_posture/pack_scanner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "proxy_utils/log_capture.hpp"
#include "qnl_exec_signals/engine.hpp"
#include "qnl_exec_signals/path_pattern_layer.hpp"
#include "qnl_pack_loader/manifest.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qv_ai_core/exec_policy.hpp"

namespace {

using namespace qv_ai_posture;
namespace fs = std::filesystem;

// A pack whose path rule matches `glob` and whose one entity is any path so matched.
std::string pack_text(const std::string& glob, const std::string& mcp = "") {
  return R"([manifest]
id = "6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f"
title = "Acme"
schema_version = "1"
version = "1"

[[rule_sets]]
id = "paths"
kind = "path_patterns"
source = """
[[path_pattern_rules]]
id = "acme-cli"
severity = "low"
condition = { PathIn = [")" +
         glob + R"("] }
"""

[[entity_definitions]]
id = "0b0c0d0e-0f10-1112-1314-15161718191a"
title = "Acme CLI"
cae_id_template = "cae:0.1:agent:acme:acme-cli"
direct_action = "allow_and_emit"
ancestry_action = "allow"
composition = { type = "any", signals = ["path:acme-cli"] }
)" + mcp;
}

struct Policies {
  std::vector<PathPatternRuleList> rule_lists;
  std::vector<qnl_pack_loader::RawMcpAgent> mcp_agents;
  std::shared_ptr<const qv_ai_core::ExecPolicy> install;
  std::shared_ptr<const qv_ai_core::ExecPolicy> process;
};

Policies compile(const std::string& text) {
  auto manifest = qnl_pack_loader::parse_pack_manifest(text);
  if (!manifest) throw std::runtime_error(manifest.error().text());
  auto pack = qnl_pack_store::compile_pack_blocking(*manifest, ".");
  if (!pack) throw std::runtime_error(pack.error().report());
  Policies p{pack->path_pattern_rule_lists, pack->mcp_agents, nullptr, process_pass_policy(*pack)};
  auto install = qnl_runtime_testing::await(qv_ai_core::ExecPolicy::from_pack_set(std::move(*pack)));
  if (!install) throw std::runtime_error(install.error().report());
  p.install = *install;
  return p;
}

// Answers from fixed lists, or fails.
class StandInBackend final : public DetectionBackend {
 public:
  std::optional<std::string> listing_failure;
  std::optional<std::string> table_failure;
  std::vector<ProcessRecord> processes;
  std::vector<ProcessSummary> summaries;

  qnl_runtime::Task<DetectionResult<std::vector<ProcessRecord>>> find_processes_by_name(
      std::vector<std::string>) const override {
    co_return processes;
  }
  qnl_runtime::Task<DetectionResult<std::vector<ProcessRecord>>> list_processes() const override {
    if (listing_failure) co_return std::unexpected(DetectionError::detection_failed(*listing_failure));
    co_return processes;
  }
  qnl_runtime::Task<DetectionResult<std::vector<ProcessSummary>>> list_process_summaries() const override {
    if (table_failure) co_return std::unexpected(DetectionError::detection_failed(*table_failure));
    co_return summaries;
  }
  qnl_runtime::Task<bool> is_available() const override { co_return true; }
};

PackScanResult scan(const Policies& p, std::shared_ptr<const DetectionBackend> backend, std::size_t parallel = 4) {
  PackScanner scanner(p.rule_lists, p.mcp_agents, p.install, p.process, 0, std::string("tarnu"), parallel);
  return qnl_runtime_testing::await(scanner.scan(std::move(backend)));
}

fs::path copy_of_bash(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file("/bin/bash", to, fs::copy_options::overwrite_existing);
  return to;
}

TEST(PackScanner, InstalledAgentFromThePacksPaths) {
  qnl_platform_testing::TempDir t("pack-scan");
  fs::path cli = copy_of_bash(t.path() / "agents/acme/bin/acme-cli");
  Policies p = compile(pack_text(t.path().string() + "/agents/**/acme-cli"));
  PackScanResult r = scan(p, std::make_shared<StandInBackend>());
  ASSERT_EQ(r.detected_agents.size(), 1u);
  const DetectedAgent& a = r.detected_agents[0];
  EXPECT_EQ(a.catalog_id, "0b0c0d0e-0f10-1112-1314-15161718191a");
  EXPECT_EQ(a.display_name, "Acme CLI");
  EXPECT_EQ(a.vendor, "acme");
  EXPECT_EQ(a.category, AgentCategory::CliTool);
  ASSERT_EQ(a.installations.size(), 1u);
  EXPECT_EQ(a.installations[0], (AgentInstallation{"cae:0.1:agent:acme:acme-cli", "pack", cli.string(), std::nullopt}));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.error_count, 0u);
  EXPECT_GT(r.scanned_at.seconds, 1700000000);
  std::string json = qnl_wire::to_json(r);
  EXPECT_NE(json.find(R"("category":"cli_tool")"), std::string::npos) << json;
}

TEST(PackScanner, AFailingProcessListingKeepsTheFilesystemHits) {
  qnl_platform_testing::TempDir t("pack-scan");
  copy_of_bash(t.path() / "agents/acme/bin/acme-cli");
  Policies p = compile(pack_text(t.path().string() + "/agents/**/acme-cli"));

  auto backend = std::make_shared<StandInBackend>();
  backend->listing_failure = "no process table";
  PackScanResult r = scan(p, backend);
  EXPECT_EQ(r.errors, std::vector<std::string>{"[detection_failed] detection failed: no process table"});
  EXPECT_EQ(r.error_count, 1u);
  ASSERT_EQ(r.detected_agents.size(), 1u);
  EXPECT_EQ(r.detected_agents[0].installations.size(), 1u);
  EXPECT_TRUE(r.detected_agents[0].sessions.empty());

  // Only the table fails: the process still counts as a session, its own root.
  auto table_only = std::make_shared<StandInBackend>();
  table_only->table_failure = "gone";
  table_only->processes = {ProcessRecord{std::nullopt, "acme-cli", (t.path() / "agents/acme/bin/acme-cli").string(),
                                         "acme-cli --flag", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 77},
                           ProcessRecord{std::nullopt, "x", "", "x", std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, 78}};
  PackScanResult r2 = scan(p, table_only);
  EXPECT_EQ(r2.errors, std::vector<std::string>{"[detection_failed] detection failed: gone"});
  ASSERT_EQ(r2.detected_agents[0].sessions.size(), 1u);
  EXPECT_EQ(r2.detected_agents[0].sessions[0].pid, 77u);
  EXPECT_EQ(r2.detected_agents[0].sessions[0].session_root_pid, 77u);
  EXPECT_FALSE(r2.detected_agents[0].sessions[0].launched_by_tarnu);
}

TEST(PackScanner, ManyFilesWithABoundedNumberOfEvaluations) {
  proxy_utils::LogCapture::install("qv_ai_posture=debug");
  proxy_utils::LogCapture::clear();
  qnl_platform_testing::TempDir t("pack-scan");
  fs::create_directories(t.path() / "many");
  for (int i = 0; i < 2000; ++i) std::ofstream(t.path() / "many" / ("acme-cli-" + std::to_string(i))) << i;
  Policies p = compile(pack_text(t.path().string() + "/many/acme-cli-*") +
                       "\n[[rule_sets]]\nid = \"bad\"\nkind = \"path_patterns\"\nsource = \"\"\"\n"
                       "[[path_pattern_rules]]\nid = \"b\"\nseverity = \"low\"\n"
                       "condition = { Any = [ { PathIn = [\"" + t.path().string() + "/many/acme-cli-*\"] } ] }\n\"\"\"\n");
  PackScanResult r = scan(p, std::make_shared<StandInBackend>(), 3);
  ASSERT_EQ(r.detected_agents.size(), 1u);
  EXPECT_EQ(r.detected_agents[0].installations.size(), 2000u);  // the repeated glob counts once

  auto done = proxy_utils::LogCapture::lines("PackScanner: filesystem pass complete");
  ASSERT_EQ(done.size(), 1u);
  auto at = done[0].find("max_in_flight=");
  ASSERT_NE(at, std::string::npos) << done[0];
  int max_in_flight = std::stoi(done[0].substr(at + 14));
  EXPECT_GE(max_in_flight, 1);
  EXPECT_LE(max_in_flight, 3) << done[0];
  EXPECT_NE(done[0].find("evaluated=2000 bound=3"), std::string::npos) << done[0];
}

// A layer that fails by throwing for executables whose name holds "boom".
class ThrowingLayer final : public qnl_exec_signals::SignalLayer {
 public:
  std::string_view name() const override { return "ThrowingLayer"; }
  std::uint32_t priority() const override { return 5; }
  qnl_exec_signals::CostClass cost_class() const override { return qnl_exec_signals::CostClass::Free; }
  std::chrono::nanoseconds time_budget() const override { return std::chrono::milliseconds(1); }
  qnl_runtime::Task<qnl_exec_signals::LayerResult> evaluate(const qnl_exec_signals::ExecInput& input,
                                                            qnl_exec_signals::ExecAnalysisContext&) const override {
    if (qnl_exec_signals::path_display(input.executable).find("boom") != std::string::npos) {
      throw std::runtime_error("boom");
    }
    co_return qnl_exec_signals::LayerVerdict::Continue;
  }
};

TEST(PackScanner, AFailedEvaluationCostsOnlyItsPath) {
  qnl_platform_testing::TempDir t("pack-scan");
  copy_of_bash(t.path() / "agents/a/acme-cli");
  copy_of_bash(t.path() / "agents/boom/acme-cli");
  const std::string text = pack_text(t.path().string() + "/agents/**/acme-cli");
  auto manifest = qnl_pack_loader::parse_pack_manifest(text);
  ASSERT_TRUE(manifest);
  auto pack = qnl_pack_store::compile_pack_blocking(*manifest, ".");
  ASSERT_TRUE(pack);
  qnl_exec_signals::ExecEngineBuilder builder;
  builder.layer(std::make_unique<ThrowingLayer>());
  for (const auto& set : pack->path_pattern_sets) builder.layer(std::make_unique<qnl_exec_signals::PathPatternLayer>(set));
  builder.extend_entries(pack->entity_defs);
  auto policy = std::make_shared<const qv_ai_core::ExecPolicy>(builder.build());

  PackScanner scanner(pack->path_pattern_rule_lists, {}, policy, policy, 0, std::string("tarnu"), 2);
  PackScanResult r = qnl_runtime_testing::await(scanner.scan(std::make_shared<StandInBackend>()));
  EXPECT_EQ(r.errors, std::vector<std::string>{"scan task panicked: boom"});
  EXPECT_EQ(r.error_count, 1u);
  ASSERT_EQ(r.detected_agents.size(), 1u);
  ASSERT_EQ(r.detected_agents[0].installations.size(), 1u);
  EXPECT_EQ(r.detected_agents[0].installations[0].path, (t.path() / "agents/a/acme-cli").string());
}

TEST(PackScanner, GlobsExpandAsWrittenAndInvalidOnesAreSkipped) {
  proxy_utils::LogCapture::install("qv_ai_posture=debug");
  proxy_utils::LogCapture::clear();
  qnl_platform_testing::TempDir t("pack-scan");
  fs::create_directories(t.path() / "a/b");
  std::ofstream(t.path() / "a/b/x.exe") << "x";
  std::ofstream(t.path() / "a/y.exe") << "y";
  const std::string root = t.path().string();
  auto paths = expand_path_globs({root + "/a/[b", root + "/**/*.exe", root + "/a/b/x.exe", root + "/missing/*"},
                                 qnl_platform::linux_host()->files());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{root + "/a/b/x.exe", root + "/a/b/x.exe", root + "/a/y.exe"}));
  auto invalid = proxy_utils::LogCapture::lines("PackScanner: invalid glob pattern");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_NE(invalid[0].find("pattern=" + root + "/a/[b error=Pattern syntax error"), std::string::npos) << invalid[0];

  PathPatternRuleList list;
  list.id = "l";
  auto rules = qnl_pack_loader::parse_path_pattern_doc(
      "[[path_pattern_rules]]\nid = \"a\"\nseverity = \"low\"\ncondition = { Both = [ { PathIn = [\"/p/1\", \"/p/2\"] }, "
      "{ Any = [ { ArgsContain = \"-x\" }, { PathIn = [\"/p/1\", \"/p/3\"] } ] } ] }\n");
  ASSERT_TRUE(rules) << rules.error().text();
  list.rules = rules->path_pattern_rules;
  EXPECT_EQ(collect_path_globs({list, list}), (std::vector<std::string>{"/p/1", "/p/2", "/p/3"}));
}

// tarnu (a copy of bash) -> acme-cli -> acme-cli -> sleep; each shell kept alive by "; true".
TEST(PackScanner, SessionsOfRunningProcesses) {
  qnl_platform_testing::TempDir t("pack-scan");
  fs::path cli = copy_of_bash(t.path() / "agents/acme/bin/acme-cli");
  fs::path product = copy_of_bash(t.path() / "tarnu");
  fs::path ready = t.path() / "ready";
  // The innermost shell writes its sleep's pid ("\$!" passes the outermost shell's double quotes as "$!").
  const std::string inner = "sleep 60 & echo \\$! > " + ready.string() + "; wait; true";
  const std::string middle = cli.string() + " -c '" + inner + "'; true";
  const std::string outer = cli.string() + " -c \"" + middle + "\"; true";
  pid_t root = qnl_platform_testing::spawn({product.string(), "-c", outer}, {}, t.path() / "log");
  std::string sleep_pid;
  for (int i = 0; i < 200 && sleep_pid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(ready);
    std::getline(in, sleep_pid);
  }
  ASSERT_FALSE(sleep_pid.empty());

  Policies p = compile(pack_text(t.path().string() + "/agents/**/acme-cli"));
  auto backend = PostureBackend::create();
  ASSERT_TRUE(backend);
  PackScanResult r = scan(p, *backend);
  ::kill(std::stoi(sleep_pid), SIGKILL);
  ::waitpid(root, nullptr, 0);

  ASSERT_EQ(r.detected_agents.size(), 1u) << qnl_wire::to_json(r);
  const auto& sessions = r.detected_agents[0].sessions;
  ASSERT_EQ(sessions.size(), 2u) << qnl_wire::to_json(r);
  const AgentSession& first = sessions[0].session_root_pid == sessions[0].pid ? sessions[0] : sessions[1];
  const AgentSession& second = &first == &sessions[0] ? sessions[1] : sessions[0];
  EXPECT_EQ(first.session_root_pid, first.pid);
  EXPECT_TRUE(first.launched_by_tarnu);
  EXPECT_EQ(second.session_root_pid, first.pid);
  EXPECT_TRUE(second.launched_by_tarnu);
  EXPECT_EQ(first.executable_path, cli.string());
  EXPECT_TRUE(first.start_time);
  EXPECT_EQ(r.detected_agents[0].installations.size(), 1u);
}

}  // namespace
