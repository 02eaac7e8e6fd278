#pragma once
// The local service's client of the cloud proxy's authentication endpoints.
//
//   auto client = authenticator::AuthClient::create(*qnl_net::Url::parse("https://cloud.example/"));
//   auto challenge = co_await (*client)->request_challenge();          // POST api/auth2/challenge
//   auto token = co_await (*client)->exchange_token(assertion, proof);  // POST api/auth2/token
//
// Paths are resolved against the base URL (a base whose path lacks the final "/" loses its last
// segment). The token call sends the header "dpop" and the form grant_type=
// urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=... . Each call is bounded by one total
// time-out (30 seconds in the product), from connecting until the answer's body has been read,
// and by a body size limit. Nothing is retried or logged here. Failures:
//   "failed to create http client: <cause>"     (create)
//   "invalid url: <cause>"                      the path does not resolve against the base
//   "request failed: <cause>"                   connect, TLS, send, or no answer head in time
//   "failed to parse response: <cause>"         a 2xx body that does not read, or is not the record
//   "challenge request failed: <status> - <body text>"  (or " - unknown error")
//   "token exchange failed: <status> - <body text>"

#include <chrono>
#include <cstddef>
#include <memory>

#include "qnl_net/client.hpp"
#include "qnl_net/url.hpp"
#include "qv_ai_core/auth_api.hpp"

namespace authenticator {

class AuthClient final : public qv_ai_core::AuthApi {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{std::chrono::seconds(30)};
  // Largest answer body read.
  static constexpr std::size_t kMaxBody = 1024 * 1024;

  static qnl_error::Result<std::shared_ptr<AuthClient>> create(qnl_net::Url base_url,
                                                               std::chrono::milliseconds total_timeout = kRequestTimeout);

  qnl_runtime::Task<qnl_error::Result<qv_ai_core::ChallengeResponse>> request_challenge() const override;
  qnl_runtime::Task<qnl_error::Result<qv_ai_core::TokenResponse>> exchange_token(std::string assertion,
                                                                                 std::string dpop_proof) const override;

  const qnl_net::Url& base_url() const { return base_; }

  AuthClient(qnl_net::Url base, qnl_net::HttpClient http) : base_(std::move(base)), http_(std::move(http)) {}

 private:
  qnl_net::Url base_;
  qnl_net::HttpClient http_;
};

}  // namespace authenticator
