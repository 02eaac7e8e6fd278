#pragma once
// The local service's handle on the cloud proxy (its base URL and one HTTP client shared by every
// call), and the small values the service reports about itself: its start time and the
// fingerprint of the settings it was started with.
//
//   auto cloud = authenticator::validate_cloud_proxy_url(settings.cloud_proxy);  // http/https only
//   authenticator::config_fingerprint({3, "127.0.0.1:3334", "http://127.0.0.1:4000/", "0.1.0"});
//     // SHA-256 hex of {"version":3,"bind_addr":"127.0.0.1:3334","cloud_proxy_base_url":..., ...}

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "qnl_error/error.hpp"
#include "qnl_net/client.hpp"
#include "qnl_net/url.hpp"
#include "qnl_wire/record.hpp"

namespace authenticator {

// Bounds of every cloud call made through the shared client: connecting, and each wait for bytes.
inline constexpr std::chrono::seconds kCloudConnectTimeout{10};
inline constexpr std::chrono::minutes kCloudReadTimeout{5};

struct CloudProxyClient {
  qnl_net::Url base_url;
  std::shared_ptr<const qnl_net::HttpClient> http;
};

// The client for `base_url`. Fails with "cloud proxy URL must be http or https" for any other
// scheme, or "failed to create http client: <cause>".
qnl_error::Result<CloudProxyClient> validate_cloud_proxy_url(qnl_net::Url base_url);

// Whole seconds since the Unix epoch (0 before it).
std::uint64_t unix_now_secs();

struct FingerprintPayload {
  std::uint8_t version = 3;
  std::string bind_addr;
  std::string cloud_proxy_base_url;
  std::string build_version;
  friend bool operator==(const FingerprintPayload&, const FingerprintPayload&) = default;
};

// 64 lower-case hex digits: SHA-256 of the payload's compact JSON.
std::string config_fingerprint(const FingerprintPayload& payload);

}  // namespace authenticator

template <>
inline constexpr auto qnl_wire::schema<authenticator::FingerprintPayload> =
    qnl_wire::record<authenticator::FingerprintPayload>(
        "FingerprintPayload", qnl_wire::field<&authenticator::FingerprintPayload::version>("version"),
        qnl_wire::field<&authenticator::FingerprintPayload::bind_addr>("bind_addr"),
        qnl_wire::field<&authenticator::FingerprintPayload::cloud_proxy_base_url>("cloud_proxy_base_url"),
        qnl_wire::field<&authenticator::FingerprintPayload::build_version>("build_version"));
