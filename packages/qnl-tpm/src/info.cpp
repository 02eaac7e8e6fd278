#include "qnl_tpm/info.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "qnl_tpm/algorithms.hpp"
#include "qnl_tpm/diagnostic.hpp"

namespace qnl_tpm {

namespace {
constexpr std::array<std::pair<TpmVendor, std::string_view>, 42> kVendors = {{
    {TpmVendor::AMD, "AMD"},
    {TpmVendor::AntGroup, "AntGroup"},
    {TpmVendor::Atmel, "Atmel"},
    {TpmVendor::Broadcom, "Broadcom"},
    {TpmVendor::Cisco, "Cisco"},
    {TpmVendor::FlysliceTechnologies, "FlysliceTechnologies"},
    {TpmVendor::FuzhouRockchip, "FuzhouRockchip"},
    {TpmVendor::Google, "Google"},
    {TpmVendor::HPI, "HPI"},
    {TpmVendor::HPE, "HPE"},
    {TpmVendor::Huawei, "Huawei"},
    {TpmVendor::IBM, "IBM"},
    {TpmVendor::Infineon, "Infineon"},
    {TpmVendor::Intel, "Intel"},
    {TpmVendor::Lenovo, "Lenovo"},
    {TpmVendor::Microsoft, "Microsoft"},
    {TpmVendor::NationalSemiconductor, "NationalSemiconductor"},
    {TpmVendor::Nationz, "Nationz"},
    {TpmVendor::NuvotonTechnology, "NuvotonTechnology"},
    {TpmVendor::Qualcomm, "Qualcomm"},
    {TpmVendor::Samsung, "Samsung"},
    {TpmVendor::Sinosun, "Sinosun"},
    {TpmVendor::SMSC, "SMSC"},
    {TpmVendor::STMicroelectronics, "STMicroelectronics"},
    {TpmVendor::TexasInstruments, "TexasInstruments"},
    {TpmVendor::Winbond, "Winbond"},
    {TpmVendor::Simulator0, "Simulator0"},
    {TpmVendor::Simulator1, "Simulator1"},
    {TpmVendor::Simulator2, "Simulator2"},
    {TpmVendor::Simulator3, "Simulator3"},
    {TpmVendor::Simulator4, "Simulator4"},
    {TpmVendor::Simulator5, "Simulator5"},
    {TpmVendor::Simulator6, "Simulator6"},
    {TpmVendor::Simulator7, "Simulator7"},
    {TpmVendor::Test0, "Test0"},
    {TpmVendor::Test1, "Test1"},
    {TpmVendor::Test2, "Test2"},
    {TpmVendor::Test3, "Test3"},
    {TpmVendor::Test4, "Test4"},
    {TpmVendor::Test5, "Test5"},
    {TpmVendor::Test6, "Test6"},
    {TpmVendor::Test7, "Test7"},
}};

constexpr std::uint32_t kPtLevel = 0x101;
constexpr std::uint32_t kPtRevision = 0x102;
constexpr std::uint32_t kPtManufacturer = 0x105;
constexpr std::uint32_t kPtVendorString1 = 0x106;
constexpr std::uint32_t kPtVendorTpmType = 0x10A;
constexpr std::uint32_t kPtFirmware1 = 0x10B;
constexpr std::uint32_t kPtFirmware2 = 0x10C;

std::optional<std::uint32_t> lookup(const std::map<std::uint32_t, std::uint32_t>& m, std::uint32_t k) {
  auto it = m.find(k);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

bool is_decimal(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

std::optional<TpmVendor> vendor_from_code(std::uint32_t code) {
  for (const auto& [v, n] : kVendors) {
    if (static_cast<std::uint32_t>(v) == code) return v;
  }
  return std::nullopt;
}

std::string_view name(TpmVendor v) {
  for (const auto& [k, n] : kVendors) {
    if (k == v) return n;
  }
  return "Unknown";
}

void render(DiagWriter& w, TpmVendor v) { w.raw(name(v)); }

void render(DiagWriter& w, const TpmManufacturer& m) {
  if (auto v = m.vendor()) {
    w.tuple("WellKnown").entry(*v).finish();
  } else {
    w.tuple("Unknown").entry(m.code).finish();
  }
}

void render(DiagWriter& w, TpmSpecLevel l) {
  switch (l.value) {
    case 0: w.raw("Level0"); return;
    case 1: w.raw("Level1"); return;
    case 2: w.raw("Level2"); return;
    case 3: w.raw("Level3"); return;
    default: w.tuple("Other").entry(l.value).finish();
  }
}

void render(DiagWriter& w, const FirmwareVersion& v) {
  w.record("FirmwareVersion").field("version", v.version).field("raw_1", v.raw_1).field("raw_2", v.raw_2).finish();
}

void render(DiagWriter& w, const TpmInfo& v) {
  w.record("TpmInfo")
      .field("manufacturer", v.manufacturer)
      .field("firmware_version", v.firmware_version)
      .field("vendor_string", v.vendor_string)
      .field("vendor_tpm_type", v.vendor_tpm_type)
      .field("spec_level", v.spec_level)
      .field("spec_revision", v.spec_revision)
      .field("algorithms", v.algorithms)
      .finish();
}

std::string firmware_version_text(std::optional<std::uint32_t> manufacturer,
                                  std::optional<std::uint32_t> v1_opt, std::optional<std::uint32_t> v2) {
  const std::uint32_t v1 = v1_opt.value_or(0);
  const std::uint32_t high = v1 >> 16;
  const std::uint32_t low = v1 & 0xFFFF;
  if (manufacturer && *manufacturer == static_cast<std::uint32_t>(TpmVendor::AMD)) {
    if (v2 && *v2 < 256) return fmt::format("{}.{}.0.{}", high, low, *v2);
    return fmt::format("{}.{}", high, low);
  }
  // A word whose hexadecimal digits spell a date (yyyymmdd).
  std::string hex = fmt::format("{:08x}", v1);
  std::string_view y(hex.data(), 4), m(hex.data() + 4, 2), d(hex.data() + 6, 2);
  if (is_decimal(hex)) {
    int year = std::stoi(std::string(y));
    int month = std::stoi(std::string(m));
    int day = std::stoi(std::string(d));
    if (year >= 2000 && year <= 2030 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
      return fmt::format("{}-{}-{}", y, m, d);
    }
  }
  const std::uint32_t b3 = v1 >> 24, b2 = (v1 >> 16) & 0xFF, b1 = (v1 >> 8) & 0xFF, b0 = v1 & 0xFF;
  if (b2 >= 1 && b2 <= 99 && b1 <= 199 && b0 <= 199) return fmt::format("{}.{}.{}.{}", b3, b2, b1, b0);
  return fmt::format("{}.{}", high, low);
}

TpmInfo decode_tpm_info(const std::map<std::uint32_t, std::uint32_t>& props,
                        const std::vector<std::uint16_t>& algorithm_ids) {
  TpmInfo info;
  info.spec_level = TpmSpecLevel{lookup(props, kPtLevel).value_or(0)};
  if (auto r = lookup(props, kPtRevision)) info.spec_revision = fmt::format("{}.{}", *r / 100, *r % 100);
  auto maker = lookup(props, kPtManufacturer);
  if (maker) info.manufacturer = TpmManufacturer{*maker};

  std::string vendor;
  for (std::uint32_t i = 0; i < 4; ++i) {
    auto word = lookup(props, kPtVendorString1 + i);
    if (!word) continue;
    for (int shift = 24; shift >= 0; shift -= 8) {
      auto c = static_cast<unsigned char>((*word >> shift) & 0xFF);
      if (c >= 0x20 && c <= 0x7E) vendor += static_cast<char>(c);
    }
  }
  auto first = vendor.find_first_not_of(" \t\r\n");
  auto last = vendor.find_last_not_of(" \t\r\n");
  if (first != std::string::npos) info.vendor_string = vendor.substr(first, last - first + 1);

  info.vendor_tpm_type = lookup(props, kPtVendorTpmType);
  auto v1 = lookup(props, kPtFirmware1);
  auto v2 = lookup(props, kPtFirmware2);
  info.firmware_version = FirmwareVersion{firmware_version_text(maker, v1, v2), v1, v2};

  for (auto id : algorithm_ids) {
    if (auto n = tpm_algorithm_name(id)) info.algorithms.emplace_back(*n);
  }
  return info;
}

}  // namespace qnl_tpm
