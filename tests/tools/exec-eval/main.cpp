// exec-eval [--path-rules FILE] [--yara FILE] [--entities FILE] [--ancestry-depth N] [--claims]
//           [--pre-exec --deadline-us N] [--post-exec PID]... [PATH [-- ARGS...]]
//
// Evaluates one or more exec events with one engine (so identities found in an earlier event are
// known to a later one): PATH as a policy query (or, with --pre-exec, as a pre-exec hook event
// whose deadline is N microseconds), then each --post-exec PID, in order, as a post-exec
// notification about that running process (its executable and command line read from the process
// table). The engine has the ancestry layer (depth N, 5 by default), the hash layer and, given
// rule files, the path-pattern layer and the YARA layer; --entities names a pack manifest whose
// entity definitions the resolver matches. Each evaluation runs the layer chain, then the entity
// resolver, and is reported as JSON: decision, signals, signal ids, techniques, digest, ancestors,
// coverage, YARA scans and, with --claims, the evaluation's claims. No member is null and no list
// is empty (both are left out). One event prints one object, several an array. Log events go to
// stderr (TARNU_LOG, default "qnl_exec_signals=debug").
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "proxy_utils/logging.hpp"
#include "qnl_exec_signals/ancestry_layer.hpp"
#include "qnl_exec_signals/claims.hpp"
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
            << "\nusage: exec-eval [--path-rules FILE] [--yara FILE] [--entities FILE] [--ancestry-depth N] [--claims]"
               "\n                 [--pre-exec --deadline-us N] [--post-exec PID]... [PATH [-- ARGS...]]\n";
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

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (!*text || *end || errno || text[0] == '-') return std::nullopt;
  return v;
}

qnl_wire::JsonValue text_list(const std::vector<std::string>& items) {
  auto a = qnl_wire::JsonValue::array();
  for (const auto& i : items) a.push_back(i);
  return a;
}

void insert_list(qnl_wire::JsonValue& o, std::string_view key, qnl_wire::JsonValue list) {
  if (!list.as_array().empty()) o.insert(std::string(key), std::move(list));
}

qnl_wire::JsonValue report(const ExecAnalysisContext& ctx, const EvaluationClaims* claims) {
  auto out = qnl_wire::JsonValue::object();
  out.insert("decision", std::string(qnl_wire::wire_name(ctx.decision)));
  auto signals = qnl_wire::JsonValue::array();
  for (const auto& s : ctx.signals) {
    auto o = qnl_wire::JsonValue::object();
    o.insert("layer", s.layer);
    o.insert("message", s.message);
    o.insert("severity", std::string(qnl_wire::wire_name(s.severity)));
    insert_list(o, "technique_ids", text_list(s.technique_ids));
    signals.push_back(std::move(o));
  }
  insert_list(out, "signals", std::move(signals));
  std::vector<std::string> ids(ctx.signal_ids.begin(), ctx.signal_ids.end());
  std::sort(ids.begin(), ids.end());
  insert_list(out, "signal_ids", text_list(ids));
  insert_list(out, "technique_ids", text_list(ctx.technique_ids));
  if (ctx.binary_sha256) out.insert("binary_sha256", qnl_wire::hex_encode(*ctx.binary_sha256));
  auto ancestors = qnl_wire::JsonValue::array();
  for (const auto& a : ctx.ancestors) {
    auto o = qnl_wire::JsonValue::object();
    o.insert("pid", static_cast<std::uint64_t>(a.pid));
    if (a.executable_path) o.insert("executable_path", a.executable_path->string());
    if (a.command_line) insert_list(o, "command_line", text_list(*a.command_line));
    ancestors.push_back(std::move(o));
  }
  insert_list(out, "ancestors", std::move(ancestors));
  out.insert("coverage", qnl_wire::to_json_value_of(ctx.coverage));
  auto scans = qnl_wire::JsonValue::array();
  for (const auto& claim : ctx.yara_scans) scans.push_back(qnl_wire::to_json_value_of(claim));
  insert_list(out, "yara_scans", std::move(scans));
  if (claims) {
    auto c = qnl_wire::JsonValue::object();
    if (claims->exec_event) c.insert("exec_event", qnl_wire::to_json_value_of(*claims->exec_event));
    if (claims->detected_entities) c.insert("detected_entities", qnl_wire::to_json_value_of(*claims->detected_entities));
    if (claims->process_sessions) c.insert("process_sessions", qnl_wire::to_json_value_of(*claims->process_sessions));
    out.insert("claims", std::move(c));
  }
  return out;
}

qnl_runtime::Task<int> evaluate_all(std::shared_ptr<const ExecEngine> engine, std::vector<ExecInput> inputs,
                                    bool with_claims) {
  auto reports = qnl_wire::JsonValue::array();
  for (const auto& input : inputs) {
    ExecAnalysisContext ctx(input, engine->binary_read_cap());
    co_await engine->run_chain(input, ctx, steady_monotonic_clock());
    engine->resolve(input, ctx);
    std::optional<EvaluationClaims> claims;
    if (with_claims) claims = build_evaluation_claims(input, ctx, engine->identity_cache());
    reports.push_back(report(ctx, claims ? &*claims : nullptr));
  }
  std::string text;
  qnl_wire::JsonWriter w(text, qnl_wire::JsonWriter::Style::Pretty);
  if (reports.as_array().size() == 1)
    qnl_wire::write_json(w, reports.as_array().front());
  else
    qnl_wire::write_json(w, reports);
  std::cout << text << "\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> rules_file;
  std::optional<std::string> yara_file;
  std::optional<std::string> entities_file;
  std::uint64_t depth = 5;
  bool pre_exec = false;
  bool with_claims = false;
  std::optional<std::uint64_t> deadline_us;
  std::vector<std::uint32_t> post_exec;
  std::optional<std::string> path;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--") {
      for (++i; i < argc; ++i) args.emplace_back(argv[i]);
      break;
    }
    if (a == "--path-rules" && has_value) {
      rules_file = argv[++i];
    } else if (a == "--yara" && has_value) {
      yara_file = argv[++i];
    } else if (a == "--entities" && has_value) {
      entities_file = argv[++i];
    } else if (a == "--claims") {
      with_claims = true;
    } else if (a == "--pre-exec") {
      pre_exec = true;
    } else if (a == "--deadline-us" && has_value) {
      deadline_us = number(argv[++i]);
      if (!deadline_us) return usage("--deadline-us takes a number of microseconds");
    } else if (a == "--ancestry-depth" && has_value) {
      auto n = number(argv[++i]);
      if (!n || *n > 0xffffffffu) return usage("--ancestry-depth takes a number");
      depth = *n;
    } else if (a == "--post-exec" && has_value) {
      auto n = number(argv[++i]);
      if (!n || *n > 0xffffffffu) return usage("--post-exec takes a process id");
      post_exec.push_back(static_cast<std::uint32_t>(*n));
    } else if (!a.starts_with("--") && !path) {
      path = a;
    } else {
      return usage("unexpected argument '" + a + "'");
    }
  }
  if (!path && post_exec.empty()) return usage("no executable given");
  if (deadline_us && !pre_exec) return usage("--deadline-us needs --pre-exec");
  if ((pre_exec || !args.empty()) && !path) return usage("--pre-exec and ARGS need PATH");
  install_stderr_logging();

  const ProcessLookup lookup = default_process_lookup();
  ExecEngineBuilder builder;
  builder.layer(std::make_unique<HashLayer>());
  builder.layer(std::make_unique<AncestryLayer>(static_cast<std::uint32_t>(depth), lookup));
  if (rules_file) {
    auto text = read_file(*rules_file);
    if (!text) return usage("cannot read " + *rules_file);
    auto rules = parse_path_pattern_rules(*text);
    if (!rules) {
      std::cerr << "exec-eval: compiling path-pattern rule set '" << *rules_file << "': " << rules.error() << "\n";
      return 1;
    }
    builder.layer(std::make_unique<PathPatternLayer>(std::move(*rules)));
  }
  if (yara_file) {
    auto text = read_file(*yara_file);
    if (!text) return usage("cannot read " + *yara_file);
    auto set = compile_yara_set(*yara_file, *text);
    if (!set) {
      std::cerr << "exec-eval: compiling YARA rule set '" << *yara_file << "': " << set.error() << "\n";
      return 1;
    }
    builder.layer(std::make_unique<YaraLayer>(std::make_shared<const YaraScanner>(std::vector{std::move(*set)})));
  }
  if (entities_file) {
    auto text = read_file(*entities_file);
    if (!text) return usage("cannot read " + *entities_file);
    auto manifest = qnl_pack_loader::parse_pack_manifest(*text);
    if (!manifest) {
      std::cerr << "exec-eval: parsing " << *entities_file << ": " << manifest.error().text() << "\n";
      return 1;
    }
    std::vector<EntityDefinition> definitions;
    for (const auto& raw : manifest->entity_definitions) {
      auto def = compile_entity_definition(raw);
      if (!def) {
        std::cerr << "exec-eval: in entity definition '" << raw.title << "': " << def.error() << "\n";
        return 1;
      }
      definitions.push_back(std::move(*def));
    }
    builder.extend_entries(std::move(definitions));
  }

  std::vector<ExecInput> inputs;
  if (path) {
    ExecInput input;
    input.executable = ExecutableRef::resolved(*path);
    input.binary = BinarySource::path(*path);
    input.args = std::move(args);
    input.kind = pre_exec ? ExecEventKind::pre_exec_hook(std::nullopt, std::chrono::microseconds(deadline_us.value_or(0)))
                          : ExecEventKind::policy_query();
    input.uid = qnl_posture_evidence::PlatformId(std::in_place_index<0>, 0u);
    input.timestamp = qnl_wire::utc_now();
    inputs.push_back(std::move(input));
  }
  for (std::uint32_t pid : post_exec) {
    auto record = lookup(pid);
    if (!record) {
      std::cerr << "exec-eval: no process " << pid << "\n";
      return 1;
    }
    ExecInput input;
    if (record->executable_path) {
      input.executable = ExecutableRef::resolved(*record->executable_path);
      input.binary = BinarySource::path(*record->executable_path);
    } else {
      input.executable = ExecutableRef::unresolved("");
      input.binary = BinarySource::unavailable("the process's executable cannot be read");
    }
    input.args = record->command_line.value_or(std::vector<std::string>{});
    input.kind = ExecEventKind::post_exec_notify(pid);
    input.uid = qnl_posture_evidence::PlatformId(std::in_place_index<0>, 0u);
    input.timestamp = qnl_wire::utc_now();
    inputs.push_back(std::move(input));
  }
  qnl_runtime::Runtime rt(2);
  return rt.block_on(evaluate_all(builder.build(), std::move(inputs), with_claims));
}
