#include "qv_ai_domain/entity_id.hpp"

#include <array>

namespace qv_ai_domain {

namespace {

constexpr std::array<std::string_view, 4> kPrefix{"tid", "rid", "uid", "did"};

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string json_component_error(std::string message) { return "failed to parse entity id: " + message; }

}  // namespace

std::string_view id_component_prefix(IdComponentKind kind) { return kPrefix.at(static_cast<std::size_t>(kind)); }

std::string escape_id_component(std::string_view value) {
  return replace_all(replace_all(value, ":", "%3A"), ",", "%2C");
}

std::string unescape_id_component(std::string_view text) {
  return replace_all(replace_all(text, "%3A", ":"), "%2C", ",");
}

std::string format_id_component(IdComponentKind kind, std::string_view value) {
  std::string out(id_component_prefix(kind));
  out += ':';
  out += escape_id_component(value);
  return out;
}

std::expected<std::string, std::string> parse_prefixed_component(IdComponentKind kind, std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return std::unexpected(std::string("missing ':' in prefix"));
  }
  const auto prefix = text.substr(0, colon);
  if (prefix.size() != 3) {
    return std::unexpected("Unexpected prefix length (expected 3), got '" + std::string(prefix) + "'");
  }
  const auto expected = id_component_prefix(kind);
  if (prefix != expected) return std::unexpected("unexpected prefix. expected '" + std::string(expected) + "'");
  return unescape_id_component(text.substr(colon + 1));
}

std::string to_string(const TenantId& id) { return format_id_component(IdComponentKind::Tenant, id.tenant); }
std::string to_string(const RealmId& id) {
  return format_id_component(IdComponentKind::Tenant, id.tenant) + "," +
         format_id_component(IdComponentKind::Realm, id.realm);
}
std::string to_string(const UserId& id) {
  return format_id_component(IdComponentKind::Tenant, id.tenant) + "," +
         format_id_component(IdComponentKind::Realm, id.realm) + "," +
         format_id_component(IdComponentKind::User, id.user);
}
std::string to_string(const DeviceId& id) {
  return format_id_component(IdComponentKind::Tenant, id.tenant) + "," +
         format_id_component(IdComponentKind::Realm, id.realm) + "," +
         format_id_component(IdComponentKind::Device, id.device);
}
std::string to_string(const EntityId& id) {
  return std::visit([](const auto& v) { return to_string(v); }, static_cast<const EntityId::variant_type&>(id));
}

std::expected<CredentialId, std::string> CredentialId::parse(std::string_view text) {
  auto u = qnl_wire::parse_uuid(text);
  if (!u) return std::unexpected(std::move(u.error()));
  return CredentialId{*u};
}
std::string to_string(const CredentialId& id) { return qnl_wire::format_uuid(id.uuid); }

namespace detail {

template <IdComponentKind K>
std::expected<ComponentText<K>, std::string> ComponentText<K>::parse(std::string_view text) {
  auto v = parse_prefixed_component(K, text);
  if (!v) return std::unexpected(json_component_error(std::move(v.error())));
  return ComponentText<K>{std::move(*v)};
}
template <IdComponentKind K>
std::string ComponentText<K>::format(const ComponentText<K>& c) {
  return format_id_component(K, c.value);
}

template <IdComponentKind K>
const qnl_wire::TypeOps& ComponentCodec<K>::ops() {
  // Reads and writes through the component's text type, moving the value in and out.
  static const qnl_wire::TypeOps o{
      [](const qnl_wire::TypeOps&, qnl_wire::Deserializer& d, void* out) -> qnl_wire::Status {
        ComponentText<K> c;
        if (auto s = qnl_wire::ops<ComponentText<K>>().deserialize(d, &c); !s) return s;
        *static_cast<std::string*>(out) = std::move(c.value);
        return {};
      },
      [](const qnl_wire::TypeOps&, qnl_wire::Emitter& e, const void* in) {
        const ComponentText<K> c{*static_cast<const std::string*>(in)};
        qnl_wire::ops<ComponentText<K>>().serialize(e, &c);
      }};
  return o;
}
template struct ComponentText<IdComponentKind::Tenant>;
template struct ComponentText<IdComponentKind::Realm>;
template struct ComponentText<IdComponentKind::User>;
template struct ComponentText<IdComponentKind::Device>;
template struct ComponentCodec<IdComponentKind::Tenant>;
template struct ComponentCodec<IdComponentKind::Realm>;
template struct ComponentCodec<IdComponentKind::User>;
template struct ComponentCodec<IdComponentKind::Device>;

std::expected<CredentialId, std::string> parse_credential_id(std::string_view text) {
  return CredentialId::parse(text);
}
std::string format_credential_id(const CredentialId& id) { return to_string(id); }

}  // namespace detail

}  // namespace qv_ai_domain
