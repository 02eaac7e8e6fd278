#pragma once
// Can this machine reach a URL, and where does it fail if not? The check builds its own road,
// stage by stage: name resolution (the first address only), one TCP connection, TLS 1.2/1.3
// verified against the system roots (SSL_CERT_FILE and SSL_CERT_DIR replace them), and one
// HTTP/1.1 GET whose whole answer (at most 4 MiB) arrives within 5 seconds. It never fails: each
// stage's failure is the outcome's error text.
//
//   auto outcome = co_await cli::timed_connectivity_check(check_version_url, cli::client_info_headers());
//   cli::write_connection_report(out, "Cloud proxy /api/check-version", outcome.report);
//   if (outcome.tls) ... outcome.tls->cert_days_remaining
//
// Errors: "connect failed: could not resolve <host>", "connect failed (no HTTP response): <why>",
// "failed to build request: <why>", "invalid server name '<host>': <why>", "TLS handshake
// failed: <why>", the transfer's own text when no answer head arrives, "body read failed: <why>",
// "timeout: no response within 5 seconds".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/diagnostic_report.hpp"
#include "qnl_net/http_types.hpp"
#include "qnl_net/socket_addr.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/runtime.hpp"

namespace cli {

struct TlsPeerInfo {
  std::string tls_version;   // "TLSv1.2", "TLSv1.3"
  std::string cert_subject;  // the leaf's subject common name, else the subject's text form
  std::string cert_issuer;   // the issuer's organisation, else the issuer's text form
  std::string cert_expires;  // not-after as "%Y-%m-%d" (UTC), or "unknown"
  std::int64_t cert_days_remaining = 0;  // whole days, toward zero; negative once expired
  friend bool operator==(const TlsPeerInfo&, const TlsPeerInfo&) = default;
};

struct ConnectivityOutcome {
  ConnectionReport report;
  std::optional<TlsPeerInfo> tls;                 // after a completed handshake with a leaf certificate
  std::optional<qnl_net::SocketAddr> local_addr;  // the local end of the connection, once made
};

inline constexpr std::chrono::seconds kConnectivityLimit{5};
inline constexpr std::size_t kConnectivityBodyLimit = 4 * 1024 * 1024;

qnl_runtime::Task<ConnectivityOutcome> timed_connectivity_check(const qnl_net::Url& url, qnl_net::Headers headers,
                                                                std::chrono::milliseconds limit = kConnectivityLimit);

// Whole days from `now` to `not_after` (seconds since 1970), truncated toward zero.
std::int64_t whole_days_remaining(std::int64_t not_after, std::int64_t now);

// The port a check connects to: the URL's own, else http 80, https 443, ws 80, wss 443, ftp 21,
// else 443.
std::uint16_t check_port(const qnl_net::Url& url);

}  // namespace cli
