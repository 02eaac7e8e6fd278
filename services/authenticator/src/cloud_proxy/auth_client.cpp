// The challenge and token client.

#include "authenticator/cloud_proxy/auth_client.hpp"

#include "qnl_wire/record.hpp"

namespace authenticator {
namespace {

using qnl_error::fail;

// The answer of a 2xx call, read as the record T; anything else as its error text.
template <class T>
qnl_runtime::Task<qnl_error::Result<T>> read_answer(qnl_net::ClientResponse response, std::string_view refused) {
  if (response.status() >= 200 && response.status() < 300) {
    auto op = response.read_all();
    auto body = co_await std::move(op);
    if (!body) co_return fail("failed to parse response: " + to_string(body.error()));
    auto record = qnl_wire::from_json<T>(*body);
    if (!record) co_return fail("failed to parse response: " + record.error().text());
    co_return std::move(*record);
  }
  auto op = response.text();
  auto text = co_await std::move(op);
  co_return fail(std::string(refused) + response.status_line() + " - " + (text ? *text : std::string("unknown error")));
}

}  // namespace

qnl_error::Result<std::shared_ptr<AuthClient>> AuthClient::create(qnl_net::Url base_url,
                                                                  std::chrono::milliseconds total_timeout) {
  qnl_net::ClientConfig config;
  config.total_timeout = total_timeout;
  config.max_body = kMaxBody;
  auto http = qnl_net::HttpClient::create(config);
  if (!http) return fail("failed to create http client: " + to_string(http.error()));
  return std::make_shared<AuthClient>(std::move(base_url), std::move(*http));
}

qnl_runtime::Task<qnl_error::Result<qv_ai_core::ChallengeResponse>> AuthClient::request_challenge() const {
  auto url = qnl_net::Url::parse("api/auth2/challenge", base_);
  if (!url) co_return fail("invalid url: " + to_string(url.error()));
  qnl_net::ClientRequest request;
  request.method = qnl_net::Method::Post;
  request.url = url->href();
  auto op = http_.send(std::move(request));
  auto response = co_await std::move(op);
  if (!response) co_return fail("request failed: " + to_string(response.error()));
  auto read = read_answer<qv_ai_core::ChallengeResponse>(std::move(*response), "challenge request failed: ");
  co_return co_await std::move(read);
}

qnl_runtime::Task<qnl_error::Result<qv_ai_core::TokenResponse>> AuthClient::exchange_token(
    std::string assertion, std::string dpop_proof) const {
  auto url = qnl_net::Url::parse("api/auth2/token", base_);
  if (!url) co_return fail("invalid url: " + to_string(url.error()));
  const std::vector<std::pair<std::string, std::string>> form{
      {"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", std::move(assertion)}};
  auto request = qnl_net::ClientRequest::post_form(url->href(), form);
  request.headers.add("dpop", std::move(dpop_proof));
  auto op = http_.send(std::move(request));
  auto response = co_await std::move(op);
  if (!response) co_return fail("request failed: " + to_string(response.error()));
  auto read = read_answer<qv_ai_core::TokenResponse>(std::move(*response), "token exchange failed: ");
  auto token = co_await std::move(read);
  if (token) token->scope.reset();
  co_return token;
}

}  // namespace authenticator
