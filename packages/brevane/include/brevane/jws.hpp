#pragma once
// The JWS envelope of every signed ACME request (RFC 7515, flattened JSON serialization): the
// algorithm, the public JWK, the protected header, the signer interface and `build_jws`.
//
//   auto header = signer.protected_header(nonce, url);   // {"alg":..,"jwk"|"kid":..,"nonce":..,"url":..}
//   auto body = co_await brevane::build_jws(std::move(header), payload_json, signer);
//   // body->protected_ / payload / signature: base64url without padding; payload "" for POST-as-GET

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "brevane/error.hpp"
#include "brevane/types.hpp"
#include "qnl_runtime/runtime.hpp"

namespace brevane {

using qnl_runtime::Task;
template <class T>
using AcmeResult = std::expected<T, AcmeError>;

// ES256: ECDSA P-256 with SHA-256; ES384: ECDSA P-384 with SHA-384; HS256: HMAC-SHA256 (the
// external account binding only).
enum class JwsAlgorithm : std::uint8_t { Es256, Es384, Hs256 };

// A public key as the requests carry it; the members are written as handed in, in this order.
struct AcmeJwk {
  JwsAlgorithm alg = JwsAlgorithm::Es256;
  std::string crv;  // "P-256", "P-384"
  std::string kty;  // "EC"
  std::string use;  // "sig"
  std::string x;    // base64url coordinates
  std::string y;
  friend bool operator==(const AcmeJwk&, const AcmeJwk&) = default;
};

// The protected header. Exactly one of `jwk` (a new account's own key) and `kid` (an account URL,
// or the binding's key id) is set; `nonce` is left out when absent.
struct ProtectedHeader {
  JwsAlgorithm alg = JwsAlgorithm::Es256;
  std::optional<AcmeJwk> jwk;
  std::optional<std::string> kid;
  std::optional<std::string> nonce;
  std::string url;

  static ProtectedHeader with_jwk(JwsAlgorithm alg, AcmeJwk jwk, std::optional<std::string> nonce, std::string url) {
    return {alg, std::move(jwk), std::nullopt, std::move(nonce), std::move(url)};
  }
  static ProtectedHeader with_kid(JwsAlgorithm alg, std::string kid, std::optional<std::string> nonce,
                                  std::string url) {
    return {alg, std::nullopt, std::move(kid), std::move(nonce), std::move(url)};
  }
  friend bool operator==(const ProtectedHeader&, const ProtectedHeader&) = default;
};

// What signs a request. `protected_header` cannot fail; `sign` gets the signing input
// ("<protected>.<payload>") and gives the signature in its raw JWS form (r and s concatenated,
// 32+32 or 48+48 bytes, or the 32-byte HMAC tag), or its own error, which the client passes on
// unchanged. A signer may be asked for several signatures at once.
class JwsSigner {
 public:
  virtual ~JwsSigner() = default;
  virtual ProtectedHeader protected_header(std::optional<std::string> nonce, std::string url) const = 0;
  virtual Task<AcmeResult<Bytes>> sign(Bytes signing_input) const = 0;
};

// Writes `header` and `payload_json` (none: POST-as-GET, payload "") as base64url, has `signer`
// sign "<protected>.<payload>" and gives the flattened JWS. The signer's error comes back unchanged.
Task<AcmeResult<SignedBody>> build_jws(ProtectedHeader header, std::optional<std::string> payload_json,
                                                    const JwsSigner& signer);

// The payload of a signed request: a record's compact JSON, none for a POST-as-GET, or the failure
// (`JsonFailure`) of writing it, which the request then reports before anything is sent.
class Payload {
 public:
  // No payload: a POST-as-GET.
  static Payload none() { return Payload(std::optional<std::string>()); }
  // The record's compact JSON, written now.
  template <class T>
  static Payload of(const T& record) {
    auto json = qnl_wire::encode_json(record);
    if (!json) return Payload(std::unexpected(AcmeError::json(std::move(json.error()))));
    return Payload(std::optional<std::string>(std::move(*json)));
  }
  // JSON text written by the caller.
  static Payload json_text(std::string json) { return Payload(std::optional<std::string>(std::move(json))); }

  const AcmeResult<std::optional<std::string>>& json() const { return json_; }

 private:
  explicit Payload(AcmeResult<std::optional<std::string>> json) : json_(std::move(json)) {}
  AcmeResult<std::optional<std::string>> json_;
};

}  // namespace brevane

template <>
inline constexpr auto qnl_wire::schema<brevane::JwsAlgorithm> =
    qnl_wire::unit_enum<brevane::JwsAlgorithm>("JwsAlgorithm", "ES256", "ES384", "HS256");

template <>
inline constexpr auto qnl_wire::schema<brevane::AcmeJwk> = qnl_wire::record<brevane::AcmeJwk>(
    "AcmeJwk", qnl_wire::field<&brevane::AcmeJwk::alg>("alg"), qnl_wire::field<&brevane::AcmeJwk::crv>("crv"),
    qnl_wire::field<&brevane::AcmeJwk::kty>("kty"), qnl_wire::field<&brevane::AcmeJwk::use>("use"),
    qnl_wire::field<&brevane::AcmeJwk::x>("x"), qnl_wire::field<&brevane::AcmeJwk::y>("y"));

template <>
inline constexpr auto qnl_wire::schema<brevane::ProtectedHeader> = qnl_wire::record<brevane::ProtectedHeader>(
    "ProtectedHeader", qnl_wire::field<&brevane::ProtectedHeader::alg>("alg"),
    qnl_wire::field<&brevane::ProtectedHeader::jwk>("jwk").omit_if_absent(),
    qnl_wire::field<&brevane::ProtectedHeader::kid>("kid").omit_if_absent(),
    qnl_wire::field<&brevane::ProtectedHeader::nonce>("nonce").omit_if_absent(),
    qnl_wire::field<&brevane::ProtectedHeader::url>("url"));
