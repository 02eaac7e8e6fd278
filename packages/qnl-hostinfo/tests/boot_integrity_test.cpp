// The Secure Boot state of recorded machines: the running boot's log first, the registry value
// second, unknown last.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_boot_integrity.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_wbcl_testing/log_writer.hpp"

namespace {

using namespace qnl_hostinfo;
using namespace qnl_wbcl_testing;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;

constexpr std::uint32_t kDriverConfig = 0x80000001, kSeparator = 0x00000004;
// Another vendor GUID (EFI_IMAGE_SECURITY_DATABASE_GUID) under which a "SecureBoot" does not count.
constexpr auto kOtherGuid = kImageSecurityGuidStored;

struct Var {
  std::u16string name;
  Bytes data;
  bool global = true;
};

Bytes log_of(const std::vector<Var>& vars) {
  LogWriter w({{0x000B, 32}});
  for (const auto& v : vars)
    w.event(7, kDriverConfig, efi_variable_data(v.global ? kEfiGlobalGuidStored : kOtherGuid, v.name, v.data));
  w.event(7, kSeparator, Bytes(4, 0));
  return w.bytes();
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A machine with the given log segments of boot 1 (none: no MeasuredBoot file) and, when given,
// UEFISecureBootEnabled.
std::shared_ptr<qnl_platform::Machine> machine(std::vector<Bytes> segments, std::optional<std::uint32_t> registry) {
  static std::vector<std::unique_ptr<MachineDir>> dirs;
  dirs.push_back(std::make_unique<MachineDir>());
  auto& d = *dirs.back();
  d.toml("[system]\nwindows_dir = 'C:\\Windows'\n");
  d.write("fs/C/Windows/Logs/MeasuredBoot/notes.txt", "x");
  for (std::size_t i = 0; i < segments.size(); ++i)
    d.write("fs/C/Windows/Logs/MeasuredBoot/0000000001-000000000" + std::to_string(i) + ".log", text(segments[i]));
  if (registry)
    d.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State]\n"
          "\"UEFISecureBootEnabled\"=dword:0000000" + std::to_string(*registry) + "\n");
  else
    d.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control]\n");
  return *d.load();
}

using E = pe::SecureBootEnabled;
using M = pe::ValidationMethod;

TEST(SecureBoot, LogThenRegistryThenUnknown) {
  struct Case {
    const char* what;
    std::vector<Bytes> segments;
    std::optional<std::uint32_t> registry;
    E enabled;
    bool setup_mode;
    M method;
  } cases[] = {
      {"SecureBoot before SetupMode: reading stops at SecureBoot",
       {log_of({{u"SecureBoot", {1}}, {u"SetupMode", {1}}})}, 0, E::Enabled, false, M::Wbcl},
      {"SetupMode before SecureBoot", {log_of({{u"SetupMode", {1}}, {u"SecureBoot", {0}}})}, 1, E::Disabled, true, M::Wbcl},
      {"only the first data byte counts", {log_of({{u"SecureBoot", {2, 0}}})}, 0, E::Enabled, false, M::Wbcl},
      {"an empty SecureBoot is passed over", {log_of({{u"SecureBoot", {}}, {u"SecureBoot", {0}}})}, 1, E::Disabled,
       false, M::Wbcl},
      {"SecureBoot of another vendor does not count", {log_of({{u"SecureBoot", {1}, false}})}, 0, E::Disabled, false,
       M::Registry},
      {"another global variable first", {log_of({{u"PK", Bytes(44, 0xA1)}, {u"SecureBoot", {1}}})}, 0, E::Enabled,
       false, M::Wbcl},
      {"a log without SecureBoot", {log_of({{u"SetupMode", {1}}})}, 1, E::Enabled, false, M::Registry},
      {"the second segment of the boot", {log_of({}), log_of({{u"SecureBoot", {1}}})}, 0, E::Enabled, false, M::Wbcl},
      {"no log", {}, 2, E::Enabled, false, M::Registry},
      {"neither", {}, std::nullopt, E::Unknown, false, M::Unknown},
  };
  for (const auto& c : cases) {
    auto e = collect_boot_integrity(*machine(c.segments, c.registry));
    ASSERT_TRUE(e.secure_boot) << c.what;
    EXPECT_EQ(e.secure_boot->enabled, c.enabled) << c.what;
    EXPECT_EQ(e.secure_boot->setup_mode, c.setup_mode) << c.what;
    EXPECT_EQ(e.secure_boot->validation_method, c.method) << c.what;
    EXPECT_EQ(e.platform, pe::OsPlatform::Windows) << c.what;
    EXPECT_FALSE(e.boot_components) << c.what;
  }
}

TEST(SecureBoot, ReadErrorEndsTheLogPath) {
  // The first segment breaks off in a record whose digest count is past the limit; the second
  // would say SecureBoot = 01, but the registry answers.
  LogWriter broken({{0x000B, 32}});
  broken.raw({7, 0, 0, 0, 1, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF});
  auto m = machine({broken.bytes(), log_of({{u"SecureBoot", {1}}})}, 0);
  auto found = detect_secure_boot_from_wbcl(*m);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().context, "Failed to read WBCL record");
  auto state = detect_secure_boot(*m);
  EXPECT_EQ(state.enabled, E::Disabled);
  EXPECT_EQ(state.validation_method, M::Registry);
}

TEST(SecureBoot, LogPathFailureTexts) {
  EXPECT_EQ(detect_secure_boot_from_wbcl(*machine({}, 1)).error().message(), "Failed to stream WBCL: No WBCL files found");
  EXPECT_EQ(detect_secure_boot_from_wbcl(*machine({log_of({})}, 1)).error().message(),
            "SecureBoot variable not found in WBCL");
  MachineDir bare;
  EXPECT_EQ(detect_secure_boot_from_wbcl(**bare.load()).error().message(),
            "Failed to get WBCL path: Failed to get Windows directory");
}

TEST(SecureBoot, RegistryReader) {
  auto value = read_secure_boot_from_registry(machine({}, 2)->registry());
  ASSERT_TRUE(value);
  EXPECT_EQ(value->enabled, E::Enabled);
  EXPECT_EQ(value->validation_method, M::Registry);
  EXPECT_EQ(read_secure_boot_from_registry(machine({}, std::nullopt)->registry()).error().message(),
            "Platform error: SecureBoot registry key SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State\\"
            "UEFISecureBootEnabled not found");
  MachineDir denied;
  denied.toml("[[faults]]\nkey = 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State'\ncode = 5\n");
  denied.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State]\n");
  EXPECT_EQ(read_secure_boot_from_registry((*denied.load())->registry()).error().message(),
            "Platform error: RegGetValueW failed for SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State\\"
            "UEFISecureBootEnabled: error code 5");
}

TEST(SecureBoot, Events) {
  LogCapture::install("qnl_hostinfo=trace");
  LogCapture::clear();
  detect_secure_boot(*machine({log_of({{u"PK", {1}}, {u"SecureBoot", {1}}})}, 0));
  EXPECT_THAT(LogCapture::lines("windows_boot_integrity"),
              testing::ElementsAre(
                  "DEBUG qnl_hostinfo::provider::windows_boot_integrity: Streaming WBCL to find SecureBoot variable "
                  "path=C:\\Windows\\Logs\\MeasuredBoot",
                  "TRACE qnl_hostinfo::provider::windows_boot_integrity: Found EFI variable "
                  "guid=8BE4DF61-93CA-11D2-AA0D-00E098032B8C name=PK data_len=1",
                  "WARN qnl_hostinfo::provider::windows_boot_integrity: Failed to parse EFI global variable "
                  "error=Unknown EFI global variable: PK guid=8BE4DF61-93CA-11D2-AA0D-00E098032B8C name=PK",
                  "TRACE qnl_hostinfo::provider::windows_boot_integrity: Found EFI variable "
                  "guid=8BE4DF61-93CA-11D2-AA0D-00E098032B8C name=SecureBoot data_len=1",
                  "DEBUG qnl_hostinfo::provider::windows_boot_integrity: Found SecureBoot variable enabled=Some(true)",
                  "INFO qnl_hostinfo::provider::windows_boot_integrity: SecureBoot detected via WBCL enabled=true "
                  "setup_mode=false method=Wbcl"));
  LogCapture::clear();
  detect_secure_boot(*machine({}, std::nullopt));
  EXPECT_THAT(LogCapture::lines("WARN"),
              testing::ElementsAre("WARN qnl_hostinfo::provider::windows_boot_integrity: WBCL SecureBoot detection "
                                   "failed, trying registry",
                                   "WARN qnl_hostinfo::provider::windows_boot_integrity: Both WBCL and registry "
                                   "SecureBoot detection failed"));
}

}  // namespace
