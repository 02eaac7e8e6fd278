#pragma once
// The version check: asks the cloud service ("api/check-version") whether this build may still
// run, shows the service's notice and gives the verdict to the command run.
//
//   auto status = co_await cli::check_version(config.cloud_proxy_base_url.value, quiet);
//   if (status == cli::VersionStatus::NotSupported) co_return 1;
//
// The check never fails: every failure (no client, no connection, the one-second time-out, a
// status outside 2xx, an unreadable answer) counts as ok. Its HTTP exchange goes through a
// `VersionFetch`, so the verdict logic can be driven by a stand-in.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <qnl_net/http_types.hpp>
#include <qnl_runtime/runtime.hpp>
#include <qnl_wire/record.hpp>

namespace cli {

enum class VersionStatus { Ok, DeprecatedSoon, NotSupported };

// The service's answer.
struct CheckVersionResponse {
  VersionStatus status = VersionStatus::Ok;
  std::optional<std::string> message;
  std::optional<std::string> latest_version;
  std::optional<std::string> update_instructions;
  std::optional<std::string> client_ip;

  friend bool operator==(const CheckVersionResponse&, const CheckVersionResponse&) = default;
};

// "ok", "deprecated_soon", "not_supported".
std::string_view to_string(VersionStatus status);

// Reads the body of an answer: exactly one JSON value, only whitespace after it.
qnl_wire::Result<CheckVersionResponse> parse_check_version_response(std::string_view body);

// The values the client-information headers carry; fixed when the program is built.
struct ClientBuildInfo {
  std::string os_name;       // "windows", "linux", "macos", ...
  std::string arch;          // "x86_64"
  std::string install_kind;  // "npm", "msi", ...
  std::string version;       // "1.21.914 (stable)"
  std::string channel;       // "stable"

  // The values of this build.
  static ClientBuildInfo of_this_build();
};

// "macos", "linux" or "windows" for those names; "unknown" for any other.
std::string_view client_platform(std::string_view os_name);
// The install kind for the exact texts this program knows; "unknown" for any other.
std::string_view install_kind(std::string_view text);
// The version text up to (not including) its first blank.
std::string_view short_version(std::string_view version);

// X-Tarnu-Platform, X-Tarnu-Arch, X-Tarnu-Install, X-Tarnu-Version, X-Tarnu-Channel, in that order.
qnl_net::Headers client_info_headers(const ClientBuildInfo& build);
qnl_net::Headers client_info_headers();

// The base URL without its trailing slashes, then "/api/check-version".
std::string check_version_url(std::string_view base_url);

// What one attempt to ask the service came to.
struct VersionClientUnavailable {};
struct VersionTransportFailed {
  std::string error;  // the HTTP client's text
};
struct VersionAnswered {
  std::uint16_t status = 0;
  std::string status_text;          // "404 Not Found"
  std::optional<std::string> body;  // nothing when the body could not be read (or was not read)
};
using VersionFetchOutcome = std::variant<VersionClientUnavailable, VersionTransportFailed, VersionAnswered>;

// Sends GET `url` with `headers`, bounded by the check's time-out. For a status outside 2xx the
// body need not be read.
using VersionFetch = std::function<qnl_runtime::Task<VersionFetchOutcome>(std::string url, qnl_net::Headers headers)>;

// The overall time-out of the check's request.
inline constexpr std::chrono::milliseconds kVersionCheckTimeout{1000};

// The real exchange: a fresh HTTP client for this request alone.
VersionFetch http_version_fetch();

// The lines written for `response`: nothing for ok and deprecated_soon when `quiet`; otherwise
// the status's label and the message (when there is one), then two blanks and the update
// instructions (when there are any).
std::string render_version_notice(const CheckVersionResponse& response, bool quiet, bool color);

// The verdict for one outcome; writes the notice to `err` and emits the debug events of the
// failed cases (target "tarnu::version_check").
VersionStatus conclude_version_check(const VersionFetchOutcome& outcome, bool quiet, std::FILE* err = stderr);

qnl_runtime::Task<VersionStatus> check_version(std::string base_url, bool quiet, VersionFetch fetch,
                                               std::FILE* err = stderr);
qnl_runtime::Task<VersionStatus> check_version(std::string base_url, bool quiet);

}  // namespace cli

template <>
inline constexpr auto qnl_wire::schema<cli::VersionStatus> =
    qnl_wire::unit_enum<cli::VersionStatus>("VersionStatus", "ok", "deprecated_soon", "not_supported");

template <>
inline constexpr auto qnl_wire::schema<cli::CheckVersionResponse> = qnl_wire::record<cli::CheckVersionResponse>(
    "CheckVersionResponse",
    qnl_wire::field<&cli::CheckVersionResponse::status>("status"),
    qnl_wire::field<&cli::CheckVersionResponse::message>("message"),
    qnl_wire::field<&cli::CheckVersionResponse::latest_version>("latest_version"),
    qnl_wire::field<&cli::CheckVersionResponse::update_instructions>("update_instructions"),
    qnl_wire::field<&cli::CheckVersionResponse::client_ip>("client_ip"));
