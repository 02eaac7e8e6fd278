#include <algorithm>
#include <cstdlib>

#include "cli/diagnostic.hpp"
#include "cli/version_check.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

using term_style::paint;
using term_style::Style;

// Addresses in ascending order: IPv4 by its octets, IPv6 by its segments.
bool less(const qnl_net::IpAddr& a, const qnl_net::IpAddr& b) {
  if (a.index() != b.index()) return a.index() < b.index();
  if (const auto* a4 = std::get_if<qnl_net::Ipv4Addr>(&a)) return a4->octets < std::get<qnl_net::Ipv4Addr>(b).octets;
  return std::get<qnl_net::Ipv6Addr>(a).segments < std::get<qnl_net::Ipv6Addr>(b).segments;
}

std::string trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::pair<std::vector<qnl_net::IpAddr>, std::vector<qnl_net::IpAddr>> split_resolved_addresses(
    const std::vector<qnl_net::IpAddr>& addresses) {
  std::vector<qnl_net::IpAddr> v4, v6;
  for (const auto& a : addresses) (std::holds_alternative<qnl_net::Ipv4Addr>(a) ? v4 : v6).push_back(a);
  for (auto* list : {&v4, &v6}) {
    std::sort(list->begin(), list->end(), less);
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return {std::move(v4), std::move(v6)};
}

std::string without_password(std::string_view proxy) {
  const auto scheme_end = proxy.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t end = std::min(proxy.size(), proxy.find_first_of("/?#", start));
  const auto at = proxy.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  const auto colon = proxy.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::string(proxy);
  return std::string(proxy.substr(0, start + colon + 1)) + "***" + std::string(proxy.substr(start + at));
}

std::string proxy_settings_line(const qnl_net::Url& url, const cli_config::EnvLookup& env) {
  static constexpr std::string_view kHttps[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
  static constexpr std::string_view kHttp[] = {"HTTP_PROXY", "http_proxy"};
  std::optional<std::string> value;
  if (url.scheme() == "https") {
    for (auto name : kHttps) {
      if ((value = env(name))) break;
    }
  } else {
    for (auto name : kHttp) {
      if ((value = env(name))) break;
    }
  }
  if (!value) return "  proxy: none (direct connection)";
  const std::string host = url.has_host() ? url.hostname() : std::string();
  std::optional<std::string> exclusions = env("NO_PROXY");
  if (!exclusions) exclusions = env("no_proxy");
  if (exclusions && !exclusions->empty()) {
    std::string_view rest = *exclusions;
    while (true) {
      const auto comma = rest.find(',');
      const std::string entry = trim(rest.substr(0, comma));
      if (entry == "*" || entry == host || (host.size() > entry.size() && host.ends_with("." + entry))) {
        return "  proxy: none (direct \u2014 " + host + " is in NO_PROXY)";
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return "  proxy: " + without_password(*value) + "  (from env var)";
}

std::optional<std::string> check_version_client_ip(const ConnectivityOutcome& outcome) {
  if (!outcome.report.response || !outcome.report.response->body_preview) return std::nullopt;
  auto answer = parse_check_version_response(*outcome.report.response->body_preview);
  if (!answer) return std::nullopt;
  return answer->client_ip;
}

std::string tls_section_lines(const std::optional<TlsPeerInfo>& tls, std::string_view scheme, bool color) {
  if (!tls) {
    if (scheme == "http") return "  not applicable (URL uses http://)\n";
    return "  " + paint("!", {Style::Yellow}, color) + " TLS handshake did not complete (see version check error above)\n";
  }
  std::string out = "  tls_version: " + tls->tls_version + "\n  cert_subject: " + tls->cert_subject +
                    "\n  cert_issuer: " + tls->cert_issuer + "\n  cert_expires: " + tls->cert_expires + "  ";
  const std::int64_t d = tls->cert_days_remaining;
  if (d > 30) {
    out += "(in " + std::to_string(d) + " days)";
  } else if (d >= 0) {
    out += paint("!", {Style::Yellow}, color) + " (in " + std::to_string(d) + " days \u2014 expiring soon)";
  } else {
    const std::string mark = paint("!", {Style::Red}, color);
    out += mark + " EXPIRED " + std::to_string(-d) + " days ago " + mark;
  }
  return out + "\n";
}

}  // namespace cli
