#pragma once
// Host information of Linux hosts: the distribution, its version, kernel, code name and
// desktop/server variant, with their diagnostic renderings.

#include <cstdint>
#include <optional>
#include <string>

#include "qnl_wire/codecs.hpp"

namespace qnl_posture_evidence {

struct LinuxDistro {
  enum class Kind : std::uint8_t {
    Ubuntu, Debian, Fedora, RHEL, CentOS, AlmaLinux, RockyLinux, Arch, Gentoo, Alpine, NixOS, OpenSUSE, Manjaro,
    PopOS, MintLinux, ElementaryOS, Kali, AmazonLinux, Slackware, Raspbian, ZorinOS, MXLinux, VoidLinux, Tails,
    PuppyLinux, ClearLinux, ParrotOS, Solus, KDENeon, PeppermintOS, AltLinux, BodhiLinux, CalculateLinux, Devuan,
    EndeavourOS, FerenOS, Sabayon, ArchBang, AntiX, BlackArch, SparkyLinux, NethServer, Other,
  };
  Kind kind = Kind::Other;
  std::string other;  // the distribution's name (Other)

  // MintLinux, Other("Foo").
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const LinuxDistro&, const LinuxDistro&) = default;
};
inline constexpr std::size_t kLinuxDistroCount = 43;

enum class LinuxVariant : std::uint8_t { Server, Desktop };

// A semantic version (Semantic Versioning 2.0.0), read and written as its text ("22.4.0").
using SemanticVersion = qnl_wire::SemVer;
// Diagnostic: Version { major: 1, minor: 2, patch: 3 }, with pre and build only when not empty.
std::string semver_debug_string(const SemanticVersion& v, bool pretty = false);

struct LinuxInfo {
  LinuxDistro distro;
  SemanticVersion version;
  std::optional<std::string> kernel_version;
  std::optional<std::string> codename;
  std::optional<LinuxVariant> variant;
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const LinuxInfo&, const LinuxInfo&) = default;
};

}  // namespace qnl_posture_evidence
