#pragma once
// Typed identifiers of the tenant / realm / user / device hierarchy.
//
// Each identifier is made of text components. A component's text is its kind's three-letter
// prefix ("tid", "rid", "uid", "did"), ':' and the value with ':' escaped as "%3A" and ',' as
// "%2C". Identifiers hold the unescaped values; their text form joins the component texts with
// ','. In JSON a TenantId is the tenant's component text, the others arrays of component texts,
// and an EntityId holds any one of them, externally tagged ({"user":["tid:a","rid:b","uid:c"]}).
//
// `CredentialId` is the UUID credential identifier of the domain records (the credential
// database, identity sessions, enrollment); the credential store has an identifier of its own
// (credstore::CredentialId).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qnl_wire/newtype.hpp"
#include "qnl_wire/record.hpp"

namespace qv_ai_domain {

enum class IdComponentKind : std::uint8_t { Tenant, Realm, User, Device };

// "tid", "rid", "uid", "did".
std::string_view id_component_prefix(IdComponentKind kind);

// ':' -> "%3A", then ',' -> "%2C"; nothing else changes.
std::string escape_id_component(std::string_view value);
// "%3A" -> ':', then "%2C" -> ','; only these upper-case sequences are decoded.
std::string unescape_id_component(std::string_view text);
// prefix, ':', escaped value.
std::string format_id_component(IdComponentKind kind, std::string_view value);
// The unescaped value of a component text of the expected kind, or the reason it is not one:
// "missing ':' in prefix", "Unexpected prefix length (expected 3), got '<p>'",
// "unexpected prefix. expected '<prefix>'".
std::expected<std::string, std::string> parse_prefixed_component(IdComponentKind kind, std::string_view text);

struct TenantId {
  std::string tenant;
  friend auto operator<=>(const TenantId&, const TenantId&) = default;
};
struct RealmId {
  std::string tenant;
  std::string realm;
  friend auto operator<=>(const RealmId&, const RealmId&) = default;
};
struct UserId {
  std::string tenant;
  std::string realm;
  std::string user;
  friend auto operator<=>(const UserId&, const UserId&) = default;
};
struct DeviceId {
  std::string tenant;
  std::string realm;
  std::string device;
  friend auto operator<=>(const DeviceId&, const DeviceId&) = default;
};

// Variant order: tenant, realm, user, device.
struct EntityId : qnl_wire::Enum<TenantId, RealmId, UserId, DeviceId> {
  using Enum::Enum;
};

// Text forms: the component texts joined by ','.
std::string to_string(const TenantId& id);
std::string to_string(const RealmId& id);
std::string to_string(const UserId& id);
std::string to_string(const DeviceId& id);
std::string to_string(const EntityId& id);

// The UUID credential identifier; text form 36 lower-case hyphenated characters.
struct CredentialId {
  qnl_wire::Uuid uuid;
  static CredentialId new_v4() { return {qnl_wire::uuid_v4()}; }
  static std::expected<CredentialId, std::string> parse(std::string_view text);
  friend auto operator<=>(const CredentialId&, const CredentialId&) = default;
};
std::string to_string(const CredentialId& id);

namespace detail {
// What a reader of a component names when it finds something other than a text.
constexpr std::string_view component_expecting(IdComponentKind kind) {
  switch (kind) {
    case IdComponentKind::Tenant: return "Handle with Prefix t";
    case IdComponentKind::Realm: return "Handle with Prefix r";
    case IdComponentKind::User: return "Handle with Prefix u";
    case IdComponentKind::Device: return "Handle with Prefix d";
  }
  return "a string";
}
// One component in JSON: its text, parsed for kind K.
template <IdComponentKind K>
struct ComponentText {
  std::string value;
  static std::expected<ComponentText, std::string> parse(std::string_view text);
  static std::string format(const ComponentText& c);
};
// Reads and writes one std::string member as a component text of kind K.
template <IdComponentKind K>
struct ComponentCodec {
  static const qnl_wire::TypeOps& ops();
};
std::expected<CredentialId, std::string> parse_credential_id(std::string_view text);
std::string format_credential_id(const CredentialId& id);
}  // namespace detail

}  // namespace qv_ai_domain

template <qv_ai_domain::IdComponentKind K>
inline constexpr auto qnl_wire::schema<qv_ai_domain::detail::ComponentText<K>> =
    qnl_wire::text_value<qv_ai_domain::detail::ComponentText<K>>(&qv_ai_domain::detail::ComponentText<K>::parse,
                                                                 &qv_ai_domain::detail::ComponentText<K>::format,
                                                                 qv_ai_domain::detail::component_expecting(K));

// A TenantId wraps its tenant component: it reads and writes as the component's text, and a
// buffered value that holds it wrapped (a newtype) is unwrapped first.
template <>
struct qnl_wire::Codec<qv_ai_domain::TenantId>
    : qnl_wire::NewtypeCodec<&qv_ai_domain::TenantId::tenant,
                             qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::Tenant>> {};

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::RealmId> = qnl_wire::tuple_record<qv_ai_domain::RealmId>(
    "RealmId",
    qnl_wire::field<&qv_ai_domain::RealmId::tenant>("tenant")
        .with<qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::Tenant>>(),
    qnl_wire::field<&qv_ai_domain::RealmId::realm>("realm")
        .with<qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::Realm>>());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::UserId> = qnl_wire::tuple_record<qv_ai_domain::UserId>(
    "UserId",
    qnl_wire::field<&qv_ai_domain::UserId::tenant>("tenant")
        .with<qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::Tenant>>(),
    qnl_wire::field<&qv_ai_domain::UserId::realm>("realm")
        .with<qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::Realm>>(),
    qnl_wire::field<&qv_ai_domain::UserId::user>("user")
        .with<qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::User>>());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::DeviceId> = qnl_wire::tuple_record<qv_ai_domain::DeviceId>(
    "DeviceId",
    qnl_wire::field<&qv_ai_domain::DeviceId::tenant>("tenant")
        .with<qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::Tenant>>(),
    qnl_wire::field<&qv_ai_domain::DeviceId::realm>("realm")
        .with<qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::Realm>>(),
    qnl_wire::field<&qv_ai_domain::DeviceId::device>("device")
        .with<qv_ai_domain::detail::ComponentCodec<qv_ai_domain::IdComponentKind::Device>>());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::EntityId> =
    qnl_wire::external_enum<qv_ai_domain::EntityId>("EntityId", "tenant", "realm", "user", "device");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::CredentialId> = qnl_wire::text_value<qv_ai_domain::CredentialId>(
    &qv_ai_domain::detail::parse_credential_id, &qv_ai_domain::detail::format_credential_id,
    "a UUID string");
