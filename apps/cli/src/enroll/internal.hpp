#pragma once
// The branches of `enroll` and what they share, for the enroll sources only. The ACME and the
// evidence sources stay apart: the ACME client's headers and the evidence records cannot meet in
// one translation unit.

#include <memory>
#include <optional>
#include <string>

#include <cli_config/config.hpp>
#include <foundation/key_provider.hpp>
#include <qnl_error/error.hpp>
#include <qnl_runtime/runtime.hpp>
#include <qnl_wire/codecs.hpp>

#include "cli/args.hpp"

namespace cli {

inline constexpr std::string_view kEnrollLogTarget = "tarnu::enroll";

qnl_runtime::Task<qnl_error::Result<int>> run_enroll_status(const cli_config::ResolvedConfig& config);
qnl_runtime::Task<qnl_error::Result<int>> run_acme_step(AcmeArgs args, const cli_config::ResolvedConfig& config);
qnl_runtime::Task<qnl_error::Result<int>> run_scep_command(std::optional<ScepCmd> command,
                                                           const cli_config::ResolvedConfig& config);

// The CBOR evidence bundle of the `submit` step: iat (0 before 1970), the nonce, not_enrolled
// with the device, the account key's SubjectPublicKeyInfo, and a snapshot of the SHA-256 PCRs 0-7
// under "tpm" when a TPM answers (each failure there is one log event, never an error).
qnl_runtime::Task<qnl_error::Result<foundation::Bytes>> build_submit_evidence(
    std::shared_ptr<const foundation::KeyProvider2> keys, std::string account_key_id, foundation::Bytes nonce,
    qnl_wire::Uuid device_id);

}  // namespace cli
