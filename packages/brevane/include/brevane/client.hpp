#pragma once
// The ACME client's transport: the HTTP client interface, the directory, nonces, the signed POST
// with its bad-nonce retry, and the readers of replies.
//
//   auto http = brevane::default_acme_http_client();              // HTTPS, system trust store
//   auto client = co_await brevane::AcmeClient::from_directory(directory_url, std::move(*http));
//   auto payload = brevane::Payload::of(new_order_request);
//   auto reply = co_await (*client)->signed_post(std::move(payload), nonce, signer, (*client)->directory().new_order);
//   auto next_nonce = brevane::replay_nonce_of(reply->headers);   // taken before the body is read
//   auto order = co_await brevane::read_json_response<brevane::OrderState>(std::move(*reply));
//
// The client keeps no nonce: each request takes the caller's, or fetches one from newNonce, and
// the caller keeps the Replay-Nonce of the reply. A request refused with badNonce is made again
// with the nonce of the refusal, at most three POSTs in all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brevane/error.hpp"
#include "brevane/jws.hpp"
#include "brevane/types.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/http_types.hpp"
#include "qnl_runtime/runtime.hpp"

namespace brevane {

// Sent on every request.
inline constexpr std::string_view kUserAgent = "brevane/0.1.35";
// Sent on every signed request.
inline constexpr std::string_view kJoseContentType = "application/jose+json";
// The problem type that makes a signed request go again.
inline constexpr std::string_view kBadNonceType = "urn:ietf:params:acme:error:badNonce";

// A complete request: the body is held in memory (empty for GET and HEAD).
struct AcmeRequest {
  qnl_net::Method method = qnl_net::Method::Get;
  std::string url;
  qnl_net::Headers headers;
  std::string body;
};

// A reply's body, read once.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // Every byte of the body, or the HTTP layer's error.
  virtual Task<qnl_error::Result<std::string>> read_all() = 0;
};

// A body already read.
class MemoryBody final : public ResponseBody {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  Task<qnl_error::Result<std::string>> read_all() override;

 private:
  std::string bytes_;
};

struct AcmeResponse {
  std::uint16_t status = 0;
  qnl_net::Headers headers;  // names compare without regard to case
  std::unique_ptr<ResponseBody> body;
};

// The one way the client reaches the network. Implementations may be called for several
// requests at once.
class AcmeHttpClient {
 public:
  virtual ~AcmeHttpClient() = default;
  virtual Task<AcmeResult<AcmeResponse>> request(AcmeRequest request) const = 0;
};

// The client over qnl-net: HTTPS only unless `allow_plain_http` (loopback test servers), the
// system trust store unless `root_ca_pem` names the only roots, ALPN "http/1.1". Connecting
// (resolution, TCP, TLS) is bounded by 10 s, each wait for bytes by 30 s, one exchange by 60 s;
// a reply body past 1 MiB fails. A failed exchange is `Wrapped` with the HTTP layer's error.
struct NetClientOptions {
  std::optional<std::string> root_ca_pem;
  bool allow_plain_http = false;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds exchange_timeout{std::chrono::seconds(60)};
  std::size_t max_body = 1024 * 1024;
};
AcmeResult<std::unique_ptr<AcmeHttpClient>> net_acme_http_client(NetClientOptions options);
// The default client: HTTPS, server certificates checked against the system trust store.
AcmeResult<std::unique_ptr<AcmeHttpClient>> default_acme_http_client();

// The HTTP client and the directory read when the client was made; read-only afterwards and
// shared by every account and order made from it.
class AcmeClient {
 public:
  // GETs the directory. Whatever the status, a body that reads as a directory is accepted.
  static Task<AcmeResult<std::shared_ptr<const AcmeClient>>> from_directory(std::string directory_url,
                                                                            std::unique_ptr<AcmeHttpClient> http);

  AcmeClient(std::unique_ptr<AcmeHttpClient> http, Directory directory)
      : http_(std::move(http)), directory_(std::move(directory)) {}

  const Directory& directory() const { return directory_; }
  const AcmeHttpClient& http() const { return *http_; }

  // The caller's nonce unchanged; otherwise a HEAD to newNonce, which must answer 200 with a
  // Replay-Nonce ("missing data: error response from newNonce resource", "missing data: no nonce
  // found in newNonce response").
  Task<AcmeResult<std::string>> fetch_nonce(std::optional<std::string> nonce) const;

  // Signs and POSTs `payload` to `url`; a 400 badNonce reply is answered by a new attempt with
  // the reply's Replay-Nonce (or a fresh one), at most three POSTs. Any reply that is not retried
  // comes back as it is, whatever its status; a final 400 comes back with its body in memory.
  Task<AcmeResult<AcmeResponse>> signed_post(Payload payload, std::optional<std::string> nonce,
                                             const JwsSigner& signer, std::string url) const;

 private:
  Task<AcmeResult<AcmeResponse>> signed_attempt(const std::optional<std::string>& payload_json,
                                                std::optional<std::string> nonce, const JwsSigner& signer,
                                                const std::string& url) const;

  std::unique_ptr<AcmeHttpClient> http_;
  Directory directory_;
};

// A request with the User-Agent header (and, for a body, the JOSE content type after it);
// `RequestBuildFailure` when `url` does not parse.
AcmeResult<AcmeRequest> build_request(qnl_net::Method method, std::string url, std::optional<std::string> jose_body);

// The first Replay-Nonce value; none when missing or not valid UTF-8.
std::optional<std::string> replay_nonce_of(const qnl_net::Headers& headers);

// The body's bytes, or the body's error.
Task<qnl_error::Result<std::string>> read_body(ResponseBody& body);

// The body of a reply with a status from 100 to 399; for any other status the body read as a
// problem document (`ApiProblem`, or `JsonFailure` when it is not one). A body that cannot be
// read is `Wrapped`.
Task<AcmeResult<std::string>> check_response(AcmeResponse response);

// `check_response`, then the body read as T (`JsonFailure` when it is not one).
template <class T>
Task<AcmeResult<T>> read_json_response(AcmeResponse response) {
  auto body = co_await check_response(std::move(response));
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto record = qnl_wire::from_json<T>(*body);
  if (!record) co_return std::unexpected(AcmeError::json(std::move(record.error())));
  co_return std::move(*record);
}

}  // namespace brevane
