// The ACME HTTP client over qnl-net's client.

#include "brevane/client.hpp"
#include "qnl_net/client.hpp"
#include "qnl_net/url.hpp"

namespace brevane {

namespace {

AcmeError wrapped(const qnl_net::ClientError& e) { return AcmeError::wrapped(qnl_error::Error::from(e)); }

class StreamedBody final : public ResponseBody {
 public:
  StreamedBody(qnl_net::ClientResponse response, std::size_t limit) : response_(std::move(response)), limit_(limit) {}
  Task<qnl_error::Result<std::string>> read_all() override {
    auto all = co_await response_.read_all(limit_);
    if (!all) co_return std::unexpected(qnl_error::Error::from(all.error()));
    co_return std::move(*all);
  }

 private:
  qnl_net::ClientResponse response_;
  std::size_t limit_;
};

class NetAcmeHttpClient final : public AcmeHttpClient {
 public:
  NetAcmeHttpClient(qnl_net::HttpClient client, bool allow_plain_http, std::size_t max_body)
      : client_(std::move(client)), allow_plain_http_(allow_plain_http), max_body_(max_body) {}

  Task<AcmeResult<AcmeResponse>> request(AcmeRequest request) const override {
    auto url = qnl_net::Url::parse(request.url);
    if (!url) {
      co_return std::unexpected(wrapped({qnl_net::ClientErrorKind::InvalidUrl, std::string(to_string(url.error()))}));
    }
    if (url->scheme() != "https" && !(allow_plain_http_ && url->scheme() == "http")) {
      co_return std::unexpected(
          wrapped({qnl_net::ClientErrorKind::InvalidUrl, "scheme `" + url->scheme() + "` is not https"}));
    }
    qnl_net::ClientRequest out;
    out.method = request.method;
    out.url = std::move(request.url);
    out.headers = std::move(request.headers);
    out.body = std::move(request.body);
    auto reply = co_await client_.send(std::move(out));
    if (!reply) co_return std::unexpected(wrapped(reply.error()));
    AcmeResponse response;
    response.status = reply->status();
    response.headers = reply->headers();
    response.body = std::make_unique<StreamedBody>(std::move(*reply), max_body_);
    co_return response;
  }

 private:
  qnl_net::HttpClient client_;
  bool allow_plain_http_;
  std::size_t max_body_;
};

}  // namespace

AcmeResult<std::unique_ptr<AcmeHttpClient>> net_acme_http_client(NetClientOptions options) {
  qnl_net::ClientConfig config;
  config.connect_timeout = options.connect_timeout;
  config.read_timeout = options.read_timeout;
  config.total_timeout = options.exchange_timeout;
  config.root_ca_pem = std::move(options.root_ca_pem);
  config.max_body = options.max_body;
  config.alpn = {"http/1.1"};
  auto client = qnl_net::HttpClient::create(std::move(config));
  if (!client) return std::unexpected(wrapped(client.error()));
  return std::make_unique<NetAcmeHttpClient>(std::move(*client), options.allow_plain_http, options.max_body);
}

AcmeResult<std::unique_ptr<AcmeHttpClient>> default_acme_http_client() { return net_acme_http_client({}); }

}  // namespace brevane
