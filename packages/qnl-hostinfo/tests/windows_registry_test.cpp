// The registry layer against recorded machines: absent versus failed, type rules, message texts,
// the enumerations' buffers and decoding, and the release of keys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;
constexpr win32::Handle HKLM = win32::kHkeyLocalMachine;

// Counts ERROR_MORE_DATA answers of RegEnumValueW, forwarding every call.
class CountingRegistry final : public qnl_platform::Registry {
 public:
  explicit CountingRegistry(qnl_platform::Registry& r) : r_(r) {}
  int more_data = 0;
  win32::Status open_key(win32::Handle a, const char16_t* b, std::uint32_t c, std::uint32_t d, win32::Handle* e) override {
    return r_.open_key(a, b, c, d, e);
  }
  win32::Status close_key(win32::Handle k) override { return r_.close_key(k); }
  win32::Status query_value(win32::Handle a, const char16_t* b, std::uint32_t* c, std::uint8_t* d, std::uint32_t* e) override {
    return r_.query_value(a, b, c, d, e);
  }
  win32::Status get_value(win32::Handle a, const char16_t* b, const char16_t* c, std::uint32_t d, std::uint32_t* e,
                          void* f, std::uint32_t* g) override {
    return r_.get_value(a, b, c, d, e, f, g);
  }
  win32::Status enum_key(win32::Handle a, std::uint32_t b, char16_t* c, std::uint32_t* d) override {
    return r_.enum_key(a, b, c, d);
  }
  win32::Status enum_value(win32::Handle a, std::uint32_t b, char16_t* c, std::uint32_t* d, std::uint32_t* e,
                           std::uint8_t* f, std::uint32_t* g) override {
    auto rc = r_.enum_value(a, b, c, d, e, f, g);
    if (rc == win32::kMoreData) ++more_data;
    return rc;
  }
  win32::Status query_info_key(win32::Handle a, qnl_platform::RegKeyInfo* b) override { return r_.query_info_key(a, b); }

 private:
  qnl_platform::Registry& r_;
};

class RegistryLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
    std::string big = "\"Big\"=hex(1):";
    for (int i = 0; i < 2499; ++i) big += "41,00,";
    big += "00,00\n";  // 5,000 bytes: 2,499 'A' and a NUL
    dir.reg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n"
        "\"Sz\"=\"hello\"\n"
        "\"Tiny\"=\"a\"\n"
        "\"Empty\"=hex(1):\n"
        "\"NoNul\"=hex(1):61,00,62,00\n"
        "\"Twice\"=hex(1):61,00,62,00,63,00,00,00,00,00\n"
        "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\n"
        "\"Dw\"=dword:0000002a\n"
        "\"Flag0\"=dword:00000000\n"
        "\"Flag1\"=dword:00000001\n"
        "\"Flag2\"=dword:00000002\n"
        "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"
        "\"Lone\"=hex(1):61,00,00,d8,62,00,00,00\n"
        "\"Na\\\\me\"=\"x\"\n"
        "\"Skip\"=\"y\"\n" +
        big +
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub1]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub2]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Leaf]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PathGone]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\NoEnum]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\BadClose]\n");
    dir.toml(
        "[[faults]]\nkey = 'HKLM\\SOFTWARE\\PathGone'\ncode = 3\n"
        "[[faults]]\nkey = 'HKLM\\SOFTWARE\\NoEnum'\ncall = 'RegEnumKeyExW'\ncode = 5\n"
        "[[faults]]\nkey = 'HKLM\\SOFTWARE\\BadClose'\ncall = 'RegCloseKey'\ncode = 6\n"
        "[[faults]]\nkey = 'HKLM\\SOFTWARE\\T'\nvalue = 'Skip'\ncall = 'RegEnumValueW'\ncode = 5\n");
    auto m = dir.load();
    ASSERT_TRUE(m) << m.error();
    machine = *m;
  }
  qnl_platform::Registry& reg() { return machine->registry(); }
  RegistryKey key(const char* path) { return std::move(**open_registry_key(reg(), HKLM, path)); }

  MachineDir dir;
  std::shared_ptr<qnl_platform::Machine> machine;
};

TEST_F(RegistryLayer, OpeningTellsAbsentFromFailed) {
  auto missing = open_registry_key(reg(), HKLM, "SOFTWARE\\Nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto gone = open_registry_key(reg(), HKLM, "SOFTWARE\\PathGone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Platform error: RegOpenKeyExW failed for SOFTWARE\\PathGone: error code 3");
}

TEST_F(RegistryLayer, TypedNumberReads) {
  EXPECT_EQ(*registry_get_dword(reg(), HKLM, "SOFTWARE\\T", "Dw"), 42u);
  EXPECT_EQ(*registry_get_qword(reg(), HKLM, "SOFTWARE\\T", "Q"), 0x0807060504030201u);
  EXPECT_EQ(*registry_get_dword(reg(), HKLM, "SOFTWARE\\T", "Missing"), std::nullopt);
  EXPECT_EQ(*registry_get_dword(reg(), HKLM, "SOFTWARE\\Nothing", "Dw"), std::nullopt);
  EXPECT_EQ(*registry_get_dword(reg(), HKLM, "SOFTWARE\\PathGone", "Dw"), std::nullopt);  // code 3 is absence here
  auto sz = registry_get_dword(reg(), HKLM, "SOFTWARE\\T", "Sz");
  ASSERT_FALSE(sz);
  EXPECT_EQ(sz.error().message(), "Platform error: RegGetValueW failed for SOFTWARE\\T\\Sz: error code 1630");
}

TEST_F(RegistryLayer, BooleanFlags) {
  EXPECT_EQ(registry_get_bool_flag(reg(), HKLM, "SOFTWARE\\T", "Flag0"), false);
  EXPECT_EQ(registry_get_bool_flag(reg(), HKLM, "SOFTWARE\\T", "Flag1"), true);
  EXPECT_EQ(registry_get_bool_flag(reg(), HKLM, "SOFTWARE\\T", "Flag2"), std::nullopt);
  EXPECT_EQ(registry_get_bool_flag(reg(), HKLM, "SOFTWARE\\T", "Nope"), std::nullopt);
  EXPECT_EQ(registry_get_bool_flag(reg(), HKLM, "SOFTWARE\\T", "Sz"), std::nullopt);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("WARN qnl_hostinfo::windows_utils: Unexpected DWORD registry value for boolean flag value=2 "
                          "key=Flag2 subkey=SOFTWARE\\T",
                          "DEBUG qnl_hostinfo::windows_utils: Registry value absent key=Nope subkey=SOFTWARE\\T",
                          "WARN qnl_hostinfo::windows_utils: Registry query failed for boolean flag error=Platform "
                          "error: RegGetValueW failed for SOFTWARE\\T\\Sz: error code 1630 key=Sz subkey=SOFTWARE\\T"));
}

TEST_F(RegistryLayer, QueryDwordAndStringRules) {
  RegistryKey k = key("SOFTWARE\\T");
  EXPECT_EQ(*registry_query_dword(k, "Dw"), 42u);
  struct Case {
    std::string name;
    std::string error;
  } dword_cases[] = {
      {"Tiny", "Invalid data: expected REG_DWORD for Tiny, got REG_VALUE_TYPE(1)"},  // 4 bytes: the read succeeds
      {"Sz", "Platform error: RegQueryValueEx DWORD query failed for Sz: More data is available. (0x800700EA)"},
      {"Missing",
       "Platform error: RegQueryValueEx DWORD query failed for Missing: The system cannot find the file specified. "
       "(0x80070002)"},
  };
  for (const auto& c : dword_cases) EXPECT_EQ(registry_query_dword(k, c.name).error().message(), c.error);

  EXPECT_EQ(*registry_query_string(k, "Sz"), "hello");
  EXPECT_EQ(*registry_query_string(k, "Empty"), "");
  EXPECT_EQ(*registry_query_string(k, "NoNul"), "ab");  // every unit when no NUL ends it
  EXPECT_EQ(*registry_query_string(k, "Twice"), "abc");
  struct Case2 {
    std::string name;
    std::string error;
  } string_cases[] = {
      {"Exp", "Invalid data: expected REG_SZ for Exp, got REG_VALUE_TYPE(2)"},
      {"Dw", "Invalid data: expected REG_SZ for Dw, got REG_VALUE_TYPE(4)"},
      {"Lone", "Invalid data: invalid UTF-16 in Lone: invalid utf-16: lone surrogate found"},
      {"Missing",
       "Platform error: RegQueryValueEx size query failed for Missing: The system cannot find the file specified. "
       "(0x80070002)"},
  };
  for (const auto& c : string_cases) EXPECT_EQ(registry_query_string(k, c.name).error().message(), c.error);
}

TEST_F(RegistryLayer, SubkeyEnumeration) {
  EXPECT_THAT(*registry_enum_subkeys(key("SOFTWARE\\T")), ElementsAre("Sub1", "Sub2"));
  EXPECT_TRUE(registry_enum_subkeys(key("SOFTWARE\\Leaf"))->empty());
  EXPECT_EQ(registry_enum_subkeys(key("SOFTWARE\\NoEnum")).error().message(),
            "Platform error: RegEnumKeyExW failed at index 0: error code 5");
}

TEST_F(RegistryLayer, StringValueEnumeration) {
  CountingRegistry counting(reg());
  auto opened = open_registry_key(counting, HKLM, "SOFTWARE\\T");
  ASSERT_TRUE(opened && *opened);
  auto values = registry_enum_string_values(**opened);
  EXPECT_EQ(counting.more_data, 1);  // one resize, for the 5,000-byte value
  std::vector<std::string> names;
  for (const auto& [n, d] : values) names.push_back(n);
  // Numbers and the value whose read fails are left out; REG_EXPAND_SZ is kept as stored.
  EXPECT_THAT(names, ElementsAre("Sz", "Tiny", "Empty", "NoNul", "Twice", "Exp", "Lone", "Na\\me", "Big"));
  EXPECT_THAT(values, Contains(Pair("Twice", std::string("abc\0", 4))));  // only one trailing NUL dropped
  EXPECT_THAT(values, Contains(Pair("Exp", "%A%")));
  EXPECT_THAT(values, Contains(Pair("Lone", "a\xEF\xBF\xBD" "b")));
  EXPECT_THAT(values, Contains(Pair("Big", std::string(2499, 'A'))));
  EXPECT_THAT(values, Contains(Pair("Empty", "")));
  EXPECT_THAT(LogCapture::lines(),
              Contains("DEBUG qnl_hostinfo::windows_utils: RegEnumValueW failed, skipping value index=13 error_code=5"));
}

TEST_F(RegistryLayer, KeysAreClosedOnceAndAFailedCloseIsOnlyLogged) {
  {
    RegistryKey k = key("SOFTWARE\\BadClose");
    RegistryKey moved = std::move(k);  // the moved-from guard releases nothing
  }
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::windows_utils: RegCloseKey failed during drop error_code=6"));
}

}  // namespace
