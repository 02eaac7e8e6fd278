#pragma once
// The health record of the local service, as GET /health writes it and process control reads it:
//   {"status":"ok","service":"qv-ai-local-proxy","pid":4242,"version":"0.1.0","started_at":1700000000,
//    "profile":"default","bind_addr":"127.0.0.1:3334","cloud_proxy_base_url":"http://127.0.0.1:4000/",
//    "db_path":"/home/u/.local/share/quennel/ai/data/local-proxy.db","config_fingerprint":"3f…"}
// Absent optional members are written as null.

#include <cstdint>
#include <optional>
#include <string>

#include "qnl_wire/record.hpp"

namespace authenticator {

inline constexpr std::string_view kHealthServiceName = "qv-ai-local-proxy";

struct HealthWireResponse {
  std::string status;
  std::string service;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> version;
  std::optional<std::uint64_t> started_at;
  std::optional<std::string> profile;
  std::optional<std::string> bind_addr;
  std::optional<std::string> cloud_proxy_base_url;
  std::optional<std::string> db_path;
  std::optional<std::string> config_fingerprint;
  friend bool operator==(const HealthWireResponse&, const HealthWireResponse&) = default;
};

}  // namespace authenticator

template <>
inline constexpr auto qnl_wire::schema<authenticator::HealthWireResponse> =
    qnl_wire::record<authenticator::HealthWireResponse>(
        "HealthWireResponse", qnl_wire::field<&authenticator::HealthWireResponse::status>("status"),
        qnl_wire::field<&authenticator::HealthWireResponse::service>("service"),
        qnl_wire::field<&authenticator::HealthWireResponse::pid>("pid").defaulted(),
        qnl_wire::field<&authenticator::HealthWireResponse::version>("version").defaulted(),
        qnl_wire::field<&authenticator::HealthWireResponse::started_at>("started_at").defaulted(),
        qnl_wire::field<&authenticator::HealthWireResponse::profile>("profile").defaulted(),
        qnl_wire::field<&authenticator::HealthWireResponse::bind_addr>("bind_addr").defaulted(),
        qnl_wire::field<&authenticator::HealthWireResponse::cloud_proxy_base_url>("cloud_proxy_base_url").defaulted(),
        qnl_wire::field<&authenticator::HealthWireResponse::db_path>("db_path").defaulted(),
        qnl_wire::field<&authenticator::HealthWireResponse::config_fingerprint>("config_fingerprint").defaulted());
