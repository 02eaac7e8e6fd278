// The recorded machine: its .reg and machine.toml readers, and the registry's call rules.

#include <gtest/gtest.h>

#include "qnl_platform/machine.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "recorded_registry.hpp"
#include "reg_file.hpp"

namespace {

using namespace qnl_platform;
using qnl_platform_testing::MachineDir;

constexpr win32::Handle HKLM = win32::kHkeyLocalMachine;

struct Value {
  win32::Status rc = 0;
  std::uint32_t type = 0;
  std::string data;
};

Value query(Registry& r, win32::Handle root, const char16_t* path, const char16_t* name) {
  Value v;
  win32::Handle k = 0;
  v.rc = r.open_key(root, path, 0, win32::kKeyRead, &k);
  if (v.rc) return v;
  std::uint32_t size = 0;
  v.rc = r.query_value(k, name, &v.type, nullptr, &size);
  if (v.rc == 0) {
    v.data.resize(size);
    v.rc = r.query_value(k, name, &v.type, reinterpret_cast<std::uint8_t*>(v.data.data()), &size);
  }
  r.close_key(k);
  return v;
}

std::string le16(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(RegFile, ReadsEveryValueForm) {
  MachineDir dir;
  dir.reg(
      "; a comment\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
      "@=\"default\"\n"
      "\"Text\"=\"a \\\"q\\\" and \\\\ back\"\n"
      "\"Num\"=dword:0000127a\n"
      "\"Bin\"=hex:01,ff,\\\n"
      "  10\n"
      "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\"None\"=hex(0):\n"
      "\"Gone\"=\"x\"\n"
      "\"Gone\"=-\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Sub\\Deeper]\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Sub\\Deeper]\n");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  Registry& r = (*m)->registry();
  auto v = query(r, HKLM, u"SOFTWARE\\Test", u"");
  EXPECT_EQ(v.type, win32::kRegSz);
  EXPECT_EQ(v.data, le16(u"default") + std::string(2, '\0'));
  EXPECT_EQ(query(r, HKLM, u"software\\TEST", u"text").data, le16(u"a \"q\" and \\ back") + std::string(2, '\0'));
  v = query(r, HKLM, u"SOFTWARE\\Test", u"Num");
  EXPECT_EQ(v.type, win32::kRegDword);
  EXPECT_EQ(v.data, std::string("\x7a\x12\0\0", 4));
  EXPECT_EQ(query(r, HKLM, u"SOFTWARE\\Test", u"Bin").data, "\x01\xff\x10");
  EXPECT_EQ(query(r, HKLM, u"SOFTWARE\\Test", u"Expand").type, win32::kRegExpandSz);
  EXPECT_EQ(query(r, HKLM, u"SOFTWARE\\Test", u"Q").type, win32::kRegQword);
  v = query(r, HKLM, u"SOFTWARE\\Test", u"None");
  EXPECT_EQ(v.rc, 0u);
  EXPECT_EQ(v.type, win32::kRegNone);
  EXPECT_EQ(v.data, "");
  EXPECT_EQ(query(r, HKLM, u"SOFTWARE\\Test", u"Gone").rc, win32::kFileNotFound);
  EXPECT_EQ(query(r, HKLM, u"SOFTWARE\\Test\\Sub", u"").rc, win32::kFileNotFound);  // key there, no default value
  EXPECT_EQ(query(r, HKLM, u"SOFTWARE\\Test\\Sub\\Deeper", u"").rc, win32::kFileNotFound);
}

TEST(RegFile, ReadsUtf16WithItsByteOrderMark) {
  std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n\"N\"=\"\x00e9\"\r\n";
  std::string bytes = "\xFF\xFE" + le16(text);
  recorded::RegTree tree;
  ASSERT_TRUE(recorded::apply_reg_file(tree, bytes, "u.reg"));
  auto* k = tree.key_at("HKEY_CURRENT_USER\\X", false, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->values.at(0).data, le16(u"\x00e9") + std::string(2, '\0'));
}

TEST(RegFile, MalformedInputNamesFileLineAndReason) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"REGEDIT4\n", "x.reg:1: expected the header \"Windows Registry Editor Version 5.00\""},
      {"Windows Registry Editor Version 5.00\n\"A\"=\"b\"\n", "x.reg:2: a value before any key"},
      {"Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\A]\n", "x.reg:2: unknown root key `HKEY_NOWHERE`"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"B\"=hex:01,zz\n", "x.reg:3: bad hex byte `zz`"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"B\"=hex:01,\\\n  0\n", "x.reg:3: bad hex byte `0`"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"B\"=dword:123456789\n",
       "x.reg:3: bad dword `123456789` (1 to 8 hex digits)"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"B=\"c\"\n", "x.reg:3: expected \"=\" after the value name"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"B\"=\"c\n", "x.reg:3: unterminated string"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"B\"=word:1\n", "x.reg:3: unknown value form `word:1`"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"B\"=hex(z):00\n", "x.reg:3: bad value type in `hex(z)`"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A\n", "x.reg:2: a key line must end with \"]\""},
  };
  for (const auto& c : cases) {
    recorded::RegTree tree;
    auto r = recorded::apply_reg_file(tree, c.body, "x.reg");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(MachineFile, UnknownSectionsKeysAndBadValuesAreRefused) {
  struct Case {
    std::string toml;
    std::string error_tail;
  } cases[] = {
      {"[systen]\ncomputer_name = \"A\"\n",
       "/machine.toml:1:1: unknown section `systen` (expected one of: system, known_folders, environment, services, "
       "cpuid, drivers, faults, programs, wintrust)"},
      {"[system]\ncomputer_nme = \"A\"\n", "/machine.toml:2:16: unknown key `system.computer_nme` (expected one of: "
                                           "computer_name, total_memory, available_memory, tick_count, windows_dir, "
                                           "dep_policy, code_integrity_options, code_integrity_status, "
                                           "elevated, user_name)"},
      {"[system]\ncode_integrity_status = 5\n",
       "/machine.toml:2:25: `system.code_integrity_status` must be a failing NTSTATUS (0x80000000 and above)"},
      {"[[drivers]]\nimage_base = 1\n", "/machine.toml:1:1: a driver needs `file_name` or `base_name`"},
      {"[[drivers]]\nimage_base = 1\nbase_name = 'a.sys'\n[[drivers]]\nimage_base = 1\nbase_name = 'b.sys'\n",
       "/machine.toml:4:1: two drivers at one `image_base`"},
      {"[services]\nWinDefend = \"runing\"\n",
       "/machine.toml:2:13: `services.WinDefend`: unknown service state \"runing\" (expected stopped, start_pending, "
       "stop_pending, running, continue_pending, pause_pending or paused)"},
      {"[system]\ntotal_memory = \"16\"\n", "/machine.toml:2:16: `system.total_memory` must be an integer from 0 to "
                                            "9223372036854775807"},
      {"[[faults]]\nkey = 'HKLM\\SOFTWARE'\n", "/machine.toml:1:1: a fault needs `code`"},
      {"[[faults]]\nkey = 'HKLM\\SOFTWARE\\Missing'\ncode = 5\n",
       ": machine.toml has registry faults but there is no registry/ folder"},
      {"[known_folders]\nDesktop = 'C:\\x'\n", "/machine.toml:2:11: unknown key `known_folders.Desktop` (expected one "
                                               "of: Profile, RoamingAppData, LocalAppData, ProgramData, ProgramFiles, "
                                               "System, Windows)"},
      {"[system\n", "/machine.toml:1:8:"},
  };
  for (const auto& c : cases) {
    MachineDir dir;
    dir.toml(c.toml);
    auto m = dir.load();
    ASSERT_FALSE(m) << c.toml;
    // The error names the file (by its path), the place and the key.
    EXPECT_NE(m.error().find(c.error_tail), std::string::npos) << m.error();
  }
}

TEST(MachineFile, FaultsMustNameWhatTheMachineHas) {
  MachineDir dir;
  dir.reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"V\"=dword:1\n");
  dir.toml("[[faults]]\nkey = 'HKLM\\SOFTWARE\\B'\ncode = 5\n");
  auto m = dir.load();
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("machine.toml:1: the fault's key is not in the registry: HKLM\\SOFTWARE\\B"),
            std::string::npos)
      << m.error();
  dir.toml("[[faults]]\nkey = 'HKLM\\SOFTWARE\\A'\nvalue = 'W'\ncode = 5\n");
  EXPECT_NE(dir.load().error().find("the fault's value is not in the registry: HKLM\\SOFTWARE\\A\\W"),
            std::string::npos);
  dir.toml("[[faults]]\nkey = 'HKLM\\SOFTWARE\\A'\ncall = 'RegOpenKey'\ncode = 5\n");
  EXPECT_NE(dir.load().error().find("unknown call `RegOpenKey` for a key fault"), std::string::npos);
}

TEST(MachineLoad, MissingFolderOrMachineFileIsAnError) {
  auto m = machine_for_fixture("/nonexistent/tarnu-hosts/win11");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "recorded machine /nonexistent/tarnu-hosts/win11: no such folder");
  qnl_platform_testing::TempDir empty;
  EXPECT_EQ(load_recorded_machine(empty.path()).error(),
            "recorded machine " + empty.path().string() + ": machine.toml not found");
  EXPECT_EQ((*machine_for_fixture(std::nullopt))->kind(), MachineKind::LinuxHost);
}

class RecordedRegistryCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.reg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n"
        "\"Sz\"=\"abc\"\n"
        "\"Dw\"=dword:00000007\n"
        "\"Short\"=hex(4):01,02\n"
        "\"Locked\"=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K\\One]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K\\Two]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Denied]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\NoEnum]\n");
    dir.toml(
        "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Denied'\ncode = 5\n"
        "[[faults]]\nkey = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\NoEnum'\ncall = 'RegEnumKeyExW'\ncode = 1450\n"
        "[[faults]]\nkey = 'HKLM\\SOFTWARE\\K'\nvalue = 'Locked'\ncode = 5\n");
    auto m = dir.load();
    ASSERT_TRUE(m) << m.error();
    machine = *m;
  }
  Registry& reg() { return machine->registry(); }
  win32::Handle open(const char16_t* path) {
    win32::Handle k = 0;
    EXPECT_EQ(reg().open_key(HKLM, path, 0, win32::kKeyRead, &k), 0u);
    return k;
  }

  MachineDir dir;
  std::shared_ptr<Machine> machine;
};

TEST_F(RecordedRegistryCalls, QueryValueSizesAndMoreData) {
  win32::Handle k = open(u"SOFTWARE\\K");
  std::uint32_t type = 0, size = 2;
  std::uint8_t small[2];
  EXPECT_EQ(reg().query_value(k, u"Sz", &type, small, &size), win32::kMoreData);
  EXPECT_EQ(size, 8u);  // "abc" and its NUL
  EXPECT_EQ(type, win32::kRegSz);
  EXPECT_EQ(reg().query_value(k, u"Sz", &type, small, nullptr), win32::kInvalidParameter);
  EXPECT_EQ(reg().query_value(k, u"Locked", &type, nullptr, &size), win32::kAccessDenied);
  EXPECT_EQ(reg().query_value(k, u"Missing", &type, nullptr, &size), win32::kFileNotFound);
  EXPECT_EQ(reg().close_key(k), 0u);
  EXPECT_EQ(reg().close_key(k), win32::kInvalidHandle);  // closed once
}

TEST_F(RecordedRegistryCalls, TypedReadFiltersByType) {
  std::uint32_t v = 0, size = 4, type = 0;
  EXPECT_EQ(reg().get_value(HKLM, u"SOFTWARE\\K", u"Dw", win32::kRrfRtRegDword, &type, &v, &size), 0u);
  EXPECT_EQ(v, 7u);
  size = 4;
  EXPECT_EQ(reg().get_value(HKLM, u"SOFTWARE\\K", u"Sz", win32::kRrfRtRegDword, nullptr, &v, &size),
            win32::kUnsupportedType);
  EXPECT_EQ(reg().get_value(HKLM, u"SOFTWARE\\K", u"Short", win32::kRrfRtRegDword, nullptr, &v, &size),
            win32::kDatatypeMismatch);
  EXPECT_EQ(reg().get_value(HKLM, u"SOFTWARE\\Nope", u"Dw", win32::kRrfRtRegDword, nullptr, &v, &size),
            win32::kFileNotFound);
  EXPECT_EQ(reg().get_value(HKLM, u"SOFTWARE\\Denied", u"Dw", win32::kRrfRtRegDword, nullptr, &v, &size),
            win32::kAccessDenied);
}

TEST_F(RecordedRegistryCalls, EnumerationsAndKeyInfo) {
  win32::Handle k = open(u"SOFTWARE\\K");
  char16_t name[16];
  std::uint32_t len = 16;
  ASSERT_EQ(reg().enum_key(k, 1, name, &len), 0u);
  EXPECT_EQ(std::u16string(name, len), u"Two");
  len = 3;  // no room for the NUL
  EXPECT_EQ(reg().enum_key(k, 0, name, &len), win32::kMoreData);
  len = 16;
  EXPECT_EQ(reg().enum_key(k, 2, name, &len), win32::kNoMoreItems);

  std::uint32_t type = 0, data_size = 2;
  std::uint8_t data[2];
  len = 16;
  EXPECT_EQ(reg().enum_value(k, 0, name, &len, &type, data, &data_size), win32::kMoreData);
  EXPECT_EQ(data_size, 8u);
  len = 16;
  EXPECT_EQ(reg().enum_value(k, 3, name, &len, &type, nullptr, &data_size), win32::kAccessDenied);  // the fault
  len = 16;
  EXPECT_EQ(reg().enum_value(k, 4, name, &len, &type, nullptr, &data_size), win32::kNoMoreItems);

  RegKeyInfo info;
  ASSERT_EQ(reg().query_info_key(k, &info), 0u);
  EXPECT_EQ(info.subkeys, 2u);
  EXPECT_EQ(info.values, 4u);
  EXPECT_EQ(info.max_value_name_len, 6u);
  reg().close_key(k);

  win32::Handle no_enum = open(u"SOFTWARE\\NoEnum");
  len = 16;
  EXPECT_EQ(reg().enum_key(no_enum, 0, name, &len), 1450u);
  reg().close_key(no_enum);
  win32::Handle denied = 0;
  EXPECT_EQ(reg().open_key(HKLM, u"SOFTWARE\\Denied", 0, win32::kKeyRead, &denied), win32::kAccessDenied);
}

}  // namespace
