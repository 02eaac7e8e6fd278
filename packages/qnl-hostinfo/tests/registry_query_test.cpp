// One registry value as an evidence record: typed decoding, absent versus failed reads, and the
// key that cannot be opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/registry_query.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using ::testing::ElementsAre;
using V = pe::RegistryValue;

qnl_wire::Bytes b(std::string_view s) { return qnl_wire::Bytes(s.begin(), s.end()); }

TEST(RegistryValueDecoding, ByType) {
  LogCapture::install("qnl_hostinfo=trace");
  struct Case {
    std::uint32_t type;
    std::string data;
    V value;
  } cases[] = {
      {1, std::string("a\0b\0\0\0\0\0", 8), V(std::in_place_index<0>, "ab")},  // every trailing NUL dropped
      {1, "", V(std::in_place_index<0>, "")},
      {1, std::string("a\0b\0c", 5), V(std::in_place_index<0>, "ab")},  // a final odd byte ignored
      {1, std::string("a\0\0\0b\0", 6), V(std::in_place_index<0>, std::string("a\0b", 3))},  // inner NULs kept
      {2, std::string("%\0A\0%\0\0\0", 8), V(std::in_place_index<1>, "%A%")},
      {7, std::string("a\0\0\0\0\0b\0\0\0\0\0", 12), V(std::in_place_index<2>, std::vector<std::string>{"a", "b"})},
      {7, std::string("\0\xD8x\0\0\0", 6), V(std::in_place_index<2>, std::vector<std::string>{"\xEF\xBF\xBDx"})},
      {4, std::string("\x2a\0\0\0\xff\xff", 6), V(std::in_place_index<3>, 42u)},  // extra bytes ignored
      {4, std::string("\x2a\0\0", 3), V(std::in_place_index<6>, pe::RegistryUnknownValue{4, b(std::string("\x2a\0\0", 3))})},
      {11, std::string("\1\0\0\0\0\0\0\x80", 8), V(std::in_place_index<4>, 0x8000000000000001ull)},
      {3, "\x01\x02", V(std::in_place_index<5>, b("\x01\x02"))},
      {5, std::string("\0\0\0\1", 4), V(std::in_place_index<6>, pe::RegistryUnknownValue{5, b(std::string("\0\0\0\1", 4))})},
      {6, std::string("L\0", 2), V(std::in_place_index<6>, pe::RegistryUnknownValue{6, b(std::string("L\0", 2))})},
      {0, "", V(std::in_place_index<6>, pe::RegistryUnknownValue{0, {}})},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_registry_value(c.type, c.data), c.value) << "type " << c.type;
  LogCapture::clear();
  decode_registry_value(4, std::string("\1\0\0", 3));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_registry: Unrecognised registry value type; "
                          "preserving as unknown value_type=4"));
}

class RegistryQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
    dir.reg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n"
        "@=\"the default\"\n"
        "\"UBR\"=dword:0000131a\n"
        "[HKEY_CURRENT_USER\\Software\\Broken]\n"
        "@=\"x\"\n"
        "\"Named\"=\"y\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked]\n");
    dir.toml(
        "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Locked'\ncode = 5\n"
        "[[faults]]\nkey = 'HKCU\\Software\\Broken'\nvalue = ''\ncall = 'RegQueryValueExW'\ncode = 5\n"
        "[[faults]]\nkey = 'HKCU\\Software\\Broken'\nvalue = 'Named'\ncall = 'RegQueryValueExW'\ncode = 1450\n");
    auto m = dir.load();
    ASSERT_TRUE(m) << m.error();
    machine = *m;
  }
  auto query(pe::RegistryHive hive, const char* key, std::optional<std::string> name) {
    return query_registry_value(machine->registry(), hive, key, name, qnl_wire::UtcTimestamp{1700000000, 0});
  }
  qnl_platform_testing::MachineDir dir;
  std::shared_ptr<qnl_platform::Machine> machine;
};

TEST_F(RegistryQuery, ReadsTheNamedOrTheDefaultValue) {
  auto ubr = query(pe::RegistryHive::Hklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "UBR");
  ASSERT_TRUE(ubr);
  EXPECT_TRUE(ubr->exists);
  EXPECT_EQ(ubr->value, V(std::in_place_index<3>, 4890u));
  EXPECT_EQ(ubr->collected_at.seconds, 1700000000);
  auto def = query(pe::RegistryHive::Hklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", std::nullopt);
  EXPECT_EQ(def->value, V(std::in_place_index<0>, "the default"));
  EXPECT_EQ(def->value_name, std::nullopt);
}

TEST_F(RegistryQuery, AbsentKeysAndValuesAnswerWithoutValueAndWithoutEvent) {
  for (auto [key, name] : {std::pair{"SOFTWARE\\Nothing", "UBR"},
                           std::pair{"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "Missing"}}) {
    auto r = query(pe::RegistryHive::Hklm, key, name);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->exists);
    EXPECT_EQ(r->value, std::nullopt);
    EXPECT_EQ(r->key_path, key);
    EXPECT_EQ(r->value_name, name);
  }
  EXPECT_TRUE(LogCapture::lines().empty());
}

TEST_F(RegistryQuery, AFailedReadIsAnAbsentValueWithAWarning) {
  auto def = query(pe::RegistryHive::Hkcu, "Software\\Broken", std::nullopt);
  ASSERT_TRUE(def);
  EXPECT_FALSE(def->exists);
  auto named = query(pe::RegistryHive::Hkcu, "Software\\Broken", "Named");
  EXPECT_FALSE(named->exists);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("WARN qnl_hostinfo::provider::windows_registry: Registry value read failed error=Platform "
                          "error: RegQueryValueExW size query failed for '': Access is denied. (0x80070005) hive=hkcu "
                          "key_path=Software\\Broken",
                          "WARN qnl_hostinfo::provider::windows_registry: Registry value read failed error=Platform "
                          "error: RegQueryValueExW size query failed for 'Named': 0x800705AA hive=hkcu "
                          "key_path=Software\\Broken value_name=Named"));
}

TEST_F(RegistryQuery, AKeyThatCannotBeOpenedFails) {
  auto r = query(pe::RegistryHive::Hklm, "SOFTWARE\\Locked", "X");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "RegOpenKeyExW failed for SOFTWARE\\Locked: error code 5");
}

}  // namespace
