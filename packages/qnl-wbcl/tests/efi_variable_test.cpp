// UEFI_VARIABLE_DATA decoding and the names of the EFI global variables.

#include <gtest/gtest.h>

#include "qnl_wbcl/efi_variable.hpp"
#include "qnl_wbcl_testing/log_writer.hpp"

namespace {

using namespace qnl_wbcl;
using namespace qnl_wbcl_testing;

Bytes header(std::uint64_t name_len, std::uint64_t data_len, std::size_t extra) {
  Bytes b(kEfiGlobalGuidStored.begin(), kEfiGlobalGuidStored.end());
  put64(b, name_len);
  put64(b, data_len);
  b.resize(b.size() + extra, 0x41);
  return b;
}

TEST(EfiVariable, SizesAndOverflows) {
  struct Case {
    Bytes bytes;
    std::string error;
  } cases[] = {
      {Bytes(31, 0), "EFI variable buffer too small: 31 bytes (minimum 32 bytes required)"},
      {header(10, 0, 8), "EFI variable buffer truncated at name: 8 bytes available, 20 bytes required"},
      {header((1ull << 63) - 1, 0, 8),
       "EFI variable buffer truncated at name: 8 bytes available, 18446744073709551614 bytes required"},
      {header(1ull << 63, 0, 8), "Name length overflow (too many UTF-16 chars)"},
      {header(1, 3, 4), "EFI variable buffer truncated at data: 2 bytes available, 3 bytes required"},
      {header(1, ~0ull - 1, 4),
       "EFI variable buffer truncated at data: 2 bytes available, 18446744073709551614 bytes required"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_efi_variable_data(c.bytes).error(), c.error);
  auto empty = parse_efi_variable_data(header(0, 0, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->name.empty() && empty->data.empty());
  auto extra = parse_efi_variable_data(header(1, 1, 5));  // two bytes after the data are ignored
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->data, Bytes{0x41});
}

TEST(EfiVariable, GuidOrderAndNames) {
  auto v = parse_efi_variable_data(efi_variable_data(kEfiGlobalGuidStored, u"SecureBoot", {0x01}));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->variable_guid, kEfiGlobalVariableGuid);
  EXPECT_EQ(v->guid_string(), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  EXPECT_EQ(EfiGlobalVariables::from_name(v->name), EfiGlobalVariable::SecureBoot);
  auto name = [](std::u16string_view s) { return std::vector<std::uint16_t>(s.begin(), s.end()); };
  EXPECT_EQ(EfiGlobalVariables::from_name(name(u"SetupMode")), EfiGlobalVariable::SetupMode);
  EXPECT_EQ(EfiGlobalVariables::from_name(name(u"secureboot")).error(), "Unknown EFI global variable: secureboot");
  EXPECT_EQ(EfiGlobalVariables::from_name(name(std::u16string_view(u"SecureBoot\0", 11))).error(),
            std::string("Unknown EFI global variable: SecureBoot") + '\0');
  EXPECT_EQ(EfiGlobalVariables::from_name(name(u"PK")).error(), "Unknown EFI global variable: PK");
  EfiVariableData lone;
  lone.name = {u'a', 0xD800, u'b'};
  EXPECT_EQ(lone.name_string(), "a\xEF\xBF\xBD" "b");
}

}  // namespace
