#pragma once
// The document of a "path_patterns" rule set: rules that test an executable's path and
// arguments.
//
//   [[path_pattern_rules]]
//   id = "curl-pipe"
//   severity = "High"                    # any text; unknown words mean medium
//   technique_ids = ["T1105"]            # default: none
//   block = true                         # default: false
//   condition = { Both = [ { PathIn = ['C:\Tools\*'] }, { ArgsContainAll = ['-c', 'curl'] } ] }
//
// A condition is a table of exactly one entry naming its alternative: `PathIn` (array of glob
// patterns), `ArgsContain` (a string), `ArgsContainAll` (array of strings), `Both` (exactly two
// conditions, as an array or as a table keyed "0" then "1"), `Any` (array of conditions); a bare
// string is never a condition. The value forms are those of the manifest (manifest.hpp).

#include <string>
#include <string_view>
#include <vector>

#include "qnl_pack_loader/value_forms.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/record.hpp"
#include "qnl_wire/toml_document.hpp"

namespace qnl_pack_loader {

struct PatternConditionToml;

// The two conditions of `Both`, each in an allocation of its own.
struct PatternPair {
  Boxed<PatternConditionToml> first;
  Boxed<PatternConditionToml> second;
  friend bool operator==(const PatternPair&, const PatternPair&) = default;
};

// Alternatives in order: PathIn, ArgsContain, ArgsContainAll, Both, Any (build them with
// std::in_place_index, PathIn and ArgsContainAll sharing a type).
struct PatternConditionToml : qnl_wire::Enum<std::vector<std::string>, std::string, std::vector<std::string>,
                                             PatternPair, std::vector<PatternConditionToml>> {
  using Enum::Enum;
  enum Kind : std::size_t { PathIn, ArgsContain, ArgsContainAll, Both, Any };
};

struct PathPatternRule {
  std::string id;
  std::string severity;  // as written
  std::vector<std::string> technique_ids;
  bool block = false;
  PatternConditionToml condition;
  friend bool operator==(const PathPatternRule&, const PathPatternRule&) = default;
};

struct RawPathPatternDoc {
  std::vector<PathPatternRule> path_pattern_rules;
  friend bool operator==(const RawPathPatternDoc&, const RawPathPatternDoc&) = default;
};

// Reads a path-pattern document: every rule, or one error.
qnl_wire::TomlResult<RawPathPatternDoc> parse_path_pattern_doc(std::string_view text);

}  // namespace qnl_pack_loader

// ---------------------------------------------------------------- wire tables

// "expected tuple with length 2", "expected table key `0`, but was `1`".
template <>
struct qnl_wire::Codec<qnl_pack_loader::PatternPair> {
  static const ::qnl_wire::TypeOps& ops();
};
QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::PatternConditionToml);
QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::PathPatternRule);
QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::RawPathPatternDoc);

template <>
inline constexpr auto qnl_wire::schema<qnl_pack_loader::PatternConditionToml> =
    qnl_wire::external_enum<qnl_pack_loader::PatternConditionToml>("PatternConditionToml", "PathIn", "ArgsContain",
                                                                   "ArgsContainAll", "Both", "Any");
template <>
inline constexpr auto qnl_wire::schema<qnl_pack_loader::PathPatternRule> =
    qnl_wire::record<qnl_pack_loader::PathPatternRule>(
        "PathPatternRule", qnl_wire::field<&qnl_pack_loader::PathPatternRule::id>("id"),
        qnl_wire::field<&qnl_pack_loader::PathPatternRule::severity>("severity"),
        qnl_wire::field<&qnl_pack_loader::PathPatternRule::technique_ids>("technique_ids").defaulted(),
        qnl_wire::field<&qnl_pack_loader::PathPatternRule::block>("block").defaulted(),
        qnl_wire::field<&qnl_pack_loader::PathPatternRule::condition>("condition"));
template <>
inline constexpr auto qnl_wire::schema<qnl_pack_loader::RawPathPatternDoc> =
    qnl_wire::record<qnl_pack_loader::RawPathPatternDoc>(
        "RawPathPatternDoc",
        qnl_wire::field<&qnl_pack_loader::RawPathPatternDoc::path_pattern_rules>("path_pattern_rules").defaulted());
