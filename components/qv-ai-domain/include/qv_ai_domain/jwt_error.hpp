#pragma once
// The error of building and reading compact JWTs and JWS.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "foundation/crypto_error.hpp"
#include "qnl_error/error.hpp"

namespace qv_ai_domain {

class JwtError {
 public:
  enum class Variant : std::uint8_t {
    Encoding,
    NotJwt,
    JsonDecoding,
    Base64Decoding,
    InvalidSignature,
    MalformedX5c,
    X509,
    PublicKey,
  };

  // Encoding (the JSON writer's error), JsonDecoding (the JSON reader's), Base64Decoding (the
  // decoder's) and X509 (a general error) carry an error; make facility errors with
  // qnl_error::Error::from so they stay reachable through find<T>().
  static JwtError with_error(Variant v, qnl_error::Error e);
  static JwtError simple(Variant v);
  static JwtError public_key(foundation::PublicKeyError e);

  Variant variant() const { return variant_; }
  const qnl_error::Error* cause() const { return error_ ? &*error_ : nullptr; }
  const foundation::PublicKeyError* public_key_error() const { return public_key_.get(); }

  std::string debug_string(bool pretty = false) const;

 private:
  explicit JwtError(Variant v) : variant_(v) {}
  Variant variant_;
  std::optional<qnl_error::Error> error_;
  std::shared_ptr<const foundation::PublicKeyError> public_key_;
};
// "JWT encoding error: ...", "JWT decoding error: not a JWT", ..., "Public key error: ...".
std::string to_string(const JwtError& e);
std::ostream& operator<<(std::ostream& os, const JwtError& e);

}  // namespace qv_ai_domain
