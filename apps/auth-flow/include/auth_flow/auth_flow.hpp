#pragma once
// `tarnu auth`: signs the user in through the browser and prints the identity token.
//
//   auth_flow::AuthFlowConfig config;
//   config.tenant_ui_url = agent_base_url;           // ends in "/"
//   auto done = co_await auth_flow::run_auth_flow({.raw_identity_token = true}, config);
//
// The flow makes a random session id, starts the sign-in callback server, opens the tenant UI with
// `cli_callback` (the server's address) and `cli_session` in its query, waits for the browser to
// come back with the token, and writes the token to standard output. Progress goes to standard
// error, so the token can be captured from standard output alone; the token is never logged.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth_flow/callback_server.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/runtime.hpp"

namespace auth_flow {

struct Args {
  bool raw_identity_token = false;  // standard output gets the token alone on its line
  bool quiet = false;               // no progress lines on standard error
};

inline constexpr std::string_view kDefaultCallbackPath = "/auth/callback";

struct AuthFlowConfig {
  // The tenant UI; `default_tenant_ui_url` when absent.
  std::optional<qnl_net::Url> tenant_ui_url;
  std::string callback_path = std::string(kDefaultCallbackPath);
  // How long to wait for the browser to come back.
  std::chrono::steady_clock::duration wait = kCallbackWait;
};

// The tenant UI used when none is configured.
qnl_net::Url default_tenant_ui_url();

// 16 random bytes in base64url without padding: 22 characters that form encoding leaves alone.
std::string new_cli_session_id();

// `tenant_ui_url` with `cli_callback` and `cli_session` appended to its query, form-encoded.
qnl_net::Url build_cli_login_url(qnl_net::Url tenant_ui_url, std::string_view redirect_uri, std::string_view session_id);

// The whole sign-in; on success the token has been written to standard output.
qnl_runtime::Task<qnl_error::Result<void>> run_auth_flow(Args args, AuthFlowConfig config);

}  // namespace auth_flow
