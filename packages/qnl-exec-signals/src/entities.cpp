#include "qnl_exec_signals/entities.hpp"

#include <limits>

#include "qnl_exec_signals/context.hpp"

namespace qnl_exec_signals {

namespace {

std::string_view prefix_of(SignalRef::Kind k) {
  switch (k) {
    case SignalRef::Kind::Yara: return "yara:";
    case SignalRef::Kind::Sigma: return "sigma:";
    case SignalRef::Kind::Path: return "path:";
    case SignalRef::Kind::Hash: return "hash:";
    case SignalRef::Kind::Ancestor: return "ancestor:";
  }
  return "";
}

bool present(const SignalRef& ref, const std::unordered_set<std::string>& ids) {
  return ids.contains(signal_id_text(ref));
}

std::expected<std::vector<SignalRef>, std::string> parse_all(const std::vector<std::string>& texts) {
  std::vector<SignalRef> out;
  out.reserve(texts.size());
  for (const auto& t : texts) {
    auto r = parse_signal_ref(t);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

std::string signal_id_text(const SignalRef& ref) {
  std::string out(prefix_of(ref.kind));
  out += ref.kind == SignalRef::Kind::Hash ? qnl_wire::hex_encode(ref.digest) : ref.name;
  return out;
}

std::expected<SignalRef, std::string> parse_signal_ref(std::string_view text) {
  if (text.starts_with("yara:")) return SignalRef::yara(std::string(text.substr(5)));
  if (text.starts_with("sigma:")) return SignalRef::sigma(std::string(text.substr(6)));
  if (text.starts_with("path:")) return SignalRef::path(std::string(text.substr(5)));
  return std::unexpected("unknown signal namespace in '" + std::string(text) +
                         "': expected 'yara:', 'sigma:', or 'path:'");
}

bool composition_matches(const Composition& c, const std::unordered_set<std::string>& ids) {
  if (const auto* any = std::get_if<AnyOfSignals>(&c)) {
    for (const auto& s : any->signals)
      if (present(s, ids)) return true;
    return false;
  }
  if (const auto* all = std::get_if<AllOfSignals>(&c)) {
    for (const auto& s : all->signals)
      if (!present(s, ids)) return false;
    return true;
  }
  const auto& scored = std::get<ScoredSignals>(c);
  std::uint64_t sum = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  for (const auto& w : scored.weights) {
    if (present(w.signal, ids)) sum = std::min(kMax, sum + w.weight);
  }
  return sum >= scored.threshold;
}

std::expected<EntityDefinition, std::string> compile_entity_definition(const qnl_pack_loader::RawEntityDefinition& raw) {
  EntityDefinition def;
  def.title = raw.title;
  def.cae_id_template = raw.cae_id_template;
  def.id = raw.id;
  def.direct_action = raw.direct_action;
  def.ancestry_action = raw.ancestry_action;
  if (const auto* any = std::get_if<qnl_posture_evidence::RawAnyOf>(&raw.composition)) {
    auto refs = parse_all(any->signals);
    if (!refs) return std::unexpected(std::move(refs.error()));
    def.composition = AnyOfSignals{std::move(*refs)};
  } else if (const auto* all = std::get_if<qnl_posture_evidence::RawAllOf>(&raw.composition)) {
    auto refs = parse_all(all->signals);
    if (!refs) return std::unexpected(std::move(refs.error()));
    def.composition = AllOfSignals{std::move(*refs)};
  } else {
    const auto& scored = std::get<qnl_posture_evidence::RawScored>(raw.composition);
    ScoredSignals out;
    out.threshold = scored.threshold;
    for (const auto& w : scored.weights) {
      auto ref = parse_signal_ref(w.signal);
      if (!ref) return std::unexpected(std::move(ref.error()));
      out.weights.push_back({std::move(*ref), w.weight});
    }
    def.composition = std::move(out);
  }
  return def;
}

std::string build_cae_id(std::string_view tmpl, const ExecAnalysisContext& ctx, const EntityPlatform& platform) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 10) {
    auto colon = tmpl.find(':', start);
    if (colon == std::string_view::npos) break;
    parts.emplace_back(tmpl.substr(start, colon - start));
    start = colon + 1;
  }
  parts.emplace_back(tmpl.substr(start));
  if (parts.size() < 11) return std::string(tmpl);
  if (parts[6] == "*") parts[6] = platform.platform_key;
  if (parts[7] == "*") parts[7] = platform.architecture;
  if (parts[9] == "*" && ctx.binary_sha256) parts[9] = "sha256_" + qnl_wire::hex_encode(*ctx.binary_sha256);
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += ":" + parts[i];
  return out;
}

std::string_view action_text(RawPolicyAction a) { return qnl_wire::wire_name(a); }

}  // namespace qnl_exec_signals
