#pragma once
// Security MdmEnrollment on Windows: the five detection tiers run together (the certificate
// store, the Enrollments and Azure AD join registry keys and the PolicyManager key on the blocking
// pool, domain membership through its WMI reader) and merged into one `WindowsMdmInfo`; a failed
// tier is listed in `tier_errors` and the query never fails.
//
//   auto info = co_await detect_windows_mdm_enrollment(machine);

#include <memory>

#include "qnl_platform/machine.hpp"
#include "qnl_posture/source.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_posture {

qnl_runtime::Task<pe::WindowsMdmInfo> detect_windows_mdm_enrollment(std::shared_ptr<qnl_platform::Machine> machine);

// Wires Security MdmEnrollment.
void wire_mdm_enrollment(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_posture
