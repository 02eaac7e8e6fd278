#include "qv_ai_domain/credstore_records.hpp"

#include <array>

#include "qnl_error/diagnostic.hpp"

namespace qv_ai_domain::credstore {

using namespace qnl_error;

KeyUsage KeyUsage::unit(Index i) {
  switch (i) {
    case Authentication: return KeyUsage{std::in_place_index<Authentication>};
    case Signing: return KeyUsage{std::in_place_index<Signing>};
    case Encryption: return KeyUsage{std::in_place_index<Encryption>};
    case Attestation: return KeyUsage{std::in_place_index<Attestation>};
    case AcmeAccount: return KeyUsage{std::in_place_index<AcmeAccount>};
    case General: return KeyUsage{std::in_place_index<General>};
    case Custom: break;
  }
  return KeyUsage{std::in_place_index<Custom>};
}

std::string debug_string(const KeyUsage& u, bool pretty) {
  static constexpr std::array<std::string_view, 6> kNames{"Authentication", "Signing", "Encryption",
                                                          "Attestation",    "AcmeAccount", "General"};
  if (u.index() == KeyUsage::Custom) return diag_tuple(pretty, "Custom", {diag_quote(std::get<KeyUsage::Custom>(u))});
  return std::string(kNames.at(u.index()));
}

std::string to_string(const CredentialId& id) {
  if (id.index() == 0) return qnl_wire::format_ulid(std::get<0>(id));
  return std::get<1>(id);
}

std::string to_string(const CredentialIdentity& identity) {
  switch (identity.index()) {
    case 0:
      return qv_ai_domain::to_string(std::get<0>(identity));
    case 1:
      return qnl_wire::format_uuid(std::get<1>(identity).id);
    case 2:
      return qnl_wire::format_ulid(std::get<2>(identity).id);
    default:
      return std::get<3>(identity);
  }
}

std::string_view to_string(CredentialState s) {
  static constexpr std::array<std::string_view, 5> k{"pending", "active", "suspended", "revoked", "expired"};
  return k.at(static_cast<std::size_t>(s));
}

Credential Credential::create(CredentialId id, CredentialIdentity identity, std::vector<KeyReference> key_refs,
                              UtcTimestamp now) {
  Credential c;
  c.id = std::move(id);
  c.identity = std::move(identity);
  c.key_refs = std::move(key_refs);
  c.state = CredentialState::Pending;
  c.created_at = now;
  return c;
}

CredentialTombstone CredentialTombstone::of(const Credential& c, std::optional<std::string> reason, DigestData digest,
                                            UtcTimestamp now) {
  CredentialTombstone t;
  t.credential_id = c.id;
  t.identity = c.identity;
  t.final_state = c.state;
  t.generation = c.generation;
  t.created_at = c.created_at;
  t.deleted_at = now;
  t.deletion_reason = std::move(reason);
  t.correlation_id = c.correlation_id;
  t.credential_digest = std::move(digest);
  t.key_count = c.key_refs.size();
  t.cert_count = c.cert_refs.size();
  t.had_attestation = c.attestation_ref.has_value();
  t.had_evidence = c.evidence_ref.has_value();
  t.metadata = c.metadata;
  return t;
}

namespace {
template <class T>
std::vector<std::uint8_t> bytes_of(const T& v) {
  const std::string s = qnl_wire::to_json(v);
  return {s.begin(), s.end()};
}
}  // namespace

std::vector<std::uint8_t> to_json_bytes(const Credential& c) { return bytes_of(c); }
std::vector<std::uint8_t> to_json_bytes(const CredentialTombstone& t) { return bytes_of(t); }

qnl_wire::Result<Credential> credential_from_json(std::span<const std::uint8_t> bytes) {
  return qnl_wire::from_json<Credential>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace qv_ai_domain::credstore
