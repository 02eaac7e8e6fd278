#include "qnl_wbcl/efi_variable.hpp"

#include <cstdio>

#include "qnl_platform/utf16.hpp"

namespace qnl_wbcl {

namespace {

std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 8; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

std::string decode(const std::vector<std::uint16_t>& units) {
  return qnl_platform::utf16_to_string_lossy(std::u16string(units.begin(), units.end()));
}

}  // namespace

std::string EfiVariableData::name_string() const { return decode(name); }

std::string EfiVariableData::guid_string() const {
  const auto& g = variable_guid;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[0], g[1],
                g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

std::expected<EfiVariableData, std::string> parse_efi_variable_data(std::span<const std::uint8_t> b) {
  const std::uint64_t len = b.size();
  if (len < 32)
    return std::unexpected("EFI variable buffer too small: " + std::to_string(len) +
                           " bytes (minimum 32 bytes required)");
  std::uint64_t n = le64(b, 16);
  std::uint64_t d = le64(b, 24);
  if (n >= (std::uint64_t{1} << 63)) return std::unexpected(std::string("Name length overflow (too many UTF-16 chars)"));
  std::uint64_t name_bytes = 2 * n;
  std::uint64_t after_header = len - 32;
  if (name_bytes > after_header)
    return std::unexpected("EFI variable buffer truncated at name: " + std::to_string(after_header) +
                           " bytes available, " + std::to_string(name_bytes) + " bytes required");
  std::uint64_t after_name = after_header - name_bytes;
  if (d > after_name)
    return std::unexpected("EFI variable buffer truncated at data: " + std::to_string(after_name) +
                           " bytes available, " + std::to_string(d) + " bytes required");
  EfiVariableData v;
  v.name.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i)
    v.name.push_back(static_cast<std::uint16_t>(b[32 + 2 * i] | (b[33 + 2 * i] << 8)));
  v.data.assign(b.begin() + 32 + name_bytes, b.begin() + 32 + name_bytes + d);
  static constexpr std::array<int, 16> kOrder{3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < 16; ++i) v.variable_guid[i] = b[kOrder[i]];
  return v;
}

std::expected<EfiGlobalVariable, std::string> EfiGlobalVariables::from_name(const std::vector<std::uint16_t>& name) {
  std::string text = decode(name);
  if (text == "SecureBoot") return EfiGlobalVariable::SecureBoot;
  if (text == "SetupMode") return EfiGlobalVariable::SetupMode;
  return std::unexpected("Unknown EFI global variable: " + text);
}

}  // namespace qnl_wbcl
