#pragma once
// What the session manager needs of the cloud proxy's authentication endpoints: a fresh
// challenge, and the exchange of a signed assertion plus a DPoP proof for an access token. The
// local service implements it over HTTP (authenticator::AuthClient); tests use fakes.
//
// The two answers are read strictly (unknown keys skipped, known keys once, required fields,
// or the array form "struct TokenResponse with 4 elements"):
//   {"challenge": "...", "expires_at": 1767225600}
//   {"access_token": "...", "token_type": "DPoP", "expires_in": 3600, "scope": null}

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/crypto_providers.hpp"
#include "qnl_error/error.hpp"
#include "qnl_wire/record.hpp"
#include "qnl_wire/unix_time.hpp"

namespace qv_ai_core {

struct ChallengeResponse {
  std::string challenge;
  qnl_wire::UtcTimestamp expires_at;  // Unix seconds on the wire; negative counts accepted
  friend bool operator==(const ChallengeResponse&, const ChallengeResponse&) = default;
};

struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::int64_t expires_in = 0;
  std::optional<std::string> scope;  // read, never used
  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

class AuthApi {
 public:
  virtual ~AuthApi() = default;
  // POST api/auth2/challenge.
  virtual foundation::Task<qnl_error::Result<ChallengeResponse>> request_challenge() const = 0;
  // POST api/auth2/token with the assertion (form) and the proof (header "dpop").
  virtual foundation::Task<qnl_error::Result<TokenResponse>> exchange_token(std::string assertion,
                                                                             std::string dpop_proof) const = 0;
};

}  // namespace qv_ai_core

template <>
inline constexpr auto qnl_wire::schema<qv_ai_core::ChallengeResponse> = qnl_wire::record<qv_ai_core::ChallengeResponse>(
    "ChallengeResponse", qnl_wire::field<&qv_ai_core::ChallengeResponse::challenge>("challenge"),
    qnl_wire::field<&qv_ai_core::ChallengeResponse::expires_at>("expires_at").with<qnl_wire::UnixSecondsCodec>());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_core::TokenResponse> = qnl_wire::record<qv_ai_core::TokenResponse>(
    "TokenResponse", qnl_wire::field<&qv_ai_core::TokenResponse::access_token>("access_token"),
    qnl_wire::field<&qv_ai_core::TokenResponse::token_type>("token_type"),
    qnl_wire::field<&qv_ai_core::TokenResponse::expires_in>("expires_in"),
    qnl_wire::field<&qv_ai_core::TokenResponse::scope>("scope"));
