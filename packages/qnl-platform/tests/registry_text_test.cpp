// One registry value read as text from a recorded machine, and system errors as reports show them.

#include <gtest/gtest.h>

#include "qnl_platform/os_error.hpp"
#include "qnl_platform/registry_text.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace qnl_platform {
namespace {

TEST(RegistryText, ValuesAsText) {
  qnl_platform_testing::MachineDir dir;
  dir.reg(
      "[HKEY_CURRENT_USER\\Software\\Quennel\\Tarnu]\n"
      "\"Sz\"=\"perUser\"\n"
      "\"Empty\"=\"\"\n"
      "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
      "\"Gap\"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00\n"
      "\"Lone\"=hex(1):61,00,00,d8,62,00,00,00\n"
      "\"Odd\"=hex(1):61,00,62\n"
      "\"Dword\"=dword:00000001\n"
      "\"Bin\"=hex:61,00\n");
  auto machine = dir.load();
  ASSERT_TRUE(machine) << machine.error();
  Registry& reg = (*machine)->registry();

  auto key = RegKey::open(reg, win32::kHkeyCurrentUser, u"Software\\Quennel\\Tarnu");
  ASSERT_TRUE(key);
  const std::pair<std::u16string_view, std::expected<std::string, win32::Status>> cases[] = {
      {u"Sz", "perUser"},
      {u"Empty", ""},
      {u"Expand", "%A%"},
      {u"Multi", "a\nb"},
      {u"Gap", "a\n\nb"},
      {u"Lone", "a\uFFFDb"},
      {u"Odd", "a"},
      {u"Dword", std::unexpected(win32::kBadFileType)},
      {u"Bin", std::unexpected(win32::kBadFileType)},
      {u"Missing", std::unexpected(win32::kFileNotFound)},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(key->text_value(name), expected) << std::string(name.begin(), name.end());
  }

  // A missing key, and the machine wide hive holding nothing of the user's.
  EXPECT_EQ(RegKey::open(reg, win32::kHkeyCurrentUser, u"Software\\Quennel\\Other").error(), win32::kFileNotFound);
  EXPECT_EQ(RegKey::open(reg, win32::kHkeyLocalMachine, u"Software\\Quennel\\Tarnu").error(), win32::kFileNotFound);
  // This host's registry is empty.
  EXPECT_EQ(RegKey::open(linux_host()->registry(), win32::kHkeyCurrentUser, u"Software\\Quennel\\Tarnu").error(),
            win32::kFileNotFound);
}

TEST(RegistryText, OsErrorText) {
  EXPECT_EQ(win32::os_error_text(2), "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(win32::os_error_text(222), "The file type being saved or retrieved has been blocked. (os error 222)");
  EXPECT_EQ(win32::os_error_text(9999), "Unknown error (os error 9999)");
}

}  // namespace
}  // namespace qnl_platform
