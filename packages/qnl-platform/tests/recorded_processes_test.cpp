// SIDs in their two forms, and the recorded machine's processes: the token layouts handed to the
// caller's buffer, the lookup length rules, and what processes.toml refuses.

#include <gtest/gtest.h>

#include <cstring>

#include "qnl_platform/machine.hpp"
#include "qnl_platform/sid.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_platform;
using qnl_platform_testing::MachineDir;

std::string round_trip(std::string_view text) {
  auto sid = sid_from_text(text);
  if (!sid) return "<malformed>";
  std::u16string out;
  if (sid_to_text(sid->data(), sid->size(), &out) != 0) return "<invalid>";
  return utf16_to_string_lossy(out);
}

TEST(Sid, TextAndBytes) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"S-1-5-18", "S-1-5-18"},
      {"S-1-5-21-3623811015-3361044348-30300820-1001", "S-1-5-21-3623811015-3361044348-30300820-1001"},
      {"S-1-16-8448", "S-1-16-8448"},
      {"S-1-16", "S-1-16"},                                      // no sub-authority
      {"S-1-0x00000000000A-1", "S-1-10-1"},                      // a small authority in hex reads as decimal
      {"S-1-281474976710655-7", "S-1-0xFFFFFFFFFFFF-7"},         // authorities of 2^32 and above in hex
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "<malformed>"},  // 16 sub-authorities
      {"S-2-5-18", "<malformed>"},
      {"S-1-5-4294967296", "<malformed>"},
      {"S-1-5-", "<malformed>"},
      {"X-1-5-18", "<malformed>"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;

  auto sid = *sid_from_text("S-1-16-12288");
  EXPECT_EQ(sid_sub_authority_count(sid.data()), 1);
  EXPECT_EQ(sid_sub_authority(sid.data(), 0), 0x3000u);
  std::u16string out;
  EXPECT_EQ(sid_to_text(sid.data(), sid.size() - 1, &out), kErrorInvalidSid);  // cut short
}

class RecordedProcesses : public ::testing::Test {
 protected:
  Processes& load(const std::string& toml) {
    dir.write("processes.toml", toml);
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    machine = *m;
    return machine->processes();
  }
  MachineDir dir;
  std::shared_ptr<Machine> machine;
};

constexpr std::string_view kOne = R"(
current_pid = 10
[[process]]
pid = 10
name = "a.exe"
image_path = 'C:\a.exe'
environment = ["A=1", "B=22"]
[process.token]
user = "S-1-5-18"
integrity_rid = 0x2100
privileges = [{ name = "SeDebugPrivilege", enabled = true }, { luid = 99 }]
[[process]]
pid = 11
name = "locked.exe"
[[account]]
sid = "S-1-5-18"
name = "SYSTEM"
domain = "NT AUTHORITY"
)";

TEST_F(RecordedProcesses, TokenStructuresAsWindowsLaysThemOut) {
  auto& p = load(std::string(kOne));
  win32::Handle process = 0, token = 0;
  ASSERT_EQ(p.open_process(Processes::kProcessQueryLimitedInformation, 10, &process), 0u);
  ASSERT_EQ(p.open_process_token(process, Processes::kTokenQuery, &token), 0u);

  std::uint32_t size = 0;
  EXPECT_EQ(p.token_information(token, Processes::TokenUser, nullptr, 0, &size), win32::kInsufficientBuffer);
  ASSERT_EQ(size, 16u + 12u);  // SID_AND_ATTRIBUTES, then S-1-5-18
  alignas(8) std::uint8_t buffer[64] = {};
  ASSERT_EQ(p.token_information(token, Processes::TokenUser, buffer, sizeof buffer, &size), 0u);
  std::uintptr_t at = 0;
  std::memcpy(&at, buffer, sizeof at);
  EXPECT_EQ(at, reinterpret_cast<std::uintptr_t>(buffer + 16));
  std::u16string text;
  ASSERT_EQ(sid_to_text(buffer + 16, 12, &text), 0u);
  EXPECT_EQ(text, u"S-1-5-18");

  ASSERT_EQ(p.token_information(token, Processes::TokenPrivileges, buffer, sizeof buffer, &size), 0u);
  EXPECT_EQ(size, 4u + 2 * 12u);
  std::uint32_t count = 0, low = 0, attributes = 0;
  std::memcpy(&count, buffer, 4);
  std::memcpy(&low, buffer + 4, 4);
  std::memcpy(&attributes, buffer + 12, 4);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(low, 20u);  // the system's LUID of SeDebugPrivilege
  EXPECT_EQ(attributes, 2u);

  // Facts the token does not record fail their class; DWORD classes want four bytes.
  std::uint32_t value = 0;
  EXPECT_EQ(p.token_information(token, Processes::TokenElevationType, &value, 4, &size), win32::kInvalidParameter);

  char16_t name[32];
  std::uint32_t len = 0;
  EXPECT_EQ(p.lookup_privilege_name(20, nullptr, &len), win32::kInsufficientBuffer);
  EXPECT_EQ(len, 17u);  // "SeDebugPrivilege" and its NUL
  ASSERT_EQ(p.lookup_privilege_name(20, name, &len), 0u);
  EXPECT_EQ(std::u16string(name, len), u"SeDebugPrivilege");
  EXPECT_EQ(p.lookup_privilege_name(99, name, &len), 1313u);

  auto sid = *sid_from_text("S-1-5-18");
  std::uint32_t nl = 0, dl = 0;
  EXPECT_EQ(p.lookup_account_sid(sid.data(), nullptr, &nl, nullptr, &dl), win32::kInsufficientBuffer);
  EXPECT_EQ(nl, 7u);
  EXPECT_EQ(dl, 13u);
  auto other = *sid_from_text("S-1-5-21-1-2-3-500");
  EXPECT_EQ(p.lookup_account_sid(other.data(), nullptr, &nl, nullptr, &dl), 1332u);

  EXPECT_EQ(p.close_handle(token), 0u);
  EXPECT_EQ(p.close_handle(process), 0u);
  EXPECT_EQ(p.close_handle(process), win32::kInvalidHandle);

  // A process without image path cannot be opened; one the machine lacks does not exist.
  EXPECT_EQ(p.open_process(Processes::kProcessQueryLimitedInformation, 11, &process), win32::kAccessDenied);
  EXPECT_EQ(p.open_process(Processes::kProcessQueryLimitedInformation, 12, &process), win32::kInvalidParameter);

  // The program's own token through the pseudo-handle; its environment block cut to the bytes asked.
  EXPECT_EQ(p.open_process_token(Processes::kCurrentProcess, Processes::kTokenQuery, &token), 0u);
  std::u16string block;
  std::uint64_t full = 0;
  ASSERT_EQ(p.environment_block(10, 6, &block, &full), 0u);
  EXPECT_EQ(full, 18u);  // "A=1", "B=22", each NUL-ended, in UTF-16
  EXPECT_EQ(block, std::u16string(u"A=1", 3));
}

TEST_F(RecordedProcesses, MalformedFilesAreRefused) {
  struct Case {
    std::string toml, error;
  } cases[] = {
      {"[[process]]\npid = 1\nname = \"a\"\n[process.token]\nuser = \"S-1-5\"\nprivileges = [{ name = \"SeFly\" }]\n",
       "unknown privilege `SeFly`"},
      {"[[process]]\npid = 1\nname = \"a\"\n[process.token]\nuser = \"alice\"\n", "`process.token.user` is not a SID"},
      {"[[process]]\npid = 1\nname = \"a\"\n[[process]]\npid = 1\nname = \"b\"\n", "pid 1 is recorded twice"},
      {"[[fault]]\npid = 1\ncall = \"ReadProcessMemory\"\ncode = 5\n", "unknown call `ReadProcessMemory`"},
      {"[[process]]\npid = 1\n", "a process needs `name`"},
  };
  for (const auto& c : cases) {
    dir.write("processes.toml", c.toml);
    auto m = dir.load();
    ASSERT_FALSE(m) << c.toml;
    EXPECT_NE(m.error().find("processes.toml:"), std::string::npos) << m.error();
    EXPECT_NE(m.error().find(c.error), std::string::npos) << m.error();
  }
}

}  // namespace
