#include "authenticator/cloud_proxy/client.hpp"

#include <openssl/evp.h>

#include <chrono>

#include "qnl_wire/codecs.hpp"

namespace authenticator {

qnl_error::Result<CloudProxyClient> validate_cloud_proxy_url(qnl_net::Url base_url) {
  if (base_url.scheme() != "http" && base_url.scheme() != "https") {
    return qnl_error::fail("cloud proxy URL must be http or https");
  }
  // A dead path to the cloud must not hang agents for ever: bounded connects, and a read that
  // waits minutes (slow models) but not without end.
  qnl_net::ClientConfig config;
  config.connect_timeout = kCloudConnectTimeout;
  config.read_timeout = kCloudReadTimeout;
  auto http = qnl_net::HttpClient::create(std::move(config));
  if (!http) return qnl_error::fail("failed to create http client: " + to_string(http.error()));
  return CloudProxyClient{std::move(base_url), std::make_shared<const qnl_net::HttpClient>(std::move(*http))};
}

std::uint64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string config_fingerprint(const FingerprintPayload& payload) {
  const std::string json = qnl_wire::to_json(payload);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(json.data(), json.size(), digest, &len, EVP_sha256(), nullptr);
  return qnl_wire::hex_encode(std::span<const std::uint8_t>(digest, len));
}

}  // namespace authenticator
