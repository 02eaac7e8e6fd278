#pragma once
// The launcher configuration: where the local service, the cloud proxy and the tenant's web UI
// are, which profile and environment apply, the version text the enrollment client announces
// and how ACME enrollment is reached. Always built in two steps: overrides (every field
// optional) filled from one source, then `resolve` puts the defaults in the empty fields.
//
//   launcher::LauncherConfigOverrides o;
//   o.authenticator_base_url = embedded_url;
//   launcher::LauncherConfig config = std::move(o).resolve();    // the rest takes its default
//
//   auto env_config = launcher::LauncherConfig::from_env();     // enroll commands
//   if (!env_config) report(env_config.error().context("Failed to load launcher env config"));
//
// `from_env` first loads the nearest ".env.launcher" (else ".env") found from the working
// directory upward into the process's environment overlay (qnl_platform/env_overlay.hpp): every
// later reader of the environment in this process sees those values, and a variable already
// set, before the program started or by an earlier load, keeps its value.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_net/url.hpp"

namespace launcher {

// Whole seconds up to 2^64 - 1.
using PollTimeout = std::chrono::duration<std::uint64_t>;

inline constexpr PollTimeout DEFAULT_ACME_POLL_TIMEOUT{60};

struct LauncherConfig {
  qnl_net::Url authenticator_base_url;
  qnl_net::Url cloud_proxy_base_url;
  qnl_net::Url tenant_ui_url;
  std::string profile;
  std::string environment;
  // Empty: the enrollment client sends no version header.
  std::string client_version;
  // Kept as parsed: any scheme, no "/" added.
  std::optional<qnl_net::Url> acme_directory_url;
  // Path of the ACME server's root certificate; not checked here.
  std::optional<std::string> acme_ca_cert;
  std::optional<std::string> project;
  PollTimeout acme_poll_timeout = DEFAULT_ACME_POLL_TIMEOUT;

  // The environment's configuration, after loading the environment file. Errors: the profile
  // name's ("invalid profile name ..."), "Invalid ACME_DIRECTORY_URL: <parser message>",
  // "invalid URL in <variable>" around the parse failure.
  static qnl_error::Result<LauncherConfig> from_env();

  friend bool operator==(const LauncherConfig&, const LauncherConfig&) = default;
};

struct LauncherConfigOverrides {
  std::optional<qnl_net::Url> authenticator_base_url;
  std::optional<qnl_net::Url> cloud_proxy_base_url;
  std::optional<qnl_net::Url> tenant_ui_url;
  std::optional<std::string> profile;
  std::optional<std::string> environment;
  std::optional<std::string> client_version;
  std::optional<qnl_net::Url> acme_directory_url;
  std::optional<std::string> acme_ca_cert;
  std::optional<std::string> project;
  std::optional<PollTimeout> acme_poll_timeout;

  // Each empty field takes its default: http://127.0.0.1:3334/, http://127.0.0.1:4000/,
  // http://localhost:5111/, "default", empty texts, no ACME directory, certificate or project,
  // 60 seconds.
  LauncherConfig resolve() &&;
};

// "default".
std::string_view default_profile_name();
// http://localhost:5111/
qnl_net::Url default_tenant_ui_url();

// Loads the nearest ".env.launcher" from the working directory upward into the environment
// overlay; when none is found, or it cannot be read or parsed, the nearest ".env" instead.
// Files owned by another user (other than root) are passed over. Never fails, never reports.
void load_launcher_env_file();

// The profile name: TARNU_PROFILE when set and not empty, else "default" (after loading the
// environment file), checked to be made of ASCII letters, digits, "-" and "_".
qnl_error::Result<std::string> resolve_launcher_profile();

// ACME_POLL_TIMEOUT_SECS's value: an optional "+" and decimal digits up to 2^64 - 1; anything
// else (nothing, a sign alone, "-", blanks, other characters, too large) is none.
std::optional<PollTimeout> parse_poll_timeout_secs(std::string_view text);

}  // namespace launcher
