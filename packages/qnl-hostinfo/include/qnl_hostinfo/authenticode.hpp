#pragma once
// The Authenticode check of one file: the machine's trust service judges it (WinVerifyTrust with
// the generic verification action, no revocation checks, no user interface), and the result code
// becomes a `CodeSignature`:
//
//   auto sig = co_await verify_authenticode(machine, "C:\\Tools\\app.exe");
//   // status valid / invalid / not_signed, type authenticode, level best_effort; or status
//   // unknown with the detail "WinVerifyTrust failed: 0x800B0001" (no trust provider)
//
// The verdict is the trust service's; only its result code is mapped here.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <variant>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// A verdict (valid, invalid, not_signed), or the Unknown detail of a code outside the table:
// 0 valid; 0x80096010, 0x800B0109, 0x800B010A invalid; 0x800B0100 not_signed; any other code
// "WinVerifyTrust failed: 0x" and its eight upper-case hexadecimal digits.
using AuthenticodeAnswer = std::variant<pe::SignatureStatus, pe::SignatureStatusDetail>;
AuthenticodeAnswer authenticode_answer(std::int32_t result);

// The blocking check: the path as a NUL-terminated UTF-16 text to the trust service.
AuthenticodeAnswer check_authenticode_file(qnl_platform::WinTrust& trust, const std::filesystem::path& path);

// The record of an answer: a verdict carries type authenticode and level best_effort; a detail
// gives status unknown without either. No signer.
pe::CodeSignature code_signature_of(const std::filesystem::path& path, std::uint64_t verified_at,
                                    AuthenticodeAnswer answer);

// Whole seconds since the Unix epoch, or Platform "System time error: ..." for a clock before it.
std::expected<std::uint64_t, HostCollectorError> seconds_since_epoch(std::chrono::system_clock::time_point now);

// The check on the blocking pool, stamped with the time it started. Fails only with the clock
// error or Platform "Task join error: ..." when the blocking task did not complete.
qnl_runtime::Task<std::expected<pe::CodeSignature, HostCollectorError>> verify_authenticode(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path);

}  // namespace qnl_hostinfo
