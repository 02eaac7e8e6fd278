#pragma once
// What a hardening run reports about its platform beside the mechanisms' outcomes: the Windows
// back end names the mechanisms it applied and whether the process runs elevated; every other
// back end reports Unknown.
//
//   PlatformHardeningDetails{WindowsHardeningDetails{{HardeningMechanism::Landlock}, false}}.debug_string()
//   // Windows(WindowsHardeningDetails { mechanisms: [Landlock], is_elevated: false })

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qnl_harden {

enum class HardeningMechanism : std::uint8_t { Landlock };
std::string_view debug_name(HardeningMechanism m);

struct WindowsHardeningDetails {
  std::vector<HardeningMechanism> mechanisms;
  bool is_elevated = false;
  friend bool operator==(const WindowsHardeningDetails&, const WindowsHardeningDetails&) = default;
  // WindowsHardeningDetails { mechanisms: [], is_elevated: true }; `pretty`: one field a line.
  std::string debug_string(bool pretty = false) const;
};

struct PlatformHardeningDetails {
  struct Unknown {
    friend bool operator==(Unknown, Unknown) = default;
  };
  std::variant<WindowsHardeningDetails, Unknown> value = Unknown{};
  friend bool operator==(const PlatformHardeningDetails&, const PlatformHardeningDetails&) = default;
  // Windows(WindowsHardeningDetails { ... }), or Unknown.
  std::string debug_string(bool pretty = false) const;
};

}  // namespace qnl_harden
