#include <cstdio>
#include <variant>

#include "authenticator/cloud_proxy/client.hpp"
#include "cli/authenticator.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

using authenticator::manager::AuthenticatorStatus;
using authenticator::manager::HealthState;
using term_style::paint;
using term_style::Style;

constexpr std::string_view kDefaultServiceAddr = "127.0.0.1:3334";

std::string health_text(std::optional<HealthState> state, bool color) {
  if (!state) return paint("unknown", {Style::Yellow}, color);
  switch (*state) {
    case HealthState::Healthy: return paint("ok", {Style::Green}, color);
    case HealthState::Unhealthy: return paint("unhealthy", {Style::Red}, color);
    case HealthState::UnexpectedService: return paint("unexpected service", {Style::Red}, color);
    case HealthState::ConfigMismatch: return paint("config mismatch", {Style::Yellow}, color);
  }
  return paint("unknown", {Style::Yellow}, color);
}

// "http://<addr>" of the service at `bind_addr`, an unspecified address asked at its loopback.
std::string service_base(std::string_view bind_addr) {
  auto addr = qnl_net::parse_socket_addr(bind_addr);
  if (!addr) return "http://" + std::string(kDefaultServiceAddr);
  if (auto* v4 = std::get_if<qnl_net::Ipv4Addr>(&addr->ip)) {
    if (*v4 == qnl_net::Ipv4Addr{}) *v4 = qnl_net::Ipv4Addr{{127, 0, 0, 1}};
  } else if (auto* v6 = std::get_if<qnl_net::Ipv6Addr>(&addr->ip); *v6 == qnl_net::Ipv6Addr{}) {
    *v6 = qnl_net::Ipv6Addr{{0, 0, 0, 0, 0, 0, 0, 1}};
  }
  return "http://" + qnl_net::to_string(*addr);
}

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string uptime_text(std::uint64_t now, std::uint64_t started_at) {
  if (now < started_at) return "unknown";
  const std::uint64_t secs = now - started_at;
  const auto d = secs / 86400, h = (secs % 86400) / 3600, m = (secs % 3600) / 60, s = secs % 60;
  if (secs >= 86400) return std::to_string(d) + "d " + std::to_string(h) + "h " + std::to_string(m) + "m";
  if (secs >= 3600) return std::to_string(h) + "h " + std::to_string(m) + "m";
  if (secs >= 60) return std::to_string(m) + "m " + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

std::string authenticator_status_lines(const AuthenticatorStatus& status, std::uint64_t now, bool color) {
  std::string out;
  auto line = [&](std::string_view label, const std::string& value) {
    out += "  " + paint(label, {Style::Dim}, color) + " " + value + "\n";
  };
  if (!status.managed) {
    out += "  " + paint("note:", {Style::Yellow}, color) + " " +
           paint("running without CLI state (started externally)", {Style::Dim}, color) + "\n";
  }
  std::optional<std::uint32_t> pid = status.pid;
  if (!pid && status.details) pid = status.details->pid;
  if (pid) line("pid:", std::to_string(*pid));
  if (status.started_at) line("uptime:", uptime_text(now, *status.started_at));
  line("health:", health_text(status.health_state, color));
  if (status.details) {
    const auto& d = *status.details;
    if (d.profile) line("profile:", *d.profile);
    if (d.cloud_proxy_base_url) line("cloud proxy:", *d.cloud_proxy_base_url);
    if (d.config_fingerprint) line("config fingerprint:", d.config_fingerprint->substr(0, 12));
  }
  const std::string base = service_base(status.bind_addr);
  out += "  " + paint("base urls:", {Style::Dim}, color) + "\n";
  for (auto [label, suffix] : {std::pair<std::string_view, std::string_view>{"ANTHROPIC_BASE_URL:", "/anthropic"},
                               {"OPENAI_BASE_URL:", "/openai/v1"},
                               {"mcp:", "/mcp"}}) {
    out += "    " + paint(label, {Style::Dim}, color) + " " + paint(base + std::string(suffix), {Style::Cyan}, color) + "\n";
  }
  line("logs:", status.log_path.string());
  return out;
}

void print_authenticator_status(const AuthenticatorStatus& status) {
  write_err(authenticator_status_lines(status, authenticator::unix_now_secs(), term_style::color_enabled()));
}

void print_restarted(const AuthenticatorStatus& status) {
  const bool color = term_style::color_enabled();
  write_err(paint("!", {Style::Yellow}, color) + " Authenticator running with different config, restarting\u2026\n" +
            paint("\u2713", {Style::Green}, color) + " Authenticator restarted\n");
  print_authenticator_status(status);
}

qnl_error::Error with_running_instance_bind_context(std::string_view text) {
  return qnl_error::Error::from(qnl_net::AddrParseError::Socket)
      .context("invalid bind address from running instance: " + std::string(text));
}

}  // namespace cli
