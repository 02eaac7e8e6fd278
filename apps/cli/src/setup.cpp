#include "cli/setup.hpp"

#include <qnl_platform/machine.hpp>
#include <qnl_platform/os_error.hpp>
#include <qnl_platform/registry_text.hpp>
#include <proxy_utils/log.hpp>

namespace cli {

namespace {

namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;

constexpr std::string_view kSetupTarget = "tarnu::setup";
constexpr std::string_view kWindowsTarget = "tarnu::setup::windows";
constexpr std::u16string_view kInstallKey = u"Software\\Quennel\\Tarnu";
constexpr std::u16string_view kInstallModeValue = u"InstallMode";

constexpr std::string_view kKeyMissing =
    "from-msi user: HKCU\\Software\\Quennel\\Tarnu not found \u2014 WiX UserRegistrySettings didn't run?";
constexpr std::string_view kValueMissing =
    "from-msi user: HKCU\\Software\\Quennel\\Tarnu missing InstallMode value \u2014 WiX UserRegistrySettings didn't "
    "run?";

void warn_with(std::string_view message, std::string err) {
  TLOG_WARN(kWindowsTarget, message, log::field("err", log::DisplayText{std::move(err)}));
}

}  // namespace

void from_msi_user(qnl_platform::Registry& registry) {
  auto key = qnl_platform::RegKey::open(registry, win32::kHkeyCurrentUser, kInstallKey);
  if (!key) {
    warn_with(kKeyMissing, win32::os_error_text(key.error()));
    return;
  }
  auto mode = key->text_value(kInstallModeValue);
  if (!mode) {
    warn_with(kValueMissing, win32::os_error_text(mode.error()));
    return;
  }
  TLOG_INFO(kWindowsTarget, "from-msi user: HKCU bookkeeping present", log::field("install_mode", *mode));
}

void teardown_user() { TLOG_INFO(kWindowsTarget, "teardown user: nothing to remove (M1 writes no extra keys)"); }

qnl_error::Result<void> run_setup(const SetupArgs& args) {
  if (const auto* from = std::get_if<SetupFromMsi>(&args.command)) {
    TLOG_INFO(kSetupTarget, "tarnu setup from-msi: starting", log::field("scope", display_name(from->scope)));
    if (from->scope == InstallScope::System) {
      TLOG_INFO(kSetupTarget, "from-msi: system scope is M2; no-op for now");
      return {};
    }
    auto machine = qnl_platform::machine_from_environment();
    if (!machine) {
      // A recorded machine that cannot be loaded has no registry to open.
      warn_with(kKeyMissing, machine.error());
      return {};
    }
    from_msi_user((*machine)->registry());
    return {};
  }
  if (const auto* down = std::get_if<SetupTeardown>(&args.command)) {
    TLOG_INFO(kSetupTarget, "tarnu setup teardown: starting", log::field("scope", display_name(down->scope)));
    if (down->scope == InstallScope::System) {
      TLOG_INFO(kSetupTarget, "teardown: system scope is M2; no-op for now");
      return {};
    }
    teardown_user();
    return {};
  }
  if (const auto* service = std::get_if<SetupService>(&args.command)) {
    return qnl_error::fail("service " + std::string(display_name(service->action)) +
                           ": not implemented until M2 (see release/msi/DESIGN.md \u00a7M2)");
  }
  const auto& autostart = std::get<SetupAutostart>(args.command);
  return qnl_error::fail("autostart " + std::string(display_name(autostart.action)) +
                         ": not implemented until M3 (see release/msi/DESIGN.md \u00a7M3)");
}

}  // namespace cli
