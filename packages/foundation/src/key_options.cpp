#include "foundation/key_options.hpp"

#include <charconv>

#include "foundation/secret_diag.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace foundation {

namespace {

const KeyExtension* first_extension(const std::optional<std::vector<KeyExtension>>& extensions, std::string_view id) {
  if (!extensions) return nullptr;
  for (const auto& e : *extensions) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool bool_param(const KeyExtension& e, std::string_view name) {
  const auto* v = e.params.find(name);
  return v && v->kind() == qnl_wire::ValueKind::Bool && v->as_bool();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    auto end = i < 2 ? text.find('.', pos) : text.size();
    if (end == std::string_view::npos || end == pos) return std::nullopt;
    auto piece = text.substr(pos, end - pos);
    if (piece.size() > 1 && piece[0] == '0') return std::nullopt;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    pos = end + 1;
  }
  return v;
}

std::string to_string(const SemVer& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::optional<TpmEkPolicy> tpm_ek_policy(const std::optional<std::vector<KeyExtension>>& extensions) {
  const auto* e = first_extension(extensions, kTpmEkPolicyExtension);
  if (!e) return std::nullopt;
  return TpmEkPolicy{bool_param(*e, "enable_policy_activation"), bool_param(*e, "verify_ek_cert")};
}

bool key_create_selection_is_strict(const std::optional<std::vector<KeyExtension>>& extensions) {
  const auto* e = first_extension(extensions, kKeyCreateSelectionExtension);
  if (!e) return false;
  const auto* mode = e->params.find("mode");
  return mode && mode->is_string() && mode->as_string() == "strict";
}

std::optional<std::string> tpm_primary_strategy(const std::optional<std::vector<KeyExtension>>& extensions) {
  const auto* e = first_extension(extensions, kTpmPrimaryStrategyExtension);
  if (!e) return std::nullopt;
  const auto* s = e->params.find("strategy");
  if (!s || !s->is_string()) return std::nullopt;
  return s->as_string();
}

void render(qnl_error::DiagWriter& w, PivFlags f) {
  static constexpr std::pair<PivFlag, std::string_view> kNames[] = {{PivFlag::NoFlags, "NoFlags"},
                                                                     {PivFlag::WipeDevice, "WipeDevice"},
                                                                     {PivFlag::SetSecrets, "SetSecrets"},
                                                                     {PivFlag::SetCHUID, "SetCHUID"},
                                                                     {PivFlag::SkipKeyCreate, "SkipKeyCreate"}};
  w.raw("FlagSet(");
  bool first = true;
  for (const auto& [flag, name] : kNames) {
    if (!f.contains(flag)) continue;
    if (!first) w.raw(" | ");
    first = false;
    w.raw(name);
  }
  w.raw(")");
}

void render(qnl_error::DiagWriter& w, const ProviderData& d) {
  w.tuple("PivData")
      .entry_with([&](qnl_error::DiagWriter& piv) {
        piv.record("ReqPivProviderData").field("management_key", d.piv.management_key).field("flags", d.piv.flags).finish();
      })
      .finish();
}

std::string debug_string(PivFlags f) { return qnl_error::diagnostic(f); }
std::string debug_string(const ProviderData& d) { return qnl_error::diagnostic(d); }
std::string debug_string(const std::optional<ProviderData>& d) { return qnl_error::diagnostic(d); }

std::optional<std::string> attribute_label(const std::optional<AttributeMap>& attributes) {
  if (!attributes) return std::nullopt;
  const auto* v = attributes->find("label");
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<AttributeMap> attributes_with_label(const std::optional<qnl_wire::JsonValue>& attributes,
                                                  const std::optional<std::string>& label) {
  AttributeMap map = attributes && attributes->is_object() ? *attributes : qnl_wire::JsonValue::object();
  if (label) {
    auto trimmed = qnl_wire::trim_unicode_space(*label);
    auto& members = map.as_object();
    if (!trimmed.empty()) {
      map.insert("label", std::string(trimmed));
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first != "label") continue;
        if (i + 1 != members.size()) members[i] = std::move(members.back());
        members.pop_back();
        break;
      }
    }
  }
  if (map.as_object().empty()) return std::nullopt;
  return map;
}

std::optional<std::string> attribute_text(const AttributeMap& attributes, std::string_view name) {
  const auto* v = attributes.find(name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<Bytes> attribute_bytes(const AttributeMap& attributes, std::string_view name) {
  auto text = attribute_text(attributes, name);
  if (!text) return std::nullopt;
  auto bytes = qnl_wire::base64_decode(*text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void set_attribute_path(AttributeMap& attributes, const std::vector<std::string>& path, qnl_wire::JsonValue value) {
  if (path.empty()) return;
  if (!attributes.is_object()) attributes = qnl_wire::JsonValue::object();
  qnl_wire::JsonValue* current = &attributes;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!current->find(path[i])) current->insert(path[i], qnl_wire::JsonValue::object());
    auto& members = current->as_object();
    qnl_wire::JsonValue* next = nullptr;
    for (auto& m : members) {
      if (m.first == path[i]) next = &m.second;
    }
    if (!next->is_object()) *next = qnl_wire::JsonValue::object();
    current = next;
  }
  current->insert(path.back(), std::move(value));
}

}  // namespace foundation
