#include "cli/version_check.hpp"

#include <array>

#include <proxy_utils/log.hpp>

#include "term_style/style.hpp"
#include "cli/tree.hpp"

// Build settings of the client-information headers (see CMakeLists.txt).
#ifndef TARNU_CLIENT_OS
#define TARNU_CLIENT_OS "windows"
#endif
#ifndef TARNU_CLIENT_ARCH
#define TARNU_CLIENT_ARCH "x86_64"
#endif
#ifndef TARNU_INSTALL_KIND
#define TARNU_INSTALL_KIND "npm"
#endif

namespace cli {

using namespace term_style;
namespace {

constexpr std::string_view kTarget = "tarnu::version_check";

// The channel in the parentheses that end the version text, or nothing.
std::string channel_of(std::string_view version) {
  const auto open = version.find(" (");
  if (open == std::string_view::npos || !version.ends_with(')')) return {};
  return std::string(version.substr(open + 2, version.size() - open - 3));
}

}  // namespace

std::string_view to_string(VersionStatus status) {
  switch (status) {
    case VersionStatus::Ok: return "ok";
    case VersionStatus::DeprecatedSoon: return "deprecated_soon";
    case VersionStatus::NotSupported: return "not_supported";
  }
  return "ok";
}

qnl_wire::Result<CheckVersionResponse> parse_check_version_response(std::string_view body) {
  return qnl_wire::from_json<CheckVersionResponse>(body);
}

ClientBuildInfo ClientBuildInfo::of_this_build() {
  return ClientBuildInfo{TARNU_CLIENT_OS, TARNU_CLIENT_ARCH, TARNU_INSTALL_KIND, std::string(kVersion),
                         channel_of(kVersion)};
}

std::string_view client_platform(std::string_view os_name) {
  for (std::string_view known : {"macos", "linux", "windows"}) {
    if (os_name == known) return known;
  }
  return "unknown";
}

std::string_view install_kind(std::string_view text) {
  // "source": installed through a source-package registry and built on the machine.
  static constexpr std::array<std::string_view, 7> kinds = {"npm", "pkg", "pkg_system", "targz",
                                                            "msi", "msi_system", "source"};
  for (std::string_view k : kinds) {
    if (text == k) return k;
  }
  return "unknown";
}

std::string_view short_version(std::string_view version) {
  const auto blank = version.find(' ');
  return blank == std::string_view::npos ? version : version.substr(0, blank);
}

qnl_net::Headers client_info_headers(const ClientBuildInfo& build) {
  qnl_net::Headers h;
  h.add("X-Tarnu-Platform", std::string(client_platform(build.os_name)));
  h.add("X-Tarnu-Arch", build.arch);
  h.add("X-Tarnu-Install", std::string(install_kind(build.install_kind)));
  h.add("X-Tarnu-Version", std::string(short_version(build.version)));
  const bool channel_ok = !build.channel.empty() && qnl_net::is_visible_ascii(build.channel) &&
                          build.channel.front() != ' ' && build.channel.front() != '\t' &&
                          build.channel.back() != ' ' && build.channel.back() != '\t';
  h.add("X-Tarnu-Channel", channel_ok ? build.channel : std::string("stable"));
  return h;
}

qnl_net::Headers client_info_headers() { return client_info_headers(ClientBuildInfo::of_this_build()); }

std::string check_version_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/api/check-version";
}

std::string render_version_notice(const CheckVersionResponse& response, bool quiet, bool color) {
  if (quiet && response.status != VersionStatus::NotSupported) return {};
  std::string out;
  if (response.message) {
    std::string label;
    switch (response.status) {
      case VersionStatus::Ok: label = notice_label(color); break;
      case VersionStatus::DeprecatedSoon: label = warning_label(color); break;
      case VersionStatus::NotSupported: label = error_label(color); break;
    }
    out += label + " " + *response.message + "\n";
  }
  if (response.update_instructions) out += "  " + *response.update_instructions + "\n";
  return out;
}

VersionStatus conclude_version_check(const VersionFetchOutcome& outcome, bool quiet, std::FILE* err) {
  if (std::holds_alternative<VersionClientUnavailable>(outcome)) return VersionStatus::Ok;
  if (const auto* failed = std::get_if<VersionTransportFailed>(&outcome)) {
    TLOG_DEBUG(kTarget, "version check failed: " + failed->error);
    return VersionStatus::Ok;
  }
  const auto& answer = std::get<VersionAnswered>(outcome);
  if (answer.status < 200 || answer.status > 299) {
    TLOG_DEBUG(kTarget, "version check returned non-success status: " + answer.status_text);
    return VersionStatus::Ok;
  }
  if (!answer.body) return VersionStatus::Ok;
  auto response = parse_check_version_response(*answer.body);
  if (!response) return VersionStatus::Ok;
  const std::string notice = render_version_notice(*response, quiet, color_enabled());
  if (!notice.empty()) {
    std::fwrite(notice.data(), 1, notice.size(), err);
    std::fflush(err);
  }
  return response->status;
}

qnl_runtime::Task<VersionStatus> check_version(std::string base_url, bool quiet, VersionFetch fetch, std::FILE* err) {
  std::string url = check_version_url(base_url);
  qnl_net::Headers headers = client_info_headers();
  VersionFetchOutcome outcome = co_await fetch(std::move(url), std::move(headers));
  co_return conclude_version_check(outcome, quiet, err);
}

qnl_runtime::Task<VersionStatus> check_version(std::string base_url, bool quiet) {
  VersionFetch fetch = http_version_fetch();
  VersionStatus status = co_await check_version(std::move(base_url), quiet, std::move(fetch));
  co_return status;
}

}  // namespace cli
