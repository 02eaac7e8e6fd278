#include "qnl_scep/client.hpp"

#include "qnl_runtime/runtime.hpp"
#include "foundation/certificate.hpp"
#include "foundation/rdn.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_net/client.hpp"
#include "qnl_scep/cms.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_scep {

namespace log = proxy_utils::log;
using foundation::Bytes;

namespace {

constexpr std::string_view kTarget = "qnl_scep::client";

ScepError http_error(const qnl_net::ClientError& e) {
  return ScepError(ScepError::Http{qnl_error::Error(qnl_net::to_string(e))});
}

ScepResult<qnl_net::HttpClient> build_http_client(const ScepClient& client) {
  qnl_net::ClientConfig cfg;
  cfg.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout);
  cfg.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
  cfg.max_body = kMaxReplyBody;
  if (client.extra_root_cert) {
    auto cert = decode_certificate(*client.extra_root_cert);
    if (!cert) return std::unexpected(ScepError(ScepError::Other{qnl_error::Error("extra root cert parse: " + cert.error().message)}));
    cfg.extra_root_ca_pem = foundation::certificate_to_pem(*client.extra_root_cert);
  }
  auto http = qnl_net::HttpClient::create(std::move(cfg));
  if (!http) return std::unexpected(http_error(http.error()));
  return std::move(*http);
}

// Sends the request on a client of its own and answers the body of a 2xx reply.
foundation::Task<ScepResult<Bytes>> exchange(const ScepClient& client, qnl_net::ClientRequest request) {
  auto http = build_http_client(client);
  if (!http) co_return std::unexpected(std::move(http).error());
  auto res = co_await http->send(std::move(request));
  if (!res) co_return std::unexpected(http_error(res.error()));
  if (res->status() < 200 || res->status() > 299) {
    auto text = co_await res->text();
    if (!text) co_return std::unexpected(http_error(text.error()));
    co_return std::unexpected(ScepError(ScepError::HttpStatus{res->status(), std::move(*text)}));
  }
  auto body = co_await res->read_all();
  if (!body) co_return std::unexpected(http_error(body.error()));
  co_return Bytes(body->begin(), body->end());
}

}  // namespace

ScepResult<ScepClient> ScepClient::create(std::string_view url, std::optional<Bytes> extra_root_cert) {
  auto parsed = qnl_net::Url::parse(url);
  if (!parsed) {
    return std::unexpected(ScepError(ScepError::Other{qnl_error::Error("invalid SCEP URL: " + qnl_net::to_string(parsed.error()))}));
  }
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return std::unexpected(ScepError(ScepError::Other{qnl_error::Error("invalid SCEP URL: the scheme must be http or https")}));
  }
  return ScepClient{std::move(*parsed), std::move(extra_root_cert)};
}

qnl_net::Url ScepClient::operation_url(std::string_view operation) const {
  qnl_net::Url url = base_url;
  std::string query = url.query().value_or("");
  if (!query.empty()) query += '&';
  query += "operation=" + qnl_net::form_urlencoded_encode(operation);
  url.set_search(query);
  return url;
}

ScepCaps parse_ca_caps(std::string_view text) {
  ScepCaps caps;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    caps.lines.emplace_back(qnl_wire::trim_unicode_space(line));
    start = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  for (const auto& l : caps.lines) {
    if (l == "POSTPKIOperation") caps.supports_post = true;
    if (l == "SHA-256") caps.supports_sha256 = true;
    if (l == "AES") caps.supports_aes = true;
    if (l == "DES3") caps.supports_des3 = true;
    if (l == "SHA-512") caps.supports_sha512 = true;
    if (l == "Renewal") caps.supports_renewal = true;
  }
  return caps;
}

foundation::Task<ScepResult<ScepCaps>> get_ca_caps(const ScepClient& client) {
  auto request = qnl_net::ClientRequest::get(client.operation_url("GetCACaps").href_without_fragment());
  auto body = co_await exchange(client, std::move(request));
  if (!body) co_return std::unexpected(std::move(body).error());
  std::string text(body->begin(), body->end());
  if (auto bad = foundation::utf8_error_text(text); !bad.empty()) {
    co_return std::unexpected(ScepError(ScepError::Text{ScepError::TextKind::UnexpectedResponse,
                                                        "GetCACaps response is not UTF-8: " + bad}));
  }
  TLOG_DEBUG(kTarget, "SCEP GetCACaps", log::field("caps", qnl_wire::trim_unicode_space(text)));
  co_return parse_ca_caps(text);
}

foundation::Task<ScepResult<Bytes>> get_ca_cert(const ScepClient& client) {
  auto request = qnl_net::ClientRequest::get(client.operation_url("GetCACert").href_without_fragment());
  auto body = co_await exchange(client, std::move(request));
  if (!body) co_return std::unexpected(std::move(body).error());
  TLOG_DEBUG(kTarget, "SCEP GetCACert", log::field("bytes", body->size()));
  co_return std::move(*body);
}

foundation::Task<ScepResult<Bytes>> post_pki_operation(const ScepClient& client, foundation::ByteView message) {
  qnl_net::ClientRequest request;
  request.method = qnl_net::Method::Post;
  request.url = client.operation_url("PKIOperation").href_without_fragment();
  request.headers.set("Content-Type", std::string(kPkiMessageContentType));
  request.body.assign(message.begin(), message.end());
  auto body = co_await exchange(client, std::move(request));
  co_return body;
}

}  // namespace qnl_scep
