#include "qnl_posture_evidence/linux_info.hpp"

#include <array>
#include <string_view>

#include "qnl_error/diagnostic.hpp"

namespace qnl_posture_evidence {

using namespace qnl_error;

namespace {
constexpr std::array<std::string_view, kLinuxDistroCount> kDistroNames{
    "Ubuntu",      "Debian",       "Fedora",       "RHEL",          "CentOS",      "AlmaLinux",   "RockyLinux",
    "Arch",        "Gentoo",       "Alpine",       "NixOS",         "OpenSUSE",    "Manjaro",     "PopOS",
    "MintLinux",   "ElementaryOS", "Kali",         "AmazonLinux",   "Slackware",   "Raspbian",    "ZorinOS",
    "MXLinux",     "VoidLinux",    "Tails",        "PuppyLinux",    "ClearLinux",  "ParrotOS",    "Solus",
    "KDENeon",     "PeppermintOS", "AltLinux",     "BodhiLinux",    "CalculateLinux", "Devuan",   "EndeavourOS",
    "FerenOS",     "Sabayon",      "ArchBang",     "AntiX",         "BlackArch",   "SparkyLinux", "NethServer",
    "Other"};
}  // namespace

std::string LinuxDistro::debug_string(bool pretty) const {
  if (kind == Kind::Other) return diag_tuple(pretty, "Other", {diag_quote(other)});
  return std::string(kDistroNames.at(static_cast<std::size_t>(kind)));
}

std::string semver_debug_string(const SemanticVersion& v, bool pretty) {
  std::vector<DiagField> fields{
      {"major", std::to_string(v.major)}, {"minor", std::to_string(v.minor)}, {"patch", std::to_string(v.patch)}};
  if (!v.pre.empty()) fields.emplace_back("pre", diag_tuple(pretty, "Prerelease", {diag_quote(v.pre)}));
  if (!v.build.empty()) fields.emplace_back("build", diag_tuple(pretty, "BuildMetadata", {diag_quote(v.build)}));
  return diag_record(pretty, "Version", fields);
}

std::string LinuxInfo::debug_string(bool pretty) const {
  std::optional<std::string> v;
  if (variant) v = *variant == LinuxVariant::Desktop ? "Desktop" : "Server";
  return diag_record(pretty, "LinuxInfo",
                     {{"distro", distro.debug_string(pretty)},
                      {"version", semver_debug_string(version, pretty)},
                      {"kernel_version", diag_optional_text(pretty, kernel_version)},
                      {"codename", diag_optional_text(pretty, codename)},
                      {"variant", diag_option(pretty, v)}});
}

}  // namespace qnl_posture_evidence
