#include "brevane/client.hpp"

#include "qnl_net/url.hpp"
#include "qnl_wire/codecs.hpp"

namespace brevane {

namespace {
constexpr int kAttempts = 3;
}  // namespace

Task<qnl_error::Result<std::string>> MemoryBody::read_all() { co_return std::move(bytes_); }

AcmeResult<AcmeRequest> build_request(qnl_net::Method method, std::string url, std::optional<std::string> jose_body) {
  auto parsed = qnl_net::Url::parse(url);
  if (!parsed) {
    return std::unexpected(AcmeError::request_build(qnl_error::Error(std::string(to_string(parsed.error())))));
  }
  AcmeRequest r;
  r.method = method;
  r.url = std::move(url);
  r.headers.add("User-Agent", std::string(kUserAgent));
  if (jose_body) {
    r.headers.add("Content-Type", std::string(kJoseContentType));
    r.body = std::move(*jose_body);
  }
  return r;
}

std::optional<std::string> replay_nonce_of(const qnl_net::Headers& headers) {
  auto v = headers.get("Replay-Nonce");
  if (!v || !qnl_wire::valid_utf8(*v)) return std::nullopt;
  return std::string(*v);
}

Task<qnl_error::Result<std::string>> read_body(ResponseBody& body) { co_return co_await body.read_all(); }

Task<AcmeResult<std::string>> check_response(AcmeResponse response) {
  if (!response.body) co_return std::unexpected(AcmeError::wrapped(qnl_error::Error("reply has no body")));
  auto bytes = co_await read_body(*response.body);
  if (!bytes) co_return std::unexpected(AcmeError::wrapped(std::move(bytes.error())));
  if (response.status >= 100 && response.status <= 399) co_return std::move(*bytes);
  auto problem = qnl_wire::from_json<Problem>(*bytes);
  if (!problem) co_return std::unexpected(AcmeError::json(std::move(problem.error())));
  co_return std::unexpected(AcmeError::api(std::move(*problem)));
}

Task<AcmeResult<std::shared_ptr<const AcmeClient>>> AcmeClient::from_directory(std::string directory_url,
                                                                             std::unique_ptr<AcmeHttpClient> http) {
  auto request = build_request(qnl_net::Method::Get, std::move(directory_url), std::nullopt);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto reply = co_await http->request(std::move(*request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!reply->body) co_return std::unexpected(AcmeError::wrapped(qnl_error::Error("reply has no body")));
  auto bytes = co_await read_body(*reply->body);
  if (!bytes) co_return std::unexpected(AcmeError::wrapped(std::move(bytes.error())));
  auto directory = qnl_wire::from_json<Directory>(*bytes);
  if (!directory) co_return std::unexpected(AcmeError::json(std::move(directory.error())));
  co_return std::make_shared<const AcmeClient>(std::move(http), std::move(*directory));
}

Task<AcmeResult<std::string>> AcmeClient::fetch_nonce(std::optional<std::string> nonce) const {
  if (nonce) co_return std::move(*nonce);
  auto request = build_request(qnl_net::Method::Head, directory_.new_nonce, std::nullopt);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto reply = co_await http_->request(std::move(*request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->status != 200) co_return std::unexpected(AcmeError::missing_data("error response from newNonce resource"));
  auto fresh = replay_nonce_of(reply->headers);
  if (!fresh) co_return std::unexpected(AcmeError::missing_data("no nonce found in newNonce response"));
  co_return std::move(*fresh);
}

Task<AcmeResult<AcmeResponse>> AcmeClient::signed_attempt(const std::optional<std::string>& payload_json,
                                                          std::optional<std::string> nonce, const JwsSigner& signer,
                                                          const std::string& url) const {
  auto fresh = co_await fetch_nonce(std::move(nonce));
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  ProtectedHeader header = signer.protected_header(std::move(*fresh), url);
  std::optional<std::string> payload = payload_json;
  auto jws = co_await build_jws(std::move(header), std::move(payload), signer);
  if (!jws) co_return std::unexpected(std::move(jws.error()));
  auto body = qnl_wire::encode_json(*jws);
  if (!body) co_return std::unexpected(AcmeError::json(std::move(body.error())));
  auto request = build_request(qnl_net::Method::Post, url, std::move(*body));
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return co_await http_->request(std::move(*request));
}

Task<AcmeResult<AcmeResponse>> AcmeClient::signed_post(Payload payload, std::optional<std::string> nonce,
                                                       const JwsSigner& signer, std::string url) const {
  if (!payload.json()) co_return std::unexpected(payload.json().error());
  const std::optional<std::string>& payload_json = *payload.json();
  int budget = kAttempts;
  while (true) {
    auto reply = co_await signed_attempt(payload_json, std::move(nonce), signer, url);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->status != 400) co_return std::move(*reply);
    if (!reply->body) co_return std::unexpected(AcmeError::wrapped(qnl_error::Error("reply has no body")));
    auto bytes = co_await read_body(*reply->body);
    if (!bytes) co_return std::unexpected(AcmeError::wrapped(std::move(bytes.error())));
    auto problem = qnl_wire::from_json<Problem>(*bytes);
    if (!problem) co_return std::unexpected(AcmeError::json(std::move(problem.error())));
    if (problem->type == kBadNonceType && --budget > 0) {
      nonce = replay_nonce_of(reply->headers);
      continue;
    }
    reply->body = std::make_unique<MemoryBody>(std::move(*bytes));
    co_return std::move(*reply);
  }
}

}  // namespace brevane
