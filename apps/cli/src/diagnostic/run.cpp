#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli/authenticator.hpp"
#include "cli/channel_probe.hpp"
#include "cli/credential.hpp"
#include "cli/diagnostic.hpp"
#include "cli/entry.hpp"
#include "cli/event_stream_session.hpp"
#include "cli/version_check.hpp"
#include "launcher/auth_client.hpp"
#include "launcher/credentials/selector.hpp"
#include "proxy_utils/logging.hpp"
#include "qnl_device_id/device_id.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_runtime/sync.hpp"
#include "qv_ai_c2/instance_id.hpp"
#include "qv_ai_storage/credential_db.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

namespace asio = boost::asio;
using qnl_error::Error;
using term_style::paint;
using term_style::Style;

constexpr std::string_view kMultipleCredentials =
    "multiple credentials found but no default set; use 'tarnu credential default <id>', pass --credential-id, or "
    "pass --no-credential";

bool color() { return term_style::color_enabled(); }
std::string dot() { return paint("\u25cf", {Style::Cyan}, color()); }
std::string warn() { return paint("!", {Style::Yellow}, color()); }

void line(ByteSink& out, const std::string& text) { out.write(text + "\n"); }

// Every address of host:port from the system resolver (on the blocking pool).
qnl_runtime::Task<std::expected<std::vector<qnl_net::IpAddr>, std::string>> resolve_all(std::string host,
                                                                                         std::uint16_t port) {
  auto lookup = [host, port]() -> std::expected<std::vector<qnl_net::IpAddr>, std::string> {
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::vector<qnl_net::IpAddr> out;
    char text[INET6_ADDRSTRLEN];
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const void* raw = nullptr;
      if (a->ai_family == AF_INET) raw = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
      if (a->ai_family == AF_INET6) raw = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
      if (raw == nullptr || ::inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) continue;
      if (auto ip = qnl_net::parse_ip_addr(text)) out.push_back(*ip);
    }
    ::freeaddrinfo(found);
    return out;
  };
  auto op = qnl_runtime::spawn_blocking(std::move(lookup));
  co_return co_await std::move(op);
}

qnl_runtime::Task<void> report_connectivity(ByteSink& out, const qnl_net::Url& cloud, const qnl_net::Url& check_url) {
  line(out, dot() + " Confirming version compatibility...");
  const auto started = std::chrono::steady_clock::now();
  qnl_net::Headers headers = client_info_headers();
  auto check = timed_connectivity_check(check_url, std::move(headers));
  ConnectivityOutcome outcome = co_await std::move(check);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  write_connection_report(out, "Cloud proxy /api/check-version", outcome.report);

  const std::string host = cloud.has_host() ? cloud.hostname() : std::string();
  line(out, dot() + " DNS");
  line(out, "  host: " + host);
  auto lookup = resolve_all(host, check_port(cloud));
  auto resolved = co_await std::move(lookup);
  if (!resolved) {
    line(out, "  " + warn() + " DNS lookup failed: " + resolved.error());
  } else {
    auto [v4, v6] = split_resolved_addresses(*resolved);
    if (v4.empty() && v6.empty()) {
      line(out, "  " + warn() + " no addresses returned");
    } else {
      line(out, "  addresses:");
      for (const auto& a : v4) line(out, "    " + qnl_net::to_string(a) + "  (A)");
      for (const auto& a : v6) line(out, "    " + qnl_net::to_string(a) + "  (AAAA)");
    }
  }

  line(out, dot() + " Local IP (routing to cloud proxy)");
  if (outcome.local_addr) {
    line(out, "  local_ip: " + qnl_net::to_string(outcome.local_addr->ip));
  } else {
    line(out, "  " + warn() + " local IP unavailable (connection did not succeed)");
  }

  line(out, dot() + " Proxy settings");
  line(out, proxy_settings_line(cloud, [](std::string_view name) { return qnl_platform::env_var(name); }));

  line(out, dot() + " Remote IP (as seen by cloud proxy)");
  auto remote = check_version_client_ip(outcome);
  line(out, "  remote_ip: " + remote.value_or("unavailable (server does not support IP echo yet)"));

  line(out, dot() + " Connectivity latency");
  line(out, "  check_version_latency_ms: " + std::to_string(latency_ms));

  line(out, dot() + " TLS");
  out.write(tls_section_lines(outcome.tls, cloud.scheme(), color()));
}

struct ChosenCredential {
  qnl_wire::Uuid id;
  std::optional<qnl_wire::Uuid> tenant_id;
};

// The credential of the run: none, the one named, the only or default one, or the user's pick.
qnl_runtime::Task<qnl_error::Result<std::optional<qnl_wire::Uuid>>> select_credential(
    const DiagnosticArgs& args, const std::optional<std::string>& named, const cli_config::ResolvedConfig& config,
    bool headless) {
  using Out = std::optional<qnl_wire::Uuid>;
  if (args.no_credential) co_return Out();
  if (named) {
    auto resolving = resolve_credential_id(config.profile, *named);
    auto id = co_await std::move(resolving);
    if (!id) co_return std::unexpected(std::move(id.error()));
    co_return Out(*id);
  }
  const auto path = cli_config::profile_state_dir(config.profile) / "local-proxy.db";
  auto db = co_await qv_ai_storage::open_credential_db(path);
  if (!db) co_return std::unexpected(Error::from(std::move(db.error())).context("Failed to open credential store"));
  auto rows = co_await db->list_credentials_for_proxy(config.cloud_proxy_base_url.value);
  if (!rows) co_return std::unexpected(Error::from(std::move(rows.error())).context("Failed to list credentials"));
  std::vector<launcher::credentials::CredentialChoice> entries;
  for (const auto& row : *rows) {
    if (row.status != qv_ai_storage::CredentialStatus::Active) continue;
    entries.push_back({row.tenant_display_name, row.email, row.display_name, row.id, row.tenant_id, row.is_default});
  }
  auto choice = launcher::credentials::choose_credential(entries);
  using Selection = launcher::credentials::CredentialSelection;
  if (std::holds_alternative<Selection::NoCredential>(choice.value)) {
    const std::string text = term_style::paint("warning:", {Style::Yellow, Style::Bold}, color()) +
                             " No active credentials found; continuing without authentication.\n";
    std::fputs(text.c_str(), stderr);
    co_return Out();
  }
  if (const auto* chosen = std::get_if<Selection::Chosen>(&choice.value)) {
    if (entries.size() == 1 && !entries.front().is_default) {
      auto marked = co_await db->set_default_credential(config.cloud_proxy_base_url.value, chosen->id);
      (void)marked;
    }
    co_return Out(chosen->id);
  }
  if (headless) co_return qnl_error::fail(std::string(kMultipleCredentials));
  auto picked = launcher::credentials::prompt_select_credential(std::get<Selection::Ambiguous>(choice.value).entries);
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  co_return Out(*picked);
}

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> load_tenant(const cli_config::ResolvedConfig& config,
                                                                  qnl_wire::Uuid id) {
  const auto path = cli_config::profile_state_dir(config.profile) / "local-proxy.db";
  auto db = co_await qv_ai_storage::open_credential_db(path);
  if (!db) co_return std::unexpected(Error::from(std::move(db.error())).context("Failed to open credential store"));
  auto row = co_await db->get_credential(id);
  if (!row) co_return std::unexpected(Error::from(std::move(row.error())).context("Failed to load selected credential"));
  if (!*row) co_return qnl_error::fail("selected credential not found in local store");
  co_return (*row)->tenant_id;
}

qnl_runtime::Task<qnl_wire::Uuid> device_id(ByteSink& out) {
  qnl_device_id::DeviceIdConfig config = qnl_device_id::callers_device_id_config();
  auto opening = qnl_device_id::open_device_id_storage(std::move(config));
  auto storage = co_await std::move(opening);
  if (!storage) {
    line(out, warn() + " Failed to init device ID manager: " + to_string(storage.error()) + ", using random");
    co_return qnl_wire::uuid_v4();
  }
  auto id = co_await qnl_device_id::load_or_create_device_id(*storage);
  if (!id) {
    line(out, warn() + " Failed to load device ID: " + to_string(id.error()) + ", using random");
    co_return qnl_wire::uuid_v4();
  }
  line(out, dot() + " Persistent device ID " + paint(qnl_wire::format_uuid(id->device_id), {Style::Bold}, color()) + " (" +
                std::string(qnl_device_id::to_string(id->origin)) + ")");
  co_return id->device_id;
}

// Standard input, one byte a message, until its end or a read error (no reading in a loop then).
void read_keys(qnl_runtime::Sender<unsigned char> keys) {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    (void)keys.blocking_send(c);
  }
}

// Ctrl-C (SIGINT or SIGTERM): true once it arrived, or when waiting for it failed.
qnl_runtime::Task<bool> interrupted(asio::signal_set& signals) {
  try {
    co_await signals.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
  }
  co_return true;
}

qnl_runtime::Task<std::optional<unsigned char>> next_key(qnl_runtime::Receiver<unsigned char>& keys) {
  co_return co_await keys.recv();
}

qnl_runtime::Task<qnl_error::Result<int>> keep_open(const DiagnosticArgs& args, ChannelProbeResult probe,
                                                    const qnl_net::HttpClient& http, ByteSink& out,
                                                    asio::signal_set& signals) {
  line(out, dot() + " Keeping channel open. Press Ctrl+C to exit.");
  if (args.heartbeat_interval_secs < 0) {
    co_return qnl_error::fail("heartbeat interval must be >= 0 (got " + std::to_string(args.heartbeat_interval_secs) + ")");
  }
  auto executor = co_await asio::this_coro::executor;
  // The two tasks are never awaited: they end with the process, so what they write to lives as
  // long as it does.
  static FileSink task_out(stdout);
  static FileSink task_err(stderr);
  if (args.heartbeat_interval_secs > 0) {
    asio::co_spawn(executor,
                   run_diagnostic_heartbeat(std::chrono::seconds(args.heartbeat_interval_secs), probe.channel,
                                            task_out, task_err),
                   asio::detached);
  }
  EventStreamSession session{probe.extra_headers,  std::move(probe.open_response), probe.events_url, http,
                             probe.connected_since_ms, args.idle_timeout_secs,        args.dump_bytes};
  asio::co_spawn(executor, run_event_stream_session(std::move(session), task_out, task_err), asio::detached);

  auto [key_tx, key_rx] = qnl_runtime::unbounded<unsigned char>();
  std::thread(read_keys, std::move(key_tx)).detach();
  auto last_key = std::chrono::steady_clock::now() - std::chrono::seconds(5);
  bool keys_open = true;
  for (;;) {
    if (!keys_open) {
      co_await interrupted(signals);
      co_return 0;
    }
    auto stop = interrupted(signals);
    auto key = next_key(key_rx);
    auto first = co_await qnl_runtime::race(std::move(stop), std::move(key));
    if (first.index() == 0) co_return 0;
    const std::optional<unsigned char> byte = std::get<1>(first);
    if (!byte) {
      keys_open = false;  // standard input ended: only Ctrl+C is left to wait for
      continue;
    }
    if (*byte != '\n' && *byte != '\r' && *byte != ' ') continue;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_key < std::chrono::seconds(1)) continue;
    last_key = now;
    co_await channel_diagnostic_round_trip(out, "  ", *probe.channel, *probe.connected_since_ms);
  }
}

}  // namespace

qnl_runtime::Task<qnl_error::Result<int>> run_diagnostic(DiagnosticArgs args, std::optional<std::string> credential_id,
                                                         const cli_config::ResolvedConfig& config, bool headless) {
  FileSink out(stdout);
  FileSink err(stderr);
  auto cloud = validated_endpoint("cloud_proxy_base_url", config.cloud_proxy_base_url.value);
  if (!cloud) co_return std::unexpected(std::move(cloud.error()));
  auto local = validated_endpoint("authenticator_base_url", config.authenticator_base_url.value);
  if (!local) co_return std::unexpected(std::move(local.error()));

  // Ctrl+C ends the keep-open loop; it is heard from the start, so an early one is not lost.
  asio::signal_set signals(co_await asio::this_coro::executor);
  if (args.keep_open) {
    boost::system::error_code ignored;
    signals.add(SIGINT, ignored);
    signals.add(SIGTERM, ignored);
  }

  line(out, dot() + " Running diagnostics...");
  std::string filter = proxy_utils::default_log_filter(std::nullopt);
  auto start = ensure_authenticator_running(config, std::move(filter));
  auto running = co_await std::move(start);
  if (!running) co_return std::unexpected(std::move(running.error()));

  qnl_net::ClientConfig client_config;
  if (args.read_timeout_secs != 0) client_config.read_timeout = std::chrono::seconds(args.read_timeout_secs);
  auto http = qnl_net::HttpClient::create(client_config);
  if (!http) co_return std::unexpected(Error(to_string(http.error())).context("Failed to build SSE HTTP client"));

  auto check_url = qnl_net::Url::parse("api/check-version", *cloud);
  if (!check_url) {
    co_return std::unexpected(Error::from(check_url.error()).context("Failed to build /api/check-version URL"));
  }
  co_await report_connectivity(out, *cloud, *check_url);

  auto selected = co_await select_credential(args, credential_id, config, headless);
  if (!selected) co_return std::unexpected(std::move(selected.error()));
  std::optional<qnl_wire::Uuid> tenant;
  if (*selected) {
    auto loaded = co_await load_tenant(config, **selected);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    tenant = *loaded;
  }
  const qnl_wire::Uuid device = co_await device_id(out);
  const qnl_wire::Uuid instance = qv_ai_c2::new_uuid_id().uuid;
  if (*selected) {
    line(out, dot() + " Using credential " + paint(qnl_wire::format_uuid(**selected), {Style::Bold}, color()));
  } else {
    line(out, warn() + " No credential selected");
  }

  if (*selected) {
    auto agent = validated_endpoint("agent_base_url", config.agent_base_url.value);
    if (!agent) co_return std::unexpected(std::move(agent.error()));
    err.write(dot() + " " + paint("Authenticating...", {Style::Dim}, color()) + "\n");
    auto client = launcher::AuthClient::create(*local);
    auto authenticated = co_await client.create_auth_session(**selected);
    if (!authenticated) co_return std::unexpected(std::move(authenticated.error()));
    err.write(paint("\u2713 Authenticated", {Style::Green}, color()) + "\n");
  }

  auto probe = co_await probe_channel_events(out, *http, *local, device, instance, tenant);
  if (!probe) co_return std::unexpected(std::move(probe.error()));
  if (!args.keep_open) co_return 0;
  auto kept = co_await keep_open(args, std::move(*probe), *http, out, signals);
  co_return kept;
}

}  // namespace cli
