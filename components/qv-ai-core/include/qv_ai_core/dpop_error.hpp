#pragma once
// The error kind of DPoP proofs. This system builds proofs and never checks one (the cloud does),
// so only InvalidUrl ("missing host") and Signature are ever raised here; the checking variants
// keep the kind complete for code that reports a cloud's refusal in the same words.

#include <cstdint>
#include <string>
#include <string_view>

#include "qnl_error/error_kind.hpp"

namespace qv_ai_core {

enum class DpopErrorVariant : std::uint8_t {
  InvalidUrl,
  Serialization,
  Signature,
  Base64,
  InvalidFormat,
  InvalidType,
  KeyMismatch,
  Replay,
  Storage,
  InvalidTimestamp,
  MethodMismatch,
  UrlMismatch,
  AccessTokenHashMismatch,
};

// Serialization, Base64 and Storage carry their facility's error as cause; UrlMismatch carries
// "<expected>, got <received>" (made by `url_mismatch`).
class DpopError : public qnl_error::BasicErrorKind<DpopError, DpopErrorVariant> {
 public:
  using P = qnl_error::Payload;
  static constexpr qnl_error::VariantInfo kVariants[] = {
      {"InvalidUrl", "invalid URL: ", P::Text},
      {"Serialization", "serialization failed: ", P::Facility},
      {"Signature", "signature failed: ", P::Text},
      {"Base64", "base64 decode failed: ", P::Facility},
      {"InvalidFormat", "invalid DPoP format", P::None},
      {"InvalidType", "invalid DPoP type header", P::None},
      {"KeyMismatch", "key mismatch between header and session", P::None},
      {"Replay", "replay detected (jti already used)", P::None},
      {"Storage", "storage error: ", P::Facility},
      {"InvalidTimestamp", "invalid timestamp", P::None},
      {"MethodMismatch", "HTTP method mismatch", P::None},
      {"UrlMismatch", "URL mismatch: expected ", P::Text},
      {"AccessTokenHashMismatch", "access token hash mismatch", P::None},
  };
  using BasicErrorKind::BasicErrorKind;

  // "URL mismatch: expected <expected>, got <received>".
  static DpopError url_mismatch(std::string_view expected, std::string_view received) {
    return DpopError(DpopErrorVariant::UrlMismatch, std::string(expected) + ", got " + std::string(received));
  }
};

}  // namespace qv_ai_core
