#pragma once
// The host's platform records turned into the posture result's platform-neutral sections.
//
//   auto os = authenticator::os_info_from_host(host_os);   // "Windows windows11 Pro", "Linux (ubuntu 22.4.0)"
//   auto security = authenticator::security_info_from_host(answer.data);
//
// The text and debug forms are the host records' own: the Windows release's text form
// ("windows11"), the edition's debug form ("Pro", `Other("ProN")`), the distribution's text form
// ("ubuntu", or the name it carries), the macOS release's debug form ("Sequoia").

#include <string>

#include "qnl_error/error.hpp"
#include "qnl_posture/answer.hpp"
#include "qnl_posture_evidence/posture_records.hpp"

namespace authenticator {

// Windows, Linux and macOS identities, and a generic identity named exactly "Darwin". Android,
// iOS and any other generic identity fail with "unsupported OS identity: <form>".
qnl_error::Result<qnl_posture_evidence::OsInfo> os_info_from_host(const qnl_posture_evidence::host::OsInfo& host);

// The Windows system-security answer: family windows, the three flags unknown, the record as
// platform details (null when it cannot be written). Any other data fails with "unsupported
// security answer".
qnl_error::Result<qnl_posture_evidence::SecurityInfo> security_info_from_host(const qnl_posture::HostData& data);

// The debug form of an open vocabulary value: its variant name, `Other("text")` for the open one.
template <class T>
std::string vocabulary_debug_name(const T& value);

}  // namespace authenticator
