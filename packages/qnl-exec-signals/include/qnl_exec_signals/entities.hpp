#pragma once
// Known entities: what identifies one (a composition of signal ids), the id it is given (its
// `cae_id`, from a colon-separated template) and what happens when it is found.
//
//   auto def = compile_entity_definition(raw);                  // from a pack manifest
//   composition_matches(def->composition, ctx.signal_ids);      // "path:bash" in the set, ...
//   build_cae_id("cpe:2.3:a:gnu:bash:5:*:*:*:*:*", ctx);         // fewer than 11 parts: unchanged
//
// Signal ids are a namespace and a name: "yara:<rule>", "sigma:<rule>", "path:<rule id>",
// "hash:<64 lower-case hex digits>", "ancestor:<cae_id>". Pack texts may name the first three.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "qnl_exec_signals/exec_input.hpp"
#include "qnl_pack_loader/manifest.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_exec_signals {

using qnl_posture_evidence::RawPolicyAction;

class ExecAnalysisContext;

// The platform and architecture a `cae_id` names, and the key of the packs' per-platform path
// lists: the system's agents are described as Windows x86-64 ones on every build.
struct EntityPlatform {
  std::string_view platform_key = "windows";
  std::string_view architecture = "x86_64";
};
inline constexpr EntityPlatform kEntityPlatform{};

struct SignalRef {
  enum class Kind : std::uint8_t { Yara, Sigma, Path, Hash, Ancestor };
  Kind kind = Kind::Path;
  std::string name;  // every kind but Hash
  Sha256 digest{};   // Hash only

  static SignalRef yara(std::string n) { return {Kind::Yara, std::move(n), {}}; }
  static SignalRef sigma(std::string n) { return {Kind::Sigma, std::move(n), {}}; }
  static SignalRef path(std::string n) { return {Kind::Path, std::move(n), {}}; }
  static SignalRef hash(const Sha256& d) { return {Kind::Hash, {}, d}; }
  static SignalRef ancestor(std::string cae_id) { return {Kind::Ancestor, std::move(cae_id), {}}; }
  friend bool operator==(const SignalRef&, const SignalRef&) = default;
};

// The canonical text: the namespace, ':' and the name (the digest as 64 lower-case hex digits).
std::string signal_id_text(const SignalRef& ref);

// A signal text of a pack: "yara:", "sigma:" or "path:" (exact, case included) and the rest (which
// may be empty). Else "unknown signal namespace in '<text>': expected 'yara:', 'sigma:', or
// 'path:'".
std::expected<SignalRef, std::string> parse_signal_ref(std::string_view text);

struct WeightedSignal {
  SignalRef signal;
  std::uint32_t weight = 0;
  friend bool operator==(const WeightedSignal&, const WeightedSignal&) = default;
};
struct AnyOfSignals {
  std::vector<SignalRef> signals;
  friend bool operator==(const AnyOfSignals&, const AnyOfSignals&) = default;
};
struct AllOfSignals {
  std::vector<SignalRef> signals;
  friend bool operator==(const AllOfSignals&, const AllOfSignals&) = default;
};
struct ScoredSignals {
  std::vector<WeightedSignal> weights;
  std::uint32_t threshold = 0;
  friend bool operator==(const ScoredSignals&, const ScoredSignals&) = default;
};
using Composition = std::variant<AnyOfSignals, AllOfSignals, ScoredSignals>;

// Any: one listed id present (never for an empty list). All: every listed id present (always for
// an empty list). Scored: the weights of the present ids (an id listed twice counts twice) add up
// to the threshold; the sum saturates at 2^32-1 instead of wrapping, so threshold 0 always matches.
bool composition_matches(const Composition& c, const std::unordered_set<std::string>& signal_ids);

struct EntityDefinition {
  std::string title;
  std::string cae_id_template;
  Composition composition;
  qnl_wire::Uuid id;
  RawPolicyAction direct_action = RawPolicyAction::Allow;
  RawPolicyAction ancestry_action = RawPolicyAction::Allow;
  friend bool operator==(const EntityDefinition&, const EntityDefinition&) = default;
};

// A manifest's definition with its signal texts parsed; the first text that does not parse is the
// error (the caller names the definition). Nothing else is checked.
std::expected<EntityDefinition, std::string> compile_entity_definition(const qnl_pack_loader::RawEntityDefinition& raw);

// The entity id: a template of 11 colon-separated parts (the 11th keeps any further ':') gets the
// platform key for a part 6 that is exactly "*", the architecture for part 7, and "sha256_" with
// the executable's digest for part 9 when the context holds one; any other template is unchanged.
std::string build_cae_id(std::string_view tmpl, const ExecAnalysisContext& ctx,
                         const EntityPlatform& platform = kEntityPlatform);

// "allow", "allow_and_emit", "deny".
std::string_view action_text(RawPolicyAction a);

}  // namespace qnl_exec_signals
