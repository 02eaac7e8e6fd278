#pragma once
// The antivirus of a Windows host: Microsoft Defender's status (WMI of root\Microsoft\Windows\Defender
// and the WinDefend service), the antivirus products Windows Security Center lists, and the choice
// of the primary product among them.
//
//   auto av = co_await detect_windows_antivirus(machine);
//   // av.vendor "crowd_strike", av.enabled true, av.defender_details, av.security_center_products
//
// The detection never fails: Defender's failure leaves its details absent, Security Center's an
// empty list (as on Windows Server). Events: "qnl_hostinfo::provider::windows_defender",
// "...::windows_security_center", "...::windows_antivirus".

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// ---------------------------------------------------------------- Defender
// Blocking. The first MSFT_MpComputerStatus row: "Failed to query MSFT_MpComputerStatus
// (third-party AV may be active): ..." or "No Defender status returned from WMI" when there is none.
std::expected<MSFT_MpComputerStatus, HostCollectorError> query_msft_mp_computer_status(qnl_platform::Wmi& wmi);
// Blocking. Whether tamper protection is on: not DisableTamperProtection (null or absent: on).
std::expected<bool, HostCollectorError> query_msft_mp_preference(qnl_platform::Wmi& wmi);
// The status row, the preference and whether WinDefend runs, read side by side. Fails only with
// the status row's failure; a failed preference reads tamper protection off, a failed service
// check leaves `service_running` absent (each with a warning).
qnl_runtime::Task<std::expected<pe::DefenderDetails, HostCollectorError>> collect_defender_details(
    std::shared_ptr<qnl_platform::Machine> machine);

// ---------------------------------------------------------------- Security Center
// The vendor of a product's display name: the first row of the vendor table one of whose
// patterns the lower-cased name contains ("defender", "mc_afee", "crowd_strike", ...), else the
// name unchanged.
std::string vendor_from_display_name(std::string_view display_name);
// WSC_SECURITY_PRODUCT_STATE: 0 on, 1 off, 2 snoozed, 3 expired; other values off (warned).
pe::SecurityProductState decode_product_state(std::uint32_t raw);
// WSC_SECURITY_SIGNATURE_STATUS: 1 up to date; 0 and other values (warned) out of date.
bool decode_signature_status(std::uint32_t raw);

// Blocking. The antivirus products of the list, in its order: "COM initialization failed: ...",
// "Failed to create WSCProductList: ...", "Failed to initialize WSCProductList: ...", "Failed to
// get product count: ..."; a product that cannot be fetched or named is skipped (warned).
std::expected<std::vector<pe::SecurityCenterProduct>, HostCollectorError> query_security_center_products(
    qnl_platform::SecurityCenter& wsc);
// The products, or an empty list with a warning when Security Center cannot be read.
qnl_runtime::Task<std::vector<pe::SecurityCenterProduct>> collect_security_center_products(
    std::shared_ptr<qnl_platform::Machine> machine);

// ---------------------------------------------------------------- the primary product
// With products: among the enabled ones, the only one, or the first that is not "defender" when
// several are (the first when all are); none enabled: the first product, disabled. Without
// products: "defender" with Defender's own antivirus switch, or ("", false) with no details.
std::pair<std::string, bool> select_primary_antivirus(const std::vector<pe::SecurityCenterProduct>& products,
                                                      const std::optional<pe::DefenderDetails>& defender);

// Security Center and Defender read side by side, the primary chosen from them.
qnl_runtime::Task<pe::WindowsAntivirus> detect_windows_antivirus(std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_hostinfo
