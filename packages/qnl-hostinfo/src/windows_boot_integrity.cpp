#include "qnl_hostinfo/windows_boot_integrity.hpp"

#include <optional>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_wbcl/streaming.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_boot_integrity";
constexpr std::string_view kStateKey = "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State";
constexpr std::string_view kStateValue = "UEFISecureBootEnabled";

std::string optional_flag(std::optional<bool> v) { return v ? (*v ? "Some(true)" : "Some(false)") : "None"; }

std::string_view method_name(pe::ValidationMethod m) {
  return m == pe::ValidationMethod::Wbcl ? "Wbcl" : m == pe::ValidationMethod::Registry ? "Registry" : "Unknown";
}
}  // namespace

std::expected<std::pair<bool, bool>, SecureBootLogError> detect_secure_boot_from_wbcl(qnl_platform::Machine& machine) {
  auto dir = qnl_wbcl::measured_boot_logs_dir(machine.system());
  if (!dir) return std::unexpected(SecureBootLogError{"Failed to get WBCL path", dir.error()});
  TLOG_DEBUG(kTarget, "Streaming WBCL to find SecureBoot variable", log::field("path", *dir));
  auto stream = qnl_wbcl::stream_current_boot_wbcl(machine, *dir);
  if (!stream) return std::unexpected(SecureBootLogError{"Failed to stream WBCL", stream.error()});
  std::optional<bool> secure_boot;
  std::optional<bool> setup_mode;
  // Reading stops at the first SecureBoot variable with data; the stream (and its file or
  // in-memory copy) is released with it.
  while (!secure_boot) {
    auto item = (*stream)->next();
    if (!item) break;
    if (!*item) return std::unexpected(SecureBootLogError{"Failed to read WBCL record", item->error().message()});
    const auto* event = std::get_if<qnl_wbcl::WbclEvent>(&**item);
    if (!event) continue;  // the Spec ID header
    const auto* efi = std::get_if<qnl_wbcl::WbclEventData::EfiVariable>(&event->event_data.value);
    if (!efi) continue;
    const auto& var = efi->variable;
    std::string name = var.name_string();
    TLOG_TRACE(kTarget, "Found EFI variable", log::field("guid", var.guid_string()), log::field("name", name),
               log::field("data_len", var.data.size()));
    if (var.variable_guid != qnl_wbcl::kEfiGlobalVariableGuid) continue;
    auto which = qnl_wbcl::EfiGlobalVariables::from_name(var.name);
    if (!which) {
      TLOG_WARN(kTarget, "Failed to parse EFI global variable", log::error(which.error()),
                log::field("guid", var.guid_string()), log::field("name", name));
      continue;
    }
    std::optional<bool> flag = var.data.empty() ? std::nullopt : std::optional<bool>(var.data[0] != 0);
    if (*which == qnl_wbcl::EfiGlobalVariable::SecureBoot) {
      secure_boot = flag;
      TLOG_DEBUG(kTarget, "Found SecureBoot variable", log::field("enabled", optional_flag(secure_boot)));
    } else {
      setup_mode = flag;
      TLOG_DEBUG(kTarget, "Found SetupMode variable", log::field("setup_mode", optional_flag(setup_mode)));
    }
  }
  if (!secure_boot) return std::unexpected(SecureBootLogError{"", "SecureBoot variable not found in WBCL"});
  return std::pair<bool, bool>(*secure_boot, setup_mode.value_or(false));
}

std::expected<pe::SecureBootState, HostCollectorError> read_secure_boot_from_registry(qnl_platform::Registry& registry) {
  TLOG_DEBUG(kTarget, "Reading SecureBoot from registry", log::field("key", kStateKey),
             log::field("value", kStateValue));
  auto value = registry_get_dword(registry, win32::kHkeyLocalMachine, kStateKey, kStateValue);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value)
    return std::unexpected(HostCollectorError::with_text(
        HostCollectorError::Kind::Platform,
        "SecureBoot registry key " + std::string(kStateKey) + "\\" + std::string(kStateValue) + " not found"));
  bool enabled = **value != 0;
  TLOG_DEBUG(kTarget, "SecureBoot status from registry", log::field("enabled", enabled));
  pe::SecureBootState state;
  state.enabled = enabled ? pe::SecureBootEnabled::Enabled : pe::SecureBootEnabled::Disabled;
  state.setup_mode = false;
  state.validation_method = pe::ValidationMethod::Registry;
  return state;
}

pe::SecureBootState detect_secure_boot(qnl_platform::Machine& machine) {
  if (auto found = detect_secure_boot_from_wbcl(machine)) {
    pe::SecureBootState state;
    state.enabled = found->first ? pe::SecureBootEnabled::Enabled : pe::SecureBootEnabled::Disabled;
    state.setup_mode = found->second;
    state.validation_method = pe::ValidationMethod::Wbcl;
    TLOG_INFO(kTarget, "SecureBoot detected via WBCL", log::field("enabled", found->first),
              log::field("setup_mode", found->second), log::field("method", method_name(state.validation_method)));
    return state;
  }
  // The log path's error is dropped: the registry answer (or unknown) is what is reported.
  TLOG_WARN(kTarget, "WBCL SecureBoot detection failed, trying registry");
  if (auto state = read_secure_boot_from_registry(machine.registry())) {
    TLOG_INFO(kTarget, "SecureBoot detected via registry (non-attestable)",
              log::field("enabled", state->enabled == pe::SecureBootEnabled::Enabled),
              log::field("method", method_name(state->validation_method)));
    return *state;
  }
  TLOG_WARN(kTarget, "Both WBCL and registry SecureBoot detection failed");
  pe::SecureBootState unknown;
  unknown.enabled = pe::SecureBootEnabled::Unknown;
  unknown.setup_mode = false;
  unknown.validation_method = pe::ValidationMethod::Unknown;
  return unknown;
}

pe::BootIntegrityEvidence collect_boot_integrity(qnl_platform::Machine& machine) {
  pe::BootIntegrityEvidence e;
  e.secure_boot = detect_secure_boot(machine);
  e.platform = pe::OsPlatform::Windows;
  e.collected_at = qnl_wire::utc_now();
  return e;
}

}  // namespace qnl_hostinfo
