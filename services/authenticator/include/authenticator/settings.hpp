#pragma once
// The local service's start settings: where it listens, the cloud proxy it talks to, its two
// stores and the profile it serves; plus the environment readers of the service process (build
// version, pack refresh interval).
//
//   auto settings = authenticator::load_service_settings();      // environment files + variables
//   if (!settings) ...;   // "invalid socket address in LOCAL_PROXY_BIND_ADDR", "invalid URL in
//                         // CLOUD_PROXY_BASE_URL", "invalid profile name \"a.b\": must match ..."
//   authenticator::profile_label(settings->profile, settings->db_path);   // "default", "custom", name
//
// Stores, with S the state folder (TARNU_STATE_DIR or the per-user default):
//   no profile / "default"        S/local-proxy.db              S/packs.db
//   profile N                     S/profiles/N/local-proxy.db   S/profiles/N/packs.db
//   LOCAL_PROXY_DB_PATH, LOCAL_PROXY_PACKS_DB_PATH   that path, whatever the profile
// Nothing here creates a folder or opens a file.
//
// Environment files: ".env.local-proxy", then ".env", each the nearest one from the working folder
// upward (one that belongs to neither this user nor root is passed over). Their entries go into
// the process's environment overlay (qnl_platform/env_overlay.hpp), never into the environment
// itself: a variable already set wins over both files, and ".env.local-proxy" over ".env". A
// malformed line ends its file there; what came before it stays loaded.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_net/socket_addr.hpp"
#include "qnl_net/url.hpp"

namespace authenticator {

inline constexpr std::string_view kCredentialDbFileName = "local-proxy.db";
inline constexpr std::string_view kPacksDbFileName = "packs.db";
inline constexpr std::string_view kLocalProxyEnvFile = ".env.local-proxy";
inline constexpr std::string_view kFallbackEnvFile = ".env";
// The service's own version text, reported by the health route.
inline constexpr std::string_view kServiceVersion = "0.1.0";

struct ServiceSettings {
  qnl_net::SocketAddr bind_addr;
  qnl_net::Url cloud_proxy;  // http or https, path ending in "/"
  std::filesystem::path db_path;
  std::filesystem::path packs_db_path;
  std::optional<std::string> profile;  // a valid profile name when present
};

// 127.0.0.1:3334, http://127.0.0.1:4000/, the two default store paths, no profile.
ServiceSettings builtin_service_settings();
// The environment files, then LOCAL_PROXY_BIND_ADDR, CLOUD_PROXY_BASE_URL, LOCAL_PROXY_DB_PATH,
// TARNU_PROFILE, LOCAL_PROXY_PACKS_DB_PATH, with the built-in defaults for what is unset.
qnl_error::Result<ServiceSettings> load_service_settings();
// Loads the two environment files as `load_service_settings` does (its first step).
void load_service_env_files();

// The state folder joined with "local-proxy.db" / "packs.db".
std::filesystem::path local_proxy_db_path();
std::filesystem::path packs_db_path();
// The path the environment asks for: the store's variable when set and not empty, else the
// profile's folder when TARNU_PROFILE is set and not empty, else none.
qnl_error::Result<std::optional<std::filesystem::path>> env_local_proxy_db_path();
qnl_error::Result<std::optional<std::filesystem::path>> env_packs_db_path();

// The profile the service reports: the profile when set, else "default" when `db_path` is the
// default database path (compared component by component), else "custom".
std::string profile_label(const std::optional<std::string>& profile, const std::filesystem::path& db_path);

// TARNU_BUILD_VERSION as read on the first call ("0.1.0" when unset or not UTF-8; an empty value
// stays empty); the same text for the rest of the process.
const std::string& build_version();

// PACK_REFRESH_INTERVAL_SECS: "+"? digits fitting 64 bits; anything else (or unset) gives 300 s.
// Read anew on every call.
using IntervalSeconds = std::chrono::duration<std::uint64_t>;
IntervalSeconds pack_refresh_interval();
// The parse behind it, for a value already read.
IntervalSeconds parse_pack_refresh_interval(std::optional<std::string_view> value);

}  // namespace authenticator
