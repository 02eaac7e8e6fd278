#pragma once
// The event data of EV_EFI_VARIABLE_DRIVER_CONFIG and EV_EFI_VARIABLE_BOOT events: the measured
// UEFI variable (UEFI_VARIABLE_DATA: vendor GUID, name, contents).
//
//   auto v = parse_efi_variable_data(event_data);
//   if (v && v->variable_guid == kEfiGlobalVariableGuid &&
//       EfiGlobalVariable::from_name(v->name) == EfiGlobalVariable::SecureBoot) ...

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qnl_wbcl {

struct EfiVariableData {
  std::vector<std::uint16_t> name;  // UTF-16 code units as stored
  std::vector<std::uint8_t> data;
  std::array<std::uint8_t, 16> variable_guid{};  // in the GUID's text order (RFC 4122)

  // The name as text, unpaired surrogates as U+FFFD.
  std::string name_string() const;
  // "8BE4DF61-93CA-11D2-AA0D-00E098032B8C".
  std::string guid_string() const;
};

// 8BE4DF61-93CA-11D2-AA0D-00E098032B8C in text order.
inline constexpr std::array<std::uint8_t, 16> kEfiGlobalVariableGuid{0x8B, 0xE4, 0xDF, 0x61, 0x93, 0xCA, 0x11, 0xD2,
                                                                     0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};

// Fails with "EFI variable buffer too small: ...", "Name length overflow (too many UTF-16 chars)",
// "EFI variable buffer truncated at name: ...", "EFI variable buffer truncated at data: ...".
std::expected<EfiVariableData, std::string> parse_efi_variable_data(std::span<const std::uint8_t> bytes);

enum class EfiGlobalVariable : std::uint8_t { SecureBoot, SetupMode };
struct EfiGlobalVariables {
  // Exact, case-sensitive names; anything else: "Unknown EFI global variable: <name>".
  static std::expected<EfiGlobalVariable, std::string> from_name(const std::vector<std::uint16_t>& name);
};

}  // namespace qnl_wbcl
