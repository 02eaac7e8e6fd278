#pragma once
// The description of a TPM: maker, firmware version, vendor string, specification level and
// revision, and the algorithms it implements; decoded from the TPM's fixed properties.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qnl_error {
class DiagWriter;
}

namespace qnl_tpm {

using qnl_error::DiagWriter;

// TPM makers by their TPM_PT_MANUFACTURER code (four ASCII characters, big-endian).
enum class TpmVendor : std::uint32_t {
  AMD = 0x414D4400,
  AntGroup = 0x414E5400,
  Atmel = 0x41544D4C,
  Broadcom = 0x4252434D,
  Cisco = 0x4353434F,
  FlysliceTechnologies = 0x464C5953,
  FuzhouRockchip = 0x524F4343,
  Google = 0x474F4F47,
  HPI = 0x48504900,
  HPE = 0x48504500,
  Huawei = 0x48495349,
  IBM = 0x49424D00,
  Infineon = 0x49465800,
  Intel = 0x494E5443,
  Lenovo = 0x4C454E00,
  Microsoft = 0x4D534654,
  NationalSemiconductor = 0x4E534D20,
  Nationz = 0x4E545A00,
  NuvotonTechnology = 0x4E544300,
  Qualcomm = 0x51434F4D,
  Samsung = 0x534D534E,
  Sinosun = 0x534E5300,
  SMSC = 0x534D5343,
  STMicroelectronics = 0x53544D20,
  TexasInstruments = 0x54584E00,
  Winbond = 0x57454300,
  Simulator0 = 0x53494D30,
  Simulator1 = 0x53494D31,
  Simulator2 = 0x53494D32,
  Simulator3 = 0x53494D33,
  Simulator4 = 0x53494D34,
  Simulator5 = 0x53494D35,
  Simulator6 = 0x53494D36,
  Simulator7 = 0x53494D37,
  Test0 = 0x54535430,
  Test1 = 0x54535431,
  Test2 = 0x54535432,
  Test3 = 0x54535433,
  Test4 = 0x54535434,
  Test5 = 0x54535435,
  Test6 = 0x54535436,
  Test7 = 0x54535437,
};

std::optional<TpmVendor> vendor_from_code(std::uint32_t code);
std::string_view name(TpmVendor v);
void render(DiagWriter& w, TpmVendor v);

// WellKnown(vendor) for the codes of the table, Unknown(code) otherwise.
struct TpmManufacturer {
  std::uint32_t code = 0;
  std::optional<TpmVendor> vendor() const { return vendor_from_code(code); }
  friend bool operator==(const TpmManufacturer&, const TpmManufacturer&) = default;
};
void render(DiagWriter& w, const TpmManufacturer& m);

// Level0 to Level3, or Other(n).
struct TpmSpecLevel {
  std::uint32_t value = 0;
  friend bool operator==(const TpmSpecLevel&, const TpmSpecLevel&) = default;
};
void render(DiagWriter& w, TpmSpecLevel l);

struct FirmwareVersion {
  std::string version;
  std::optional<std::uint32_t> raw_1;
  std::optional<std::uint32_t> raw_2;
  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};
void render(DiagWriter& w, const FirmwareVersion& v);

struct TpmInfo {
  std::optional<TpmManufacturer> manufacturer;
  FirmwareVersion firmware_version;
  std::optional<std::string> vendor_string;
  std::optional<std::uint32_t> vendor_tpm_type;
  TpmSpecLevel spec_level;
  std::string spec_revision;  // empty when the TPM reported no revision
  std::vector<std::string> algorithms;
  friend bool operator==(const TpmInfo&, const TpmInfo&) = default;
};
void render(DiagWriter& w, const TpmInfo& v);

// Builds the description from the TPM's fixed properties (TPM_PT_* → value; absent ones are
// simply missing) and the algorithm identifiers of TPM_CAP_ALGS, in the TPM's order.
TpmInfo decode_tpm_info(const std::map<std::uint32_t, std::uint32_t>& properties,
                        const std::vector<std::uint16_t>& algorithm_ids);

// The firmware version text for the maker `manufacturer` (absent when not reported).
std::string firmware_version_text(std::optional<std::uint32_t> manufacturer,
                                  std::optional<std::uint32_t> v1, std::optional<std::uint32_t> v2);

}  // namespace qnl_tpm
