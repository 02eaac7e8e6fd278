#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>

#include "qnl_exec_signals/hash_layer.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_exec_signals/yara_layer.hpp"
#include "support.hpp"

using namespace exec_test;

namespace {

std::string output_of(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// The developer tool over a small executable: path-pattern and hash layers, the policy-query
// and pre-exec forms.
TEST(ExecEvalTool, EvaluatesOneExecutable) {
  const std::string tool = TARNU_BINARY_DIR + "/tests/tools/exec-eval/exec-eval";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "exec-eval not built";
  TempDir dir;
  auto exe = dir.write("curl", "#!/bin/sh\n");
  auto rules = dir.write("pp.toml", "[[path_pattern_rules]]\nid = \"c\"\nseverity = \"high\"\n"
                                    "condition = { PathIn = [\"**/curl\"] }\n");
  const std::string hex = first_word_of("sha256sum '" + exe.string() + "'");
  auto out = output_of(tool + " --path-rules '" + rules.string() + "' '" + exe.string() + "' -- -c curl 2>/dev/null");
  EXPECT_NE(out.find("\"decision\": \"allow_and_emit\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"path:c\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"binary_sha256\": \"" + hex + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"layers_ran\": \"PATH_PATTERN | HASH\""), std::string::npos) << out;

  auto late = output_of(tool + " --pre-exec --deadline-us 0 '" + exe.string() + "' 2>&1");
  EXPECT_NE(late.find("Skipping layer — deadline budget exhausted layer=\"HashLayer\" remaining_ms=0 cost_ms=2"),
            std::string::npos)
      << late;
  EXPECT_NE(late.find("\"reason\": \"deadline_budget\""), std::string::npos) << late;
}

// One run over a running bash (identified through its path rule) and then its sleep child: the
// child is reported as spawned by a known entity, and the claims read as JSON.
TEST(ExecEvalTool, ChildOfAnIdentifiedShell) {
  const std::string tool = TARNU_BINARY_DIR + "/tests/tools/exec-eval/exec-eval";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "exec-eval not built";
  if (!std::filesystem::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc";
  TempDir dir;
  const auto pid_file = dir.path() / "pids";
  const std::string fixtures = TARNU_SOURCE_DIR + "/tests/fixtures/exec/";
  // The shell writes its own pid and its sleeper's, then waits.
  FILE* shell = ::popen(("exec bash -c 'sleep 30 & echo $$ $! > " + pid_file.string() + "; wait'").c_str(), "r");
  ASSERT_TRUE(shell);
  std::string bash_pid, sleep_pid;
  for (int i = 0; i < 200 && sleep_pid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(pid_file) >> bash_pid >> sleep_pid;
  }
  ASSERT_FALSE(sleep_pid.empty());
  const std::string hex = first_word_of("sha256sum /proc/" + bash_pid + "/exe");
  auto out_file = dir.path() / "out.json";
  const std::string cmd = tool + " --path-rules " + fixtures + "pp.toml --entities " + fixtures +
                          "entities.toml --claims --post-exec " + bash_pid + " --post-exec " + sleep_pid + " > " +
                          out_file.string() + " 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  ::kill(static_cast<pid_t>(std::stol(sleep_pid)), SIGKILL);
  ::pclose(shell);
  ASSERT_EQ(rc, 0);
  std::ifstream f(out_file);
  std::stringstream text;
  text << f.rdbuf();
  auto value = qnl_wire::parse_json(text.str());
  ASSERT_TRUE(value) << text.str();
  auto compact = [](const qnl_wire::JsonValue& v) {
    std::string t;
    qnl_wire::JsonWriter w(t);
    qnl_wire::write_json(w, v);
    return t;
  };
  ASSERT_EQ(value->as_array().size(), 2u);
  const std::string cae_id = "cpe:2.3:a:gnu:bash:5:windows:x86_64:*:sha256_" + hex + ":*:agent";
  const std::string shell_report = compact(value->as_array()[0]);
  const std::string child = compact(value->as_array()[1]);
  EXPECT_NE(shell_report.find("\"Entity '" + cae_id + "' identified (definition 'Bash shell', match 0)"),
            std::string::npos)
      << shell_report;
  EXPECT_NE(child.find("\"Process spawned by known entity '" + cae_id + "' (pid " + bash_pid +
                       ", definition 'Bash shell') — action: allow_and_emit\""),
            std::string::npos)
      << child;
  EXPECT_NE(child.find("\"technique_ids\":[\"AML.T0054\"]"), std::string::npos) << child;
  EXPECT_NE(child.find("\"ancestor_cae_id\":\"" + cae_id + "\""), std::string::npos) << child;
  EXPECT_NE(child.find("\"layers_ran\":\"PATH_PATTERN | HASH | CHAINED_EXEC\""), std::string::npos) << child;
  // No null member and no empty list anywhere; digests of 43 characters.
  for (const auto& r : {shell_report, child}) {
    EXPECT_EQ(r.find(":null"), std::string::npos) << r;
    EXPECT_EQ(r.find("[]"), std::string::npos) << r;
  }
  auto hash_at = shell_report.find("\"executable_hash\":\"");
  ASSERT_NE(hash_at, std::string::npos);
  EXPECT_EQ(shell_report.find('"', hash_at + 19) - (hash_at + 19), 43u);
  EXPECT_NE(shell_report.find("\"process_sessions\":{\"sessions\":[{\"pid\":" + bash_pid), std::string::npos)
      << shell_report;
  EXPECT_EQ(std::system(("python3 -m json.tool " + out_file.string() + " > /dev/null").c_str()), 0);
}

const std::string kRuleFile = TARNU_SOURCE_DIR + "/tests/fixtures/exec/t.yar";

// The tool with the fixture rules: severities and the blocking flag from typed metadata only.
TEST(ExecEvalTool, ReportsYaraMatchesWithTheirMetadata) {
  const std::string tool = TARNU_BINARY_DIR + "/tests/tools/exec-eval/exec-eval";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "exec-eval not built";
  TempDir dir;
  struct Case {
    const char* first_line;
    std::vector<std::string> want;
  } cases[] = {
      {"#!/bin/sh", {"\"yara:shell_script\"", "\"severity\": \"high\"", "\"T1059.004\""}},
      {"#!/usr/bin/python3", {"\"yara:python_script\"", "\"is_blocking\": true", "\"severity\": \"low\""}},
      {"#!/usr/bin/perl", {"\"yara:perl_script\"", "\"is_blocking\": false", "\"severity\": \"info\""}},
  };
  for (const auto& c : cases) {
    auto script = dir.write("s", std::string(c.first_line) + "\nexit 0\n");
    auto out = output_of(tool + " --yara '" + kRuleFile + "' '" + script.string() + "' 2>/dev/null");
    for (const auto& w : c.want) EXPECT_NE(out.find(w), std::string::npos) << c.first_line << ": " << w << "\n" << out;
  }
  auto blocked = output_of(tool + " --yara '" + kRuleFile + "' --pre-exec --deadline-us 30000000 '" +
                           dir.write("p", "#!/usr/bin/python3\n").string() + "' 2>/dev/null");
  EXPECT_NE(blocked.find("\"decision\": \"deny\""), std::string::npos) << blocked;
}

// For every script of /usr/bin the engine's YARA layer finds the rules the yara command line finds.
TEST(ExecEvalTool, YaraMatchesEqualTheCommandLineOnScripts) {
  if (output_of("command -v yara").empty()) GTEST_SKIP() << "no yara command line";
  TempDir dir;
  std::vector<std::filesystem::path> scripts;
  for (const auto& e : std::filesystem::directory_iterator("/usr/bin")) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) continue;
    std::ifstream f(e.path(), std::ios::binary);
    char head[2] = {};
    if (f.read(head, 2) && head[0] == '#' && head[1] == '!') scripts.push_back(e.path());
  }
  if (scripts.empty()) GTEST_SKIP() << "no scripts in /usr/bin";
  std::string list;
  for (const auto& p : scripts) list += p.string() + "\n";
  auto list_file = dir.write("list", list);
  std::map<std::string, std::set<std::string>> cli;
  std::istringstream lines(output_of("yara -w --scan-list '" + kRuleFile + "' '" + list_file.string() + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    auto sp = line.find(' ');
    if (sp != std::string::npos) cli[line.substr(sp + 1)].insert(line.substr(0, sp));
  }

  std::ifstream rf(kRuleFile);
  std::stringstream text;
  text << rf.rdbuf();
  auto set = compile_yara_set("t", text.str());
  ASSERT_TRUE(set) << set.error();
  auto engine = ExecEngineBuilder()
                    .layer(std::make_unique<HashLayer>())
                    .layer(std::make_unique<YaraLayer>(std::make_shared<const YaraScanner>(std::vector{*set})))
                    .build();
  std::size_t matched = 0;
  for (const auto& p : scripts) {
    auto in = input_for(p);
    ExecAnalysisContext ctx(in, engine->binary_read_cap());
    run(engine->run_chain(in, ctx, steady_monotonic_clock()));
    std::set<std::string> ours;
    for (const auto& id : ctx.signal_ids)
      if (id.starts_with("yara:")) ours.insert(id.substr(5));
    EXPECT_EQ(ours, cli[p.string()]) << p;
    matched += !ours.empty();
  }
  EXPECT_GT(matched, 0u);
}

}  // namespace
