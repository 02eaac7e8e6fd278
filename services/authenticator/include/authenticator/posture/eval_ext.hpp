#pragma once
// Completing a posture summary's firewall flag from the host itself, where the evidence left it
// unknown: on Linux from ufw's configuration file, on macOS from the application firewall's tool.
// A Windows summary, or one whose flag is already true or false, comes back unchanged without
// reading or running anything. The probe never fails and never logs: anything it cannot read
// leaves the flag unknown.
//
//   summary = co_await authenticator::probe_host_firewall_enabled(std::move(summary));

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace authenticator {

// Where the probe looks (tests point these elsewhere).
struct FirewallProbeSources {
  std::filesystem::path ufw_conf = "/etc/ufw/ufw.conf";
  std::string socketfilterfw = "/usr/libexec/ApplicationFirewall/socketfilterfw";
  // The tool is given this long; past it, it is killed and the flag stays unknown.
  std::chrono::milliseconds tool_time_limit{std::chrono::seconds(5)};
};

// The first line whose trimmed text begins with "ENABLED=" decides: true when its value, trimmed,
// is "yes" in any ASCII case; false otherwise. No such line: nothing.
std::optional<bool> ufw_enabled(std::string_view conf_text);
// The tool's output, lower-cased: true when it says "enabled", else when it says "state = 1".
bool socketfilterfw_enabled(std::string_view output);

qnl_runtime::Task<qnl_posture_evidence::PostureSummary> probe_host_firewall_enabled(
    qnl_posture_evidence::PostureSummary summary, FirewallProbeSources sources = {});

}  // namespace authenticator
