#pragma once
// Asking a local service for its health record, as process control does before it trusts,
// restarts or stops it.
//
//   auto probe = co_await authenticator::manager::probe_health("127.0.0.1:3334");
//   if (!probe.reachable())                      ... nothing answered
//   else if (probe.state == HealthState::Healthy) ... a "qv-ai-local-proxy" answered "ok"
//   bool up = co_await authenticator::manager::wait_for_health("127.0.0.1:3334");  // 15 x 200 ms
//
// Answers: 2xx with a health record naming "qv-ai-local-proxy" is Healthy when its status is
// "ok", else Unhealthy; any other 2xx (another service, a body that is no health record) is
// UnexpectedService; a non-2xx answer is Unhealthy and its body is not read. Members of the
// record other than `status` and `service` may be missing or null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_runtime/runtime.hpp"

namespace authenticator::manager {

enum class HealthState : std::uint8_t { Healthy, Unhealthy, UnexpectedService, ConfigMismatch };

// The facts kept from a health record (the service's own view of itself).
struct HealthDetails {
  std::optional<std::uint64_t> started_at;
  std::optional<std::string> version;
  std::optional<std::string> profile;
  std::optional<std::string> bind_addr;
  std::optional<std::string> cloud_proxy_base_url;
  std::optional<std::string> db_path;
  std::optional<std::string> config_fingerprint;
  std::optional<std::uint32_t> pid;
  friend bool operator==(const HealthDetails&, const HealthDetails&) = default;
};

struct HealthProbe {
  // None: nothing usable answered (no address, refused, timed out, reset).
  std::optional<HealthState> state;
  // Present only when a health record was read and carried at least one fact.
  std::optional<HealthDetails> details;
  bool reachable() const { return state.has_value(); }
  friend bool operator==(const HealthProbe&, const HealthProbe&) = default;
};

// The reading of one answer: its status and, for a 2xx answer, its body (none when the body
// could not be read).
HealthProbe classify_health_answer(std::uint16_t status, std::optional<std::string_view> body);

// GET /health at the address (0.0.0.0 and :: asked at their loopback address) with a fresh client
// whose waits are bounded by one second. Never fails.
qnl_runtime::Task<HealthProbe> probe_health(std::string bind_addr);

// Up to 15 probes, 200 ms apart after each one that is not Healthy; true on the first Healthy.
qnl_runtime::Task<bool> wait_for_health(std::string bind_addr);

// Whether two bind address texts name the same service: equal texts; else both socket addresses
// with one port and one family, and equal addresses or both local (IPv4 127.0.0.0/8 or 0.0.0.0;
// IPv6 ::1 or ::). Flow and scope are not compared.
bool bind_addr_matches(std::string_view a, std::string_view b);

}  // namespace authenticator::manager
