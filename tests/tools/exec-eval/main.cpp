// exec-eval [--path-rules FILE] [--yara FILE] [--pre-exec --deadline-us N] PATH [-- ARGS...]
//
// Evaluates PATH as a policy query (or, with --pre-exec, as a pre-exec hook event whose deadline
// is N microseconds) with an engine of the hash layer and, given rule files, the path-pattern
// layer and the YARA layer; prints the decision, the signals, the signal ids, the digest, the
// coverage record and the YARA scans as JSON. Log events go to stderr (TARNU_LOG, default
// "qnl_exec_signals=debug").
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "proxy_utils/logging.hpp"
#include "qnl_exec_signals/engine.hpp"
#include "qnl_exec_signals/hash_layer.hpp"
#include "qnl_exec_signals/path_pattern_layer.hpp"
#include "qnl_exec_signals/yara_layer.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/record.hpp"

using namespace qnl_exec_signals;

namespace {

int usage(const std::string& why) {
  std::cerr << "exec-eval: " << why
            << "\nusage: exec-eval [--path-rules FILE] [--yara FILE] [--pre-exec --deadline-us N] PATH [-- ARGS...]\n";
  return 2;
}

void install_stderr_logging() {
  auto config = proxy_utils::LoggingConfigBuilder()
                    .name("exec-eval")
                    .facility(proxy_utils::LogFacility::Stderr)
                    .level(proxy_utils::LogLevel::Trace)
                    .color(proxy_utils::LogColor::Never)
                    .build();
  if (!config) return;
  auto sinks = proxy_utils::build_log_sinks(*config);
  if (!sinks) return;
  const char* env = std::getenv(proxy_utils::kLogFilterEnv);
  (void)proxy_utils::install_logging(std::move(*sinks), env ? env : "qnl_exec_signals=debug");
}

std::string_view word(RecordedExecDecision d) { return qnl_wire::wire_name(d); }

qnl_wire::JsonValue report(const ExecAnalysisContext& ctx) {
  auto out = qnl_wire::JsonValue::object();
  out.insert("decision", std::string(word(ctx.decision)));
  auto signals = qnl_wire::JsonValue::array();
  for (const auto& s : ctx.signals) {
    auto o = qnl_wire::JsonValue::object();
    o.insert("layer", s.layer);
    o.insert("message", s.message);
    o.insert("severity", std::string(qnl_wire::wire_name(s.severity)));
    auto t = qnl_wire::JsonValue::array();
    for (const auto& id : s.technique_ids) t.push_back(id);
    o.insert("technique_ids", std::move(t));
    signals.push_back(std::move(o));
  }
  out.insert("signals", std::move(signals));
  std::vector<std::string> ids(ctx.signal_ids.begin(), ctx.signal_ids.end());
  std::sort(ids.begin(), ids.end());
  auto id_list = qnl_wire::JsonValue::array();
  for (auto& id : ids) id_list.push_back(std::move(id));
  out.insert("signal_ids", std::move(id_list));
  auto techniques = qnl_wire::JsonValue::array();
  for (const auto& t : ctx.technique_ids) techniques.push_back(t);
  out.insert("technique_ids", std::move(techniques));
  out.insert("binary_sha256", ctx.binary_sha256 ? qnl_wire::JsonValue(qnl_wire::hex_encode(*ctx.binary_sha256))
                                                 : qnl_wire::JsonValue());
  out.insert("coverage", qnl_wire::to_json_value_of(ctx.coverage));
  auto scans = qnl_wire::JsonValue::array();
  for (const auto& claim : ctx.yara_scans) scans.push_back(qnl_wire::to_json_value_of(claim));
  out.insert("yara_scans", std::move(scans));
  return out;
}

qnl_runtime::Task<int> evaluate(std::shared_ptr<const ExecEngine> engine, ExecInput input) {
  ExecAnalysisContext ctx(input, engine->binary_read_cap());
  co_await engine->run_chain(input, ctx, steady_monotonic_clock());
  std::string text;
  qnl_wire::JsonWriter w(text, qnl_wire::JsonWriter::Style::Pretty);
  qnl_wire::write_json(w, report(ctx));
  std::cout << text << "\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> rules_file;
  std::optional<std::string> yara_file;
  bool pre_exec = false;
  std::optional<std::int64_t> deadline_us;
  std::optional<std::string> path;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) args.emplace_back(argv[i]);
      break;
    }
    if (a == "--path-rules" && i + 1 < argc) {
      rules_file = argv[++i];
    } else if (a == "--yara" && i + 1 < argc) {
      yara_file = argv[++i];
    } else if (a == "--pre-exec") {
      pre_exec = true;
    } else if (a == "--deadline-us" && i + 1 < argc) {
      char* end = nullptr;
      deadline_us = std::strtoll(argv[++i], &end, 10);
      if (*end || *deadline_us < 0) return usage("--deadline-us takes a number of microseconds");
    } else if (!a.starts_with("--") && !path) {
      path = a;
    } else {
      return usage("unexpected argument '" + a + "'");
    }
  }
  if (!path) return usage("no executable given");
  if (deadline_us && !pre_exec) return usage("--deadline-us needs --pre-exec");
  install_stderr_logging();

  ExecEngineBuilder builder;
  builder.layer(std::make_unique<HashLayer>());
  if (rules_file) {
    std::ifstream f(*rules_file, std::ios::binary);
    if (!f) return usage("cannot read " + *rules_file);
    std::stringstream text;
    text << f.rdbuf();
    auto rules = parse_path_pattern_rules(text.str());
    if (!rules) {
      std::cerr << "exec-eval: compiling path-pattern rule set '" << *rules_file << "': " << rules.error() << "\n";
      return 1;
    }
    builder.layer(std::make_unique<PathPatternLayer>(std::move(*rules)));
  }
  if (yara_file) {
    std::ifstream f(*yara_file, std::ios::binary);
    if (!f) return usage("cannot read " + *yara_file);
    std::stringstream text;
    text << f.rdbuf();
    auto set = compile_yara_set(*yara_file, text.str());
    if (!set) {
      std::cerr << "exec-eval: compiling YARA rule set '" << *yara_file << "': " << set.error() << "\n";
      return 1;
    }
    builder.layer(std::make_unique<YaraLayer>(std::make_shared<const YaraScanner>(std::vector{std::move(*set)})));
  }

  ExecInput input;
  input.executable = ExecutableRef::resolved(*path);
  input.binary = BinarySource::path(*path);
  input.args = std::move(args);
  input.kind = pre_exec ? ExecEventKind::pre_exec_hook(std::nullopt, std::chrono::microseconds(deadline_us.value_or(0)))
                        : ExecEventKind::policy_query();
  input.timestamp = qnl_wire::utc_now();
  qnl_runtime::Runtime rt(2);
  return rt.block_on(evaluate(builder.build(), std::move(input)));
}
