#pragma once
// JSON Web Keys, JOSE headers, the claims of the tokens the system signs, and the assembly of
// compact JWS tokens:
//
//   auto input = jwt_signing_input(header, claims);          // base64url(header) "." base64url(claims)
//   foundation::Signature sig = ...;                          // a key provider signs input's bytes
//   auto token = append_jws_signature(std::move(*input), sig, header.alg);
//
// Headers are written typ, alg, kid, jwk, x5c, x5t#S256 with absent members left out; JWKs
// start with "kty". Every segment is base64url without padding.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/public_key.hpp"
#include "foundation/signature.hpp"
#include "qnl_wire/record.hpp"
#include "qv_ai_domain/jwt_error.hpp"
#include "qv_ai_domain/os_family.hpp"

namespace qv_ai_domain {

// ---------------------------------------------------------------- JSON Web Keys

struct EccJwk {
  std::string crv;  // "P-256", "P-384"
  std::string x;    // base64url coordinates
  std::string y;
  friend bool operator==(const EccJwk&, const EccJwk&) = default;
};
struct RsaJwk {
  std::string n;  // base64url modulus
  std::string e;  // base64url exponent
  friend bool operator==(const RsaJwk&, const RsaJwk&) = default;
};
// Tagged by "kty": "EC" or "RSA".
struct Jwk : qnl_wire::Enum<EccJwk, RsaJwk> {
  using Enum::Enum;
};

// The JWK of an EC or RSA public key; ML-DSA keys have none (UnsupportedKeyType).
std::expected<Jwk, foundation::PublicKeyError> public_key_to_jwk(const foundation::PublicKey& key);
// The RFC 7638 thumbprint input: {"crv":..,"kty":"EC","x":..,"y":..} or {"e":..,"kty":"RSA","n":..}.
std::string jwk_thumbprint_input(const Jwk& jwk);
// The thumbprint (jkt) from the SHA-256 digest of the thumbprint input: its base64url text.
std::string jwk_thumbprint_from_digest(std::span<const std::uint8_t> sha256);

// ---------------------------------------------------------------- headers

enum class JwtType : std::uint8_t {
  Jwt,            // "JWT"
  VndQvSw,        // "vnd.qv.sw+jwt"
  VndQvSa,        // "vnd.qv.sa+jwt"
  VndQvW480,      // "vnd.qv.w480+jwt"
  VndQvPiv,       // "vnd.qv.piv+jwt"
  VndQvEmailOtp,  // "vnd.qv.email-otp+jwt"
  VndQvSaBind,    // "vnd.qv.sa-bind+jwt"
  VndQvFido2,     // "vnd.qv.fido2"
  VndQvSes,       // "vnd.qv.ses+jwt"
  Dpop,           // "dpop+jwt"
};
std::string_view to_string(JwtType t);

enum class JwsAlgorithm : std::uint8_t {
  None, RS256, RS384, RS512, ES256, ES384, ES512, HS256, HS384, HS512, PS256, PS384, PS512, ES256K, EdDSA,
};
std::string_view to_string(JwsAlgorithm a);

struct JwtHeader {
  std::optional<JwtType> typ;
  JwsAlgorithm alg = JwsAlgorithm::ES256;
  std::optional<std::string> kid;
  std::optional<Jwk> jwk;
  std::optional<std::vector<std::string>> x5c;
  std::optional<std::string> x5t_s256;  // "x5t#S256"
  friend bool operator==(const JwtHeader&, const JwtHeader&) = default;
};

// ---------------------------------------------------------------- claims

struct KeyConfirmation {
  std::string jkt;
  friend bool operator==(const KeyConfirmation&, const KeyConfirmation&) = default;
};

// The assertion token sent to the token endpoint.
struct SessionTokenClaims {
  std::string iss;
  std::string sub;
  std::string aud;
  std::int64_t exp = 0;
  std::int64_t iat = 0;
  std::string challenge;
  std::optional<KeyConfirmation> cnf;
  friend bool operator==(const SessionTokenClaims&, const SessionTokenClaims&) = default;
};

// A proof-of-possession (DPoP) proof.
struct DpopClaims {
  std::string jti;
  std::string htm;
  std::string htu;
  std::int64_t iat = 0;
  std::optional<std::string> ath;
  friend bool operator==(const DpopClaims&, const DpopClaims&) = default;
};

// The host summary carried in an enrollment token; absent values are written as null.
struct DeviceInfo {
  std::optional<std::string> hostname;
  OsFamily os_family = OsFamily::Windows;
  std::string os_version;
  std::string os_display;
  std::optional<std::string> kernel_version;
  std::optional<std::string> hardware_model;
  std::optional<std::string> hardware_vendor;
  std::optional<std::string> device_serial;
  std::optional<std::uint64_t> total_memory_bytes;
  qnl_wire::JsonValue platform_details;
};

struct EnrollmentTokenClaims {
  std::string aud;
  std::int64_t exp = 0;
  std::int64_t nbf = 0;
  std::int64_t iat = 0;
  std::string nonce;
  std::map<std::string, std::string> claim_parameters;
  std::optional<qnl_wire::Uuid> device_id;
  std::optional<DeviceInfo> device_info;
};

// ---------------------------------------------------------------- signing input and tokens

// base64url of the header's compact JSON.
std::expected<std::string, JwtError> encode_jwt_header(const JwtHeader& header);
// base64url(header JSON) "." base64url(claims JSON).
std::expected<std::string, JwtError> jwt_signing_input(const JwtHeader& header, const SessionTokenClaims& claims);
std::expected<std::string, JwtError> dpop_signing_input(const JwtHeader& header, const DpopClaims& claims);
std::expected<std::string, JwtError> enrollment_token_signing_input(const JwtHeader& header,
                                                                    const EnrollmentTokenClaims& claims);

// Completes a compact token: signing input, ".", base64url of the signature. An ECDSA signature
// is written as r || s, each left-padded to the size of the algorithm's curve (32 bytes for
// ES256, 48 for ES384, 66 for ES512); a component that does not fit fails with
// InvalidSignature. Other signatures are written as their bytes.
std::expected<std::string, JwtError> append_jws_signature(std::string signing_input,
                                                          const foundation::Signature& signature,
                                                          JwsAlgorithm alg);

}  // namespace qv_ai_domain

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::EccJwk> = qnl_wire::record<qv_ai_domain::EccJwk>(
    "EccJwk", qnl_wire::field<&qv_ai_domain::EccJwk::crv>("crv"), qnl_wire::field<&qv_ai_domain::EccJwk::x>("x"),
    qnl_wire::field<&qv_ai_domain::EccJwk::y>("y"));
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::RsaJwk> = qnl_wire::record<qv_ai_domain::RsaJwk>(
    "RsaJwk", qnl_wire::field<&qv_ai_domain::RsaJwk::n>("n"), qnl_wire::field<&qv_ai_domain::RsaJwk::e>("e"));
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::Jwk> =
    qnl_wire::internal_enum<qv_ai_domain::Jwk>("Jwk", "kty", "EC", "RSA");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::JwtType> = qnl_wire::unit_enum<qv_ai_domain::JwtType>(
    "JwtType", "JWT", "vnd.qv.sw+jwt", "vnd.qv.sa+jwt", "vnd.qv.w480+jwt", "vnd.qv.piv+jwt", "vnd.qv.email-otp+jwt",
    "vnd.qv.sa-bind+jwt", "vnd.qv.fido2", "vnd.qv.ses+jwt", "dpop+jwt");
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::JwsAlgorithm> = qnl_wire::unit_enum<qv_ai_domain::JwsAlgorithm>(
    "JwsAlgorithm", "none", "RS256", "RS384", "RS512", "ES256", "ES384", "ES512", "HS256", "HS384", "HS512", "PS256",
    "PS384", "PS512", "ES256K", "EdDSA");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::JwtHeader> = qnl_wire::record<qv_ai_domain::JwtHeader>(
    "JwtHeader", qnl_wire::field<&qv_ai_domain::JwtHeader::typ>("typ").omit_if_absent(),
    qnl_wire::field<&qv_ai_domain::JwtHeader::alg>("alg"),
    qnl_wire::field<&qv_ai_domain::JwtHeader::kid>("kid").omit_if_absent(),
    qnl_wire::field<&qv_ai_domain::JwtHeader::jwk>("jwk").omit_if_absent(),
    qnl_wire::field<&qv_ai_domain::JwtHeader::x5c>("x5c").omit_if_absent(),
    qnl_wire::field<&qv_ai_domain::JwtHeader::x5t_s256>("x5t#S256").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::KeyConfirmation> = qnl_wire::record<qv_ai_domain::KeyConfirmation>(
    "KeyConfirmation", qnl_wire::field<&qv_ai_domain::KeyConfirmation::jkt>("jkt"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::SessionTokenClaims> =
    qnl_wire::record<qv_ai_domain::SessionTokenClaims>(
        "SessionTokenClaims", qnl_wire::field<&qv_ai_domain::SessionTokenClaims::iss>("iss"),
        qnl_wire::field<&qv_ai_domain::SessionTokenClaims::sub>("sub"),
        qnl_wire::field<&qv_ai_domain::SessionTokenClaims::aud>("aud"),
        qnl_wire::field<&qv_ai_domain::SessionTokenClaims::exp>("exp"),
        qnl_wire::field<&qv_ai_domain::SessionTokenClaims::iat>("iat"),
        qnl_wire::field<&qv_ai_domain::SessionTokenClaims::challenge>("challenge"),
        qnl_wire::field<&qv_ai_domain::SessionTokenClaims::cnf>("cnf").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::DpopClaims> = qnl_wire::record<qv_ai_domain::DpopClaims>(
    "DpopClaims", qnl_wire::field<&qv_ai_domain::DpopClaims::jti>("jti"),
    qnl_wire::field<&qv_ai_domain::DpopClaims::htm>("htm"), qnl_wire::field<&qv_ai_domain::DpopClaims::htu>("htu"),
    qnl_wire::field<&qv_ai_domain::DpopClaims::iat>("iat"),
    qnl_wire::field<&qv_ai_domain::DpopClaims::ath>("ath").omit_if_absent());


template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::DeviceInfo> = qnl_wire::record<qv_ai_domain::DeviceInfo>(
    "DeviceInfo", qnl_wire::field<&qv_ai_domain::DeviceInfo::hostname>("hostname"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::os_family>("os_family"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::os_version>("os_version"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::os_display>("os_display"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::kernel_version>("kernel_version"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::hardware_model>("hardware_model"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::hardware_vendor>("hardware_vendor"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::device_serial>("device_serial"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::total_memory_bytes>("total_memory_bytes"),
    qnl_wire::field<&qv_ai_domain::DeviceInfo::platform_details>("platform_details"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::EnrollmentTokenClaims> =
    qnl_wire::record<qv_ai_domain::EnrollmentTokenClaims>(
        "EnrollmentTokenClaims", qnl_wire::field<&qv_ai_domain::EnrollmentTokenClaims::aud>("aud"),
        qnl_wire::field<&qv_ai_domain::EnrollmentTokenClaims::exp>("exp"),
        qnl_wire::field<&qv_ai_domain::EnrollmentTokenClaims::nbf>("nbf"),
        qnl_wire::field<&qv_ai_domain::EnrollmentTokenClaims::iat>("iat"),
        qnl_wire::field<&qv_ai_domain::EnrollmentTokenClaims::nonce>("nonce"),
        qnl_wire::field<&qv_ai_domain::EnrollmentTokenClaims::claim_parameters>("claim_parameters"),
        qnl_wire::field<&qv_ai_domain::EnrollmentTokenClaims::device_id>("device_id").omit_if_absent(),
        qnl_wire::field<&qv_ai_domain::EnrollmentTokenClaims::device_info>("device_info").omit_if_absent());
