#include "authenticator/manager/health.hpp"

#include <chrono>
#include <variant>

#include "authenticator/http/health.hpp"
#include "cli_config/endpoints.hpp"
#include "qnl_net/client.hpp"
#include "qnl_net/socket_addr.hpp"

namespace authenticator::manager {

namespace {

using namespace std::chrono_literals;

constexpr int kHealthAttempts = 15;
constexpr auto kHealthInterval = 200ms;
constexpr auto kProbeWait = 1s;
// A health record is a few hundred bytes.
constexpr std::size_t kMaxHealthBody = 64 * 1024;

std::optional<HealthDetails> details_of(const HealthWireResponse& r) {
  HealthDetails d{r.started_at, r.version,  r.profile, r.bind_addr, r.cloud_proxy_base_url,
                  r.db_path,    r.config_fingerprint, r.pid};
  if (d == HealthDetails{}) return std::nullopt;
  return d;
}

bool is_local_v4(const qnl_net::Ipv4Addr& a) {
  return a.octets[0] == 127 || a == qnl_net::Ipv4Addr{};
}

bool is_local_v6(const qnl_net::Ipv6Addr& a) {
  static const qnl_net::Ipv6Addr loopback{{0, 0, 0, 0, 0, 0, 0, 1}};
  return a == qnl_net::Ipv6Addr{} || a == loopback;
}

}  // namespace

HealthProbe classify_health_answer(std::uint16_t status, std::optional<std::string_view> body) {
  if (status < 200 || status > 299) return HealthProbe{HealthState::Unhealthy, std::nullopt};
  if (!body) return HealthProbe{HealthState::UnexpectedService, std::nullopt};
  auto record = qnl_wire::from_json<HealthWireResponse>(*body);
  if (!record) return HealthProbe{HealthState::UnexpectedService, std::nullopt};
  HealthProbe out;
  out.details = details_of(*record);
  if (record->service == kHealthServiceName) {
    out.state = record->status == "ok" ? HealthState::Healthy : HealthState::Unhealthy;
  } else {
    out.state = HealthState::UnexpectedService;
  }
  return out;
}

qnl_runtime::Task<HealthProbe> probe_health(std::string bind_addr) {
  auto url = cli_config::health_url_for_bind_addr(bind_addr);
  if (!url) co_return HealthProbe{};
  qnl_net::ClientConfig config;
  config.read_timeout = kProbeWait;
  // Loopback connects answer at once; the bound only matters for an address nobody answers on.
  config.connect_timeout = kProbeWait;
  config.max_body = kMaxHealthBody;
  auto client = qnl_net::HttpClient::create(config);
  if (!client) co_return HealthProbe{};
  auto request = qnl_net::ClientRequest::get(std::move(*url));
  auto sent = co_await client->send(std::move(request));
  if (!sent) co_return HealthProbe{};
  const std::uint16_t status = sent->status();
  if (status < 200 || status > 299) co_return classify_health_answer(status, std::nullopt);
  auto body = co_await sent->read_all();
  if (!body) co_return classify_health_answer(status, std::nullopt);
  co_return classify_health_answer(status, std::string_view(*body));
}

qnl_runtime::Task<bool> wait_for_health(std::string bind_addr) {
  for (int attempt = 0; attempt < kHealthAttempts; ++attempt) {
    std::string addr = bind_addr;
    HealthProbe probe = co_await probe_health(std::move(addr));
    if (probe.state == HealthState::Healthy) co_return true;
    co_await qnl_runtime::sleep(kHealthInterval);
  }
  co_return false;
}

bool bind_addr_matches(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto pa = qnl_net::parse_socket_addr(a);
  auto pb = qnl_net::parse_socket_addr(b);
  if (!pa || !pb || pa->port != pb->port) return false;
  const auto* a4 = std::get_if<qnl_net::Ipv4Addr>(&pa->ip);
  const auto* b4 = std::get_if<qnl_net::Ipv4Addr>(&pb->ip);
  if ((a4 == nullptr) != (b4 == nullptr)) return false;
  if (a4 != nullptr) return *a4 == *b4 || (is_local_v4(*a4) && is_local_v4(*b4));
  const auto& a6 = std::get<qnl_net::Ipv6Addr>(pa->ip);
  const auto& b6 = std::get<qnl_net::Ipv6Addr>(pb->ip);
  return a6 == b6 || (is_local_v6(a6) && is_local_v6(b6));
}

}  // namespace authenticator::manager
