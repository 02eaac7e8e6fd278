// The command-line browser sign-in.

#include "auth_flow/auth_flow.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"
#include "qnl_wire/codecs.hpp"

namespace auth_flow {
namespace {

constexpr std::string_view kTarget = "auth_flow";
constexpr std::string_view kDefaultTenantUiUrl = "https://app.quennel.com/";

void write_out(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

qnl_net::Url default_tenant_ui_url() {
  auto url = qnl_net::Url::parse(kDefaultTenantUiUrl);
  return url ? *url : qnl_net::Url();
}

std::string new_cli_session_id() {
  std::array<std::uint8_t, 16> bytes{};
  qnl_wire::fill_random(bytes);
  return qnl_wire::base64url_encode(bytes);
}

qnl_net::Url build_cli_login_url(qnl_net::Url tenant_ui_url, std::string_view redirect_uri, std::string_view session_id) {
  std::string query = tenant_ui_url.query().value_or("");
  if (!query.empty()) query += "&";
  query += "cli_callback=" + qnl_net::form_urlencoded_encode(redirect_uri);
  query += "&cli_session=" + qnl_net::form_urlencoded_encode(session_id);
  tenant_ui_url.set_search(query);
  return tenant_ui_url;
}

qnl_runtime::Task<qnl_error::Result<void>> run_auth_flow(Args args, AuthFlowConfig config) {
  const bool progress = !args.quiet;
  // The command's own logging is usually in place already; then this set-up does nothing.
  auto logging = proxy_utils::init_console_logging();
  TLOG_INFO(kTarget, "starting Quennel auth flow");

  const std::string session_id = new_cli_session_id();
  TLOG_DEBUG(kTarget, "generated session ID for browser auth", proxy_utils::log::field("session_id", session_id));

  auto ex = co_await qnl_runtime::asio::this_coro::executor;
  auto server = start_cli_auth_callback_server(ex, config.callback_path, session_id);
  if (!server) co_return std::unexpected(std::move(server.error()));

  auto redirect = qnl_net::Url::parse(server->redirect_uri());
  if (!redirect) {
    co_return std::unexpected(
        qnl_error::Error(qnl_net::to_string(redirect.error())).context("failed to parse actual redirect URI"));
  }
  const qnl_net::Url login =
      build_cli_login_url(config.tenant_ui_url.value_or(default_tenant_ui_url()), redirect->href(), session_id);
  const std::string login_text = login.href();

  if (progress) {
    write_out(stderr, "Opening login page in browser:\n" + login_text + "\nWaiting for authentication on " +
                          server->redirect_uri() + "\n");
  }
  if (auto opened = open_browser(login_text); !opened) co_return std::unexpected(std::move(opened.error()));

  TLOG_DEBUG(kTarget, "waiting for identity token from browser");
  auto token = co_await server->wait(config.wait);
  if (!token) co_return std::unexpected(std::move(token.error()));

  TLOG_INFO(kTarget, "identity token received from browser");
  if (progress) write_out(stderr, "Authentication successful!\n");
  TLOG_INFO(kTarget, "auth flow completed successfully");

  if (args.raw_identity_token) {
    write_out(stdout, *token + "\n");
  } else {
    write_out(stdout, "Identity token:\n" + *token + "\n");
  }
  co_return qnl_error::Result<void>{};
}

}  // namespace auth_flow
