// Process owners, the program's user context and token security, against small recorded
// machines (these are Windows facts).

#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/process_owner.hpp"
#include "qnl_hostinfo/process_security.hpp"
#include "qnl_hostinfo/process_table.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using qnl_runtime_testing::await;

constexpr std::string_view kAlice = "S-1-5-21-1-2-3-1001";

// The program (pid 10, alice), a SYSTEM process (20), one whose account is gone (30), one with an
// account named like its domain (40), one that cannot be opened (50).
std::string machine_file(std::string_view extra = "") {
  return std::string(R"(
current_pid = 10
[[process]]
pid = 10
parent_pid = 1
name = "tarnu.exe"
image_path = 'C:\tarnu.exe'
[process.token]
user = "S-1-5-21-1-2-3-1001"
integrity_rid = 0x2000
elevation_type = 3
app_container = false
privileges = []
[[process]]
pid = 20
name = "svc.exe"
image_path = 'C:\svc.exe'
[process.token]
user = "S-1-5-18"
integrity_rid = 0x4000
elevation_type = 1
app_container = false
privileges = [{ name = "SeDebugPrivilege" }, { name = "SeBackupPrivilege" }]
[[process]]
pid = 30
name = "old.exe"
image_path = 'C:\old.exe'
[process.token]
user = "S-1-5-21-1-2-3-1444"
integrity_rid = 0x2100
elevation_type = 2
app_container = true
privileges = [
  { name = "SeChangeNotifyPrivilege", enabled = true },
  { name = "SeImpersonatePrivilege", attributes = 3 },
  { name = "SeTcbPrivilege", attributes = 1 },
  { luid = 99, enabled = true },
  { name = "SeDebugPrivilege", enabled = true },
  { name = "SeBackupPrivilege" },
]
[[process]]
pid = 40
name = "kiosk.exe"
image_path = 'C:\kiosk.exe'
[process.token]
user = "S-1-5-21-1-2-3-1002"
integrity_rid = 0x5000
elevation_type = 7
[[process]]
pid = 50
name = "protected.exe"
[[account]]
sid = "S-1-5-21-1-2-3-1001"
name = "alice"
domain = "WS1"
[[account]]
sid = "S-1-5-18"
name = "SYSTEM"
domain = "NT AUTHORITY"
[[account]]
sid = "S-1-5-21-1-2-3-1002"
name = "kiosk"
domain = "kiosk"
)") + std::string(extra);
}

class TokenFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  qnl_platform::Processes& load(std::string_view extra = "") {
    dir.write("processes.toml", machine_file(extra));
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    machine = *m;
    return machine->processes();
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::lines())
      if (l.starts_with("WARN")) out.push_back(l);
    return out;
  }
  MachineDir dir;
  std::shared_ptr<qnl_platform::Machine> machine;
};

TEST_F(TokenFacts, OwnerWithAccountTexts) {
  auto& p = load();
  struct Case {
    std::uint32_t pid;
    std::optional<ProcessOwner> owner;
  } cases[] = {
      {10, ProcessOwner{std::string(kAlice), "WS1\\alice"}},
      {20, ProcessOwner{"S-1-5-18", "NT AUTHORITY\\SYSTEM"}},
      {30, ProcessOwner{"S-1-5-21-1-2-3-1444", std::nullopt}},  // the account is gone
      {40, ProcessOwner{"S-1-5-21-1-2-3-1002", "kiosk"}},       // domain equal to the name
      {50, std::nullopt},                                       // cannot be opened
      {99, std::nullopt},                                       // no such process
  };
  for (const auto& c : cases) {
    auto owner = lookup_process_owner(p, c.pid);
    ASSERT_TRUE(owner) << c.pid << ": " << owner.error();
    EXPECT_EQ(*owner, c.owner) << c.pid;
  }
  EXPECT_TRUE(LogCapture::lines().empty());
}

TEST_F(TokenFacts, OwnerTokenReadFailures) {
  auto& p = load(R"(
[[fault]]
pid = 20
call = "GetTokenInformation"
class = "TokenUser"
code = 5
[[fault]]
pid = 30
call = "OpenProcessToken"
code = 5
)");
  auto failed = lookup_process_owner(p, 20);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), HostCollectorError::Kind::Platform);
  EXPECT_TRUE(failed.error().text().starts_with("GetTokenInformation failed: Access is denied.")) << failed.error();
  auto none = lookup_process_owner(p, 30);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(TokenFacts, UserContextOfTheProgram) {
  load();
  ProcessCollector pc(machine, nullptr);
  auto ctx = await(current_user_context(pc));
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->user_id, kAlice);
  EXPECT_EQ(ctx->username, "WS1\\alice");
  EXPECT_FALSE(ctx->effective_user_id);

  // The live lookup failing: the table's SID, no name.
  load(R"(
[[fault]]
call = "LookupAccountSidW"
code = 5
)");
  ProcessCollector pc2(machine, nullptr);
  ctx = await(current_user_context(pc2));
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->user_id, kAlice);
  EXPECT_FALSE(ctx->username);
}

TEST_F(TokenFacts, UserContextFailures) {
  dir.write("processes.toml", "current_pid = 10\n[[process]]\npid = 10\nname = \"a.exe\"\nimage_path = 'C:\\a.exe'\n");
  machine = *dir.load();
  ProcessCollector no_owner(machine, nullptr);
  auto ctx = await(current_user_context(no_owner));
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().message(), "Platform error: User ID unavailable for current process");

  dir.write("processes.toml", "current_pid = 7\n");
  machine = *dir.load();
  ProcessCollector absent(machine, nullptr);
  ctx = await(current_user_context(absent));
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().kind(), HostCollectorError::Kind::ProcessNotFound);
  EXPECT_EQ(ctx.error().pid(), 7u);
}

TEST_F(TokenFacts, SecurityOfATokenWithDangerousPrivileges) {
  auto& p = load();
  auto sec = read_process_security(p, 30);
  EXPECT_EQ(sec.pid, 30u);
  EXPECT_EQ(sec.integrity_level, pe::IntegrityLevel::MediumPlus);
  EXPECT_EQ(sec.elevation_type, pe::ElevationType::Full);
  EXPECT_EQ(sec.is_app_container, true);
  // Enabled ones of the eight, in the token's order; a LUID without a name (no length) is passed
  // over silently.
  EXPECT_EQ(sec.dangerous_privileges,
            (std::vector{pe::DangerousPrivilege::SeImpersonatePrivilege, pe::DangerousPrivilege::SeDebugPrivilege}));
  EXPECT_TRUE(warnings().empty());

  // All present but disabled: an empty list, not an absent one.
  sec = read_process_security(p, 20);
  EXPECT_EQ(sec.integrity_level, pe::IntegrityLevel::System);
  EXPECT_EQ(sec.dangerous_privileges, std::vector<pe::DangerousPrivilege>{});
}

TEST_F(TokenFacts, SecurityDegradesFieldByField) {
  auto& p = load(R"(
[[fault]]
pid = 10
call = "OpenProcess"
code = 5
[[fault]]
pid = 20
call = "GetTokenInformation"
class = "TokenPrivileges"
code = 5
)");
  // The program's own token comes through the pseudo-handle: OpenProcess is not called.
  auto own = read_process_security(p, 10);
  EXPECT_EQ(own.elevation_type, pe::ElevationType::Limited);
  EXPECT_TRUE(warnings().empty());

  // RID 0x5000 is unknown; an elevation type out of range and the missing facts are WARNs.
  auto kiosk = read_process_security(p, 40);
  EXPECT_EQ(kiosk.integrity_level, pe::IntegrityLevel::Unknown);
  EXPECT_FALSE(kiosk.elevation_type);
  EXPECT_FALSE(kiosk.dangerous_privileges);
  EXPECT_FALSE(kiosk.is_app_container);
  auto w = warnings();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_NE(w[0].find("Unknown TOKEN_ELEVATION_TYPE value value=7"), std::string::npos) << w[0];
  EXPECT_NE(w[1].find("GetTokenInformation(TokenPrivileges) returned zero size"), std::string::npos) << w[1];
  EXPECT_NE(w[2].find("GetTokenInformation(TokenIsAppContainer) failed"), std::string::npos) << w[2];

  LogCapture::clear();
  auto svc = read_process_security(p, 20);
  EXPECT_FALSE(svc.dangerous_privileges);
  EXPECT_EQ(svc.integrity_level, pe::IntegrityLevel::System);
  w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("GetTokenInformation(TokenPrivileges) failed error=Access is denied."), std::string::npos) << w[0];

  // A process that cannot be opened, and one that is not there: one WARN each, pid and time only.
  for (std::uint32_t pid : {50u, 99u}) {
    LogCapture::clear();
    auto none = read_process_security(p, pid);
    pe::WindowsProcessSecurity bare;
    bare.pid = pid;
    bare.collected_at = none.collected_at;
    EXPECT_EQ(none, bare);
    w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("Cannot open process token, all security fields will be None error=OpenProcess failed for PID " +
                        std::to_string(pid) + ": "),
              std::string::npos)
        << w[0];
    EXPECT_NE(w[0].find("pid=" + std::to_string(pid)), std::string::npos);
  }
}

}  // namespace
