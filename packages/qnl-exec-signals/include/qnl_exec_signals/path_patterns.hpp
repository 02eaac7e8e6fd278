#pragma once
// Path-pattern rule sets compiled for the engine: the rule document (qnl_pack_loader's
// `RawPathPatternDoc`) read, every condition compiled once, severities mapped to levels.
//
//   auto rules = parse_path_pattern_rules(text);        // or "path-pattern TOML parse error: ..."
//   condition_matches(rules->at(0).condition, "C:\\Tools\\x.exe", {"-c", "curl"});
//
// Globs of `PathIn` (whole path, case-sensitive; `*` and `?` also match separators; `**` as a
// whole component matches any number of components; `[...]` classes with `!` or `^` negation and
// ranges; `{a,b}` alternatives; `\` is a separator, never an escape, and reads as `/`, in the
// pattern and in the path) are translated to one RE2 set per condition: linear-time matching,
// whatever a rule pack holds. A bad glob: "error parsing glob '<pattern>': <reason>".

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qnl_pack_loader/path_pattern_doc.hpp"
#include "qnl_posture_evidence/exec_signal_records.hpp"

namespace qnl_exec_signals {

// The compiled patterns of one `PathIn`.
class GlobSet {
 public:
  static std::expected<GlobSet, std::string> compile(const std::vector<std::string>& patterns);
  // True when any pattern matches the whole path (its `\` read as `/`); an empty set never does.
  bool matches(std::string_view path) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The regular expression (RE2 syntax, for a whole-text match) of one glob, or the reason it is
// not a glob.
std::expected<std::string, std::string> glob_to_regex(std::string_view pattern);

struct PatternCondition;
struct PatternBoth {
  std::unique_ptr<PatternCondition> first;
  std::unique_ptr<PatternCondition> second;
};
// PathIn, ArgsContain, ArgsContainAll, Both, Any.
struct PatternCondition {
  std::variant<GlobSet, std::string, std::vector<std::string>, PatternBoth, std::vector<PatternCondition>> v;
};

struct CompiledPathPatternRule {
  std::string id;
  std::vector<std::string> technique_ids;
  PatternCondition condition;
  bool block = false;
  qnl_posture_evidence::ExecSeverity severity = qnl_posture_evidence::ExecSeverity::Medium;
};

using PathPatternRuleSet = std::shared_ptr<const std::vector<CompiledPathPatternRule>>;

// The rule set of a document; "path-pattern TOML parse error: <reader's text>" or
// "rule '<id>': <glob error>".
std::expected<PathPatternRuleSet, std::string> parse_path_pattern_rules(std::string_view text);
std::expected<PatternCondition, std::string> compile_condition(const qnl_pack_loader::PatternConditionToml& c);
bool condition_matches(const PatternCondition& c, std::string_view path, const std::vector<std::string>& args);

}  // namespace qnl_exec_signals
