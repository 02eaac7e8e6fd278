#pragma once
// The one HTTP/1.1 client of the program: plain TCP and TLS (SNI and host name checks, IP
// literals checked as addresses), the system trust store or exactly the roots a caller names,
// connections kept per host and reused, redirects only when asked for, limits on head and body
// sizes, connect/read/total time-outs, cancellation (cancel the awaiting task: the connection in
// use is dropped), and bodies handed over chunk by chunk as they arrive.
//
//   qnl_net::ClientConfig cfg;
//   cfg.total_timeout = std::chrono::seconds(30);
//   auto client = qnl_net::HttpClient::create(cfg);
//   auto res = co_await client->send(qnl_net::ClientRequest::get("https://h/api"));
//   if (!res) co_return fail(to_string(res.error()));
//   while (auto chunk = co_await res->next_chunk()) { if (!*chunk || !**chunk) break; ... }
//
// Time-outs: `connect_timeout` bounds name resolution, TCP connect and the TLS handshake;
// `read_timeout` bounds each wait for bytes (the answer's head, each piece of the body);
// `total_timeout` runs from the start of the call until the body has been read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_net/http_types.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_net {

class Url;

struct ClientConfig {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  // PEM text of the only roots to trust (instead of the system store), for example a private
  // ACME or SCEP CA.
  std::optional<std::string> root_ca_pem;
  // PEM text of roots trusted beside the system store (or beside `root_ca_pem`).
  std::optional<std::string> extra_root_ca_pem;
  // Accept any server certificate: neither the chain nor the host name is checked. Off by
  // default; for an operator who explicitly asks for it (a collector with a self-signed
  // certificate), never for the program's own services.
  bool accept_any_certificate = false;
  // Protocols offered by ALPN in a TLS handshake, in order of preference (none when empty). The
  // client speaks HTTP/1.1 only, so "http/1.1" is the one that makes sense.
  std::vector<std::string> alpn;
  // Largest body `read_all` and `fetch` accept.
  std::size_t max_body = 64 * 1024 * 1024;
  // Largest answer head.
  std::size_t max_header = 64 * 1024;
  // Redirects followed (0: none; the 3xx answer is returned as it is).
  int max_redirects = 0;
  // Idle connections kept per host, and for how long.
  std::size_t max_idle_per_host = 8;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};
};

enum class ClientErrorKind : std::uint8_t {
  InvalidUrl,
  InvalidConfig,
  Connect,
  Tls,
  Timeout,
  Io,
  Protocol,
  BodyTooLarge,
  TooManyRedirects,
};

struct ClientError {
  ClientErrorKind kind;
  std::string detail;
  friend bool operator==(const ClientError&, const ClientError&) = default;
};

// "invalid URL: ...", "error trying to connect: ...", "TLS handshake failed: ...",
// "operation timed out (read)", "connection error: ...", "invalid HTTP answer: ...",
// "answer body exceeds the limit of N bytes", "too many redirects".
std::string to_string(const ClientError& e);

template <class T>
using ClientResult = std::expected<T, ClientError>;

struct ClientRequest {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  std::string body;
  // When set, the path sent and signed instead of the URL's own, for a path that must reach the
  // peer as written (a segment such as "%2E%2E" that URL parsing would remove as a dot segment).
  // Only bytes 0x21-0x7E without '?' and '#', starting with '/'; a redirect drops it.
  std::optional<std::string> path_as_sent;

  static ClientRequest get(std::string url);
  // A POST with a JSON text body ("content-type: application/json").
  static ClientRequest post_json(std::string url, std::string json);
  // A POST with a form body: pairs in order, each name and value form-encoded.
  static ClientRequest post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);
};

// An answer whose head has been read; the body is read on demand.
class ClientResponse {
 public:
  struct Body;
  // An answer without a body (for containers that need a default value).
  ClientResponse();
  ClientResponse(std::uint16_t status, Headers headers, std::shared_ptr<Body> body);
  ClientResponse(ClientResponse&&) noexcept;
  ClientResponse& operator=(ClientResponse&&) noexcept;
  ~ClientResponse();

  std::uint16_t status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // "200 OK", "599 <unknown status code>".
  std::string status_line() const { return status_text(status_); }

  // The next piece of the body as it arrives; nullopt once the body has ended.
  qnl_runtime::Task<ClientResult<std::optional<std::string>>> next_chunk();
  // The rest of the body (at most `limit` bytes, default: the client's `max_body`).
  qnl_runtime::Task<ClientResult<std::string>> read_all(std::optional<std::size_t> limit = std::nullopt);
  // The rest of the body as UTF-8 text, decoded by the charset of the content type (UTF-8 when
  // none; ISO-8859-1 and US-ASCII are converted; invalid sequences become U+FFFD).
  qnl_runtime::Task<ClientResult<std::string>> text();

 private:
  std::uint16_t status_ = 0;
  Headers headers_;
  std::shared_ptr<Body> body_;
};

struct BufferedResponse {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;
};

class HttpClient {
 public:
  static ClientResult<HttpClient> create(ClientConfig config = {});

  // Sends the request and reads the answer's head.
  qnl_runtime::Task<ClientResult<ClientResponse>> send(ClientRequest request) const;
  // Sends the request and reads the whole answer (within `max_body`).
  qnl_runtime::Task<ClientResult<BufferedResponse>> fetch(ClientRequest request) const;

  const ClientConfig& config() const;
  // Idle connections held for reuse (all hosts).
  std::size_t idle_connections() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Reads a PEM file for `ClientConfig::root_ca_pem`.
ClientResult<std::string> read_pem_file(const std::string& path);

// The URL with its query and fragment removed (the target a proof of possession names).
std::string url_without_query_and_fragment(const Url& url);

// UTF-8 text from `bytes` in `charset` (see `ClientResponse::text`).
std::string decode_text(std::string_view bytes, std::string_view charset);

}  // namespace qnl_net
