#pragma once
// The ACME records in their wire form: what the client reads from the server (directory, order,
// authorization, challenge, problem document) and the payloads it writes (newAccount, newOrder,
// finalize, the device-attestation answer). Each is declared once here; the qnl-wire engine
// derives its reader and writer.
//
// Reading is lenient: members may come in any order, unknown members are skipped, an optional
// member may be missing or null; a member given twice, a wrong type, an unknown status and
// anything but white space after the one JSON value fail the whole read. Writing is strict:
// compact JSON, members in declaration order, absent optional members left out.
//
//   auto dir = qnl_wire::from_json<brevane::Directory>(body);       // or a qnl_wire::WireError
//   brevane::NewOrderRequest req{std::nullopt, {brevane::Identifier::dns("a.example")}, std::nullopt};
//   qnl_wire::to_json(req);            // {"identifiers":[{"type":"dns","value":"a.example"}]}

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_net/ip_wire.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/record.hpp"
#include "qnl_wire/unescaped_text.hpp"

namespace brevane {

using qnl_wire::Bytes;

// ---------------------------------------------------------------- identifiers

// An identifier of an order or authorization: {"type": kind, "value": value}. The value of an
// "ip" identifier is held as an address and written in its canonical text form.
struct Identifier : qnl_wire::Enum<std::string, qnl_net::IpAddr, std::string, std::string> {
  enum class Kind : std::uint8_t { Dns, Ip, PermanentIdentifier, HardwareModule };
  using Enum::Enum;

  static Identifier dns(std::string name) { return make<0>(std::move(name)); }
  static Identifier ip(qnl_net::IpAddr address) { return make<1>(address); }
  static Identifier permanent_identifier(std::string text) { return make<2>(std::move(text)); }
  static Identifier hardware_module(std::string text) { return make<3>(std::move(text)); }

  Kind kind() const { return static_cast<Kind>(index()); }
  // The value's wire text: the name or text as it is, the address in its text form. This is also
  // the identifier's text form in problem texts.
  std::string text() const;
  std::string debug_string(bool pretty = false) const;

  friend bool operator==(const Identifier& a, const Identifier& b) {
    return static_cast<const variant_type&>(a) == static_cast<const variant_type&>(b);
  }

 private:
  template <std::size_t I, class V>
  static Identifier make(V&& v) {
    Identifier out;
    out.emplace<I>(std::forward<V>(v));
    return out;
  }
};

// ---------------------------------------------------------------- statuses and challenge types

enum class OrderStatus : std::uint8_t { Pending, Ready, Processing, Valid, Invalid };
enum class AuthorizationStatus : std::uint8_t { Pending, Valid, Invalid, Revoked, Expired, Deactivated };
enum class ChallengeStatus : std::uint8_t { Pending, Processing, Valid, Invalid };

enum class KnownChallengeType : std::uint8_t { Http01, Dns01, TlsAlpn01, DeviceAttest01, QvDeviceAttestRats01 };

// A challenge's type: one of the known names (exact, case-sensitive), or any other text as it came.
// Two types are equal when they are the same known type, or other texts equal byte for byte.
struct ChallengeType : qnl_wire::Enum<KnownChallengeType, std::string> {
  using Enum::Enum;
  bool is(KnownChallengeType t) const { return index() == 0 && std::get<0>(*this) == t; }
  // The wire text.
  std::string text() const;
  friend bool operator==(const ChallengeType& a, const ChallengeType& b) {
    return static_cast<const variant_type&>(a) == static_cast<const variant_type&>(b);
  }
};

// ---------------------------------------------------------------- renewal information

// The certificate an order replaces: on the wire "<authority_key_identifier>.<serial>", the two
// parts as the server expects them (base64url); neither is computed nor checked here.
struct CertificateIdentifier {
  std::string authority_key_identifier;
  std::string serial;
  std::string text() const { return authority_key_identifier + "." + serial; }
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const CertificateIdentifier&, const CertificateIdentifier&) = default;
};
// Splits at the first '.': "a string containing 2 '.'-delimited parts" without one, "only one
// '.' delimiter should be present" with a second; empty parts are accepted.
std::expected<CertificateIdentifier, std::string> parse_certificate_identifier(std::string_view text);
std::string format_certificate_identifier(const CertificateIdentifier& id);

// ---------------------------------------------------------------- problem documents

struct Subproblem {
  std::optional<Identifier> identifier;
  std::optional<std::string> type;
  std::optional<std::string> detail;
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const Subproblem&, const Subproblem&) = default;
};

struct Problem {
  std::optional<std::string> type;
  std::optional<std::string> detail;
  std::optional<std::uint16_t> status;
  std::vector<Subproblem> subproblems;
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const Problem&, const Problem&) = default;
};

// Text forms. A subproblem: `for "<identifier>"`, ": <detail>", " (<type>)", each only when
// present. A problem: "API error", ": <detail>", " (<type>)", then ": <n> subproblems: " and the
// subproblems joined by ", " (the plural for every count); the status is not shown.
std::string to_string(const Subproblem& s);
std::string to_string(const Problem& p);

// ---------------------------------------------------------------- resources read

struct Meta {
  // Certificate profiles offered: name to description.
  std::map<std::string, std::string> profiles;
  friend bool operator==(const Meta&, const Meta&) = default;
};

struct Directory {
  std::string new_nonce;
  std::string new_account;
  std::string new_order;
  std::optional<std::string> new_authz;
  std::optional<std::string> revoke_cert;
  std::optional<std::string> key_change;
  // Present when the server accepts `replaces` (ACME renewal information).
  std::optional<std::string> renewal_info;
  Meta meta;  // missing: no profiles; null is refused
  friend bool operator==(const Directory&, const Directory&) = default;
};

struct OrderState {
  OrderStatus status = OrderStatus::Pending;
  std::vector<std::string> authorizations;  // URLs, in the server's order
  std::optional<Problem> error;
  std::string finalize;
  std::optional<std::string> certificate;
  std::optional<CertificateIdentifier> replaces;
  std::optional<std::string> profile;
  friend bool operator==(const OrderState&, const OrderState&) = default;
};

struct Challenge {
  ChallengeType type;
  std::string url;
  std::string token;
  ChallengeStatus status = ChallengeStatus::Pending;
  std::optional<Problem> error;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

struct AuthorizationState {
  Identifier identifier;
  AuthorizationStatus status = AuthorizationStatus::Pending;
  std::vector<Challenge> challenges;  // in the server's order
  bool wildcard = false;
  friend bool operator==(const AuthorizationState&, const AuthorizationState&) = default;
};

// ---------------------------------------------------------------- payloads written

// The JWS in flattened JSON form: three base64url texts without padding. The body of every
// signed request, and the external account binding inside a newAccount payload.
struct SignedBody {
  std::string protected_;
  std::string payload;  // empty for a POST-as-GET
  std::string signature;
  friend bool operator==(const SignedBody&, const SignedBody&) = default;
};

struct NewAccountPayload {
  std::vector<std::string> contact;  // always written, [] when empty
  bool terms_of_service_agreed = false;
  bool only_return_existing = false;  // written only when true
  std::optional<SignedBody> external_account_binding;
};

struct NewOrderRequest {
  std::optional<CertificateIdentifier> replaces;
  std::vector<Identifier> identifiers;
  std::optional<std::string> profile;
};

// The DER bytes of a PKCS#10 request, written as unpadded base64url.
struct FinalizePayload {
  Bytes csr;
};

// The answer to the "qv-device-attest-rats-01" challenge: the evidence bytes, unpadded base64url.
struct EvidencePayload {
  Bytes evidence;
};

// A payload that is the empty object "{}".
struct EmptyPayload {};

// A bool written only when true (with `.omit_if_empty()`).
struct TrueOrOmittedCodec {
  static const qnl_wire::TypeOps& ops();
};

}  // namespace brevane

// ---------------------------------------------------------------- declarations

template <>
inline constexpr auto qnl_wire::schema<brevane::Identifier> = qnl_wire::adjacent_enum<brevane::Identifier>(
    "Identifier", "type", "value", "dns", "ip", "permanent-identifier", "hardware-module");

template <>
inline constexpr auto qnl_wire::schema<brevane::OrderStatus> =
    qnl_wire::unit_enum<brevane::OrderStatus>("OrderStatus", "pending", "ready", "processing", "valid", "invalid");
template <>
inline constexpr auto qnl_wire::schema<brevane::AuthorizationStatus> = qnl_wire::unit_enum<brevane::AuthorizationStatus>(
    "AuthorizationStatus", "pending", "valid", "invalid", "revoked", "expired", "deactivated");
template <>
inline constexpr auto qnl_wire::schema<brevane::ChallengeStatus> =
    qnl_wire::unit_enum<brevane::ChallengeStatus>("ChallengeStatus", "pending", "processing", "valid", "invalid");
template <>
inline constexpr auto qnl_wire::schema<brevane::KnownChallengeType> = qnl_wire::unit_enum<brevane::KnownChallengeType>(
    "KnownChallengeType", "http-01", "dns-01", "tls-alpn-01", "device-attest-01", "qv-device-attest-rats-01");
template <>
inline constexpr auto qnl_wire::schema<brevane::ChallengeType> =
    qnl_wire::untagged_enum<brevane::ChallengeType>("ChallengeType");

// Read only from a JSON string written without escape sequences; anything else (an escaped
// string included) fails with "invalid type: ..., expected a borrowed string".
template <>
inline constexpr auto qnl_wire::schema<brevane::CertificateIdentifier> = qnl_wire::text_value<brevane::CertificateIdentifier>(
    &brevane::parse_certificate_identifier, &brevane::format_certificate_identifier, "a borrowed string");
template <>
struct qnl_wire::Codec<brevane::CertificateIdentifier> : qnl_wire::UnescapedTextCodec<brevane::CertificateIdentifier> {};

template <>
inline constexpr auto qnl_wire::schema<brevane::Subproblem> = qnl_wire::record<brevane::Subproblem>(
    "Subproblem", qnl_wire::field<&brevane::Subproblem::identifier>("identifier").omit_if_absent(),
    qnl_wire::field<&brevane::Subproblem::type>("type").omit_if_absent(),
    qnl_wire::field<&brevane::Subproblem::detail>("detail").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<brevane::Problem> = qnl_wire::record<brevane::Problem>(
    "Problem", qnl_wire::field<&brevane::Problem::type>("type").omit_if_absent(),
    qnl_wire::field<&brevane::Problem::detail>("detail").omit_if_absent(),
    qnl_wire::field<&brevane::Problem::status>("status").omit_if_absent(),
    qnl_wire::field<&brevane::Problem::subproblems>("subproblems").defaulted().omit_if_empty());

template <>
inline constexpr auto qnl_wire::schema<brevane::Meta> = qnl_wire::record<brevane::Meta>(
    "Meta", qnl_wire::field<&brevane::Meta::profiles>("profiles").defaulted().omit_if_empty());
template <>
inline constexpr auto qnl_wire::schema<brevane::Directory> = qnl_wire::record<brevane::Directory>(
    "Directory", qnl_wire::field<&brevane::Directory::new_nonce>("newNonce"),
    qnl_wire::field<&brevane::Directory::new_account>("newAccount"),
    qnl_wire::field<&brevane::Directory::new_order>("newOrder"),
    qnl_wire::field<&brevane::Directory::new_authz>("newAuthz").omit_if_absent(),
    qnl_wire::field<&brevane::Directory::revoke_cert>("revokeCert").omit_if_absent(),
    qnl_wire::field<&brevane::Directory::key_change>("keyChange").omit_if_absent(),
    qnl_wire::field<&brevane::Directory::renewal_info>("renewalInfo").omit_if_absent(),
    qnl_wire::field<&brevane::Directory::meta>("meta").defaulted());

template <>
inline constexpr auto qnl_wire::schema<brevane::OrderState> = qnl_wire::record<brevane::OrderState>(
    "OrderState", qnl_wire::field<&brevane::OrderState::status>("status"),
    qnl_wire::field<&brevane::OrderState::authorizations>("authorizations"),
    qnl_wire::field<&brevane::OrderState::error>("error").omit_if_absent(),
    qnl_wire::field<&brevane::OrderState::finalize>("finalize"),
    qnl_wire::field<&brevane::OrderState::certificate>("certificate").omit_if_absent(),
    qnl_wire::field<&brevane::OrderState::replaces>("replaces").defaulted().omit_if_absent(),
    qnl_wire::field<&brevane::OrderState::profile>("profile").defaulted().omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<brevane::Challenge> = qnl_wire::record<brevane::Challenge>(
    "Challenge", qnl_wire::field<&brevane::Challenge::type>("type"), qnl_wire::field<&brevane::Challenge::url>("url"),
    qnl_wire::field<&brevane::Challenge::token>("token"), qnl_wire::field<&brevane::Challenge::status>("status"),
    qnl_wire::field<&brevane::Challenge::error>("error").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<brevane::AuthorizationState> = qnl_wire::record<brevane::AuthorizationState>(
    "AuthorizationState", qnl_wire::field<&brevane::AuthorizationState::identifier>("identifier"),
    qnl_wire::field<&brevane::AuthorizationState::status>("status"),
    qnl_wire::field<&brevane::AuthorizationState::challenges>("challenges"),
    qnl_wire::field<&brevane::AuthorizationState::wildcard>("wildcard").defaulted());

template <>
inline constexpr auto qnl_wire::schema<brevane::SignedBody> = qnl_wire::record<brevane::SignedBody>(
    "SignedBody", qnl_wire::field<&brevane::SignedBody::protected_>("protected"),
    qnl_wire::field<&brevane::SignedBody::payload>("payload"),
    qnl_wire::field<&brevane::SignedBody::signature>("signature"));

template <>
inline constexpr auto qnl_wire::schema<brevane::NewAccountPayload> = qnl_wire::record<brevane::NewAccountPayload>(
    "NewAccountPayload", qnl_wire::field<&brevane::NewAccountPayload::contact>("contact"),
    qnl_wire::field<&brevane::NewAccountPayload::terms_of_service_agreed>("termsOfServiceAgreed"),
    qnl_wire::field<&brevane::NewAccountPayload::only_return_existing>("onlyReturnExisting")
        .with<brevane::TrueOrOmittedCodec>()
        .omit_if_empty()
        .defaulted(),
    qnl_wire::field<&brevane::NewAccountPayload::external_account_binding>("externalAccountBinding").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<brevane::NewOrderRequest> = qnl_wire::record<brevane::NewOrderRequest>(
    "NewOrderRequest", qnl_wire::field<&brevane::NewOrderRequest::replaces>("replaces").omit_if_absent(),
    qnl_wire::field<&brevane::NewOrderRequest::identifiers>("identifiers"),
    qnl_wire::field<&brevane::NewOrderRequest::profile>("profile").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<brevane::FinalizePayload> =
    qnl_wire::record<brevane::FinalizePayload>("FinalizePayload", qnl_wire::field<&brevane::FinalizePayload::csr>("csr"));
template <>
inline constexpr auto qnl_wire::schema<brevane::EvidencePayload> = qnl_wire::record<brevane::EvidencePayload>(
    "EvidencePayload", qnl_wire::field<&brevane::EvidencePayload::evidence>("evidence"));
template <>
inline constexpr auto qnl_wire::schema<brevane::EmptyPayload> = qnl_wire::record<brevane::EmptyPayload>("EmptyPayload");
