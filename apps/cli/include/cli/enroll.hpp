#pragma once
// The `enroll` command and `device-id`:
//
//   tarnu enroll [--json]                        the interactive enrollment; prints the credential id
//   tarnu enroll status                          device identity, device credentials, user credentials
//   tarnu enroll acme account|order|submit|poll|finalize ...   the ACME enrollment one step per run
//   tarnu enroll scep [detect | run --ca-url URL ...]          SCEP detection and enrollment
//   tarnu device-id                              the persistent device identity (to standard error)
//
// The ACME steps keep their progress in the pending device credential's enrollment metadata
// ("acme_*" keys) and name it with the `--id` the `account` step printed. Errors come back as
// values; the dispatcher prints them after "error:".

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cli_config/config.hpp>
#include <foundation/crypto_providers.hpp>
#include <foundation/key_provider.hpp>
#include <qnl_error/error.hpp>
#include <qnl_runtime/runtime.hpp>
#include <qnl_wire/codecs.hpp>
#include <qv_ai_domain/credstore_records.hpp>
#include <qv_ai_storage/credential_row.hpp>

#include "cli/args.hpp"

namespace cli {

// The branch the command names: the default run, status, an ACME step or the SCEP commands.
qnl_runtime::Task<qnl_error::Result<int>> run_enroll_command(EnrollArgs args, const cli_config::ResolvedConfig& config,
                                                             bool headless);

// Shared by the branches, each call building afresh: "key provider init failed" and "digest
// provider init failed" over the wiring's error; the device identity, or none when it cannot be
// opened or resolved (nothing is said about it).
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> init_enroll_key_provider();
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::DigestProvider>>> init_enroll_digest_provider();
qnl_runtime::Task<std::optional<qnl_wire::Uuid>> load_device_identity();

// ---- the status report's sections (each ends its lines with "\n")

// The first 8 characters in cyan (the whole text when shorter, or when 8 bytes would cut a
// character), two blanks, and the whole text dimmed in parentheses.
std::string format_short_full_id(std::string_view id, bool color);
std::string render_device_identity(const std::optional<qnl_wire::Uuid>& device_id, bool color);
// Active ACME credentials first, then pending ones; `now` decides the certificate expiry colour.
std::string render_device_credentials(const std::vector<qv_ai_domain::credstore::Credential>& credentials,
                                      std::chrono::system_clock::time_point now, bool color);
std::string render_user_credentials(const std::vector<qv_ai_storage::CredentialRow>& rows, bool color);
// "synced (2025-03-01 12:00 UTC)": an RFC 3339 value shown in UTC to the minute, another text
// unchanged inside the parentheses.
std::string server_sync_text(std::string_view synced_at);

// ---- the ACME steps' metadata

// "enrollment_metadata missing '<key>' — was the previous step run?"
qnl_error::Result<std::string> require_metadata_value(const qv_ai_domain::credstore::TextMap& metadata,
                                                      std::string_view key);
// The SAN names of the certificate request from "acme_san_dns_names": split at ',', empty pieces
// dropped, the others trimmed; a piece that is empty once trimmed is dropped too, since no CA
// issues a certificate for an empty name.
std::vector<std::string> san_dns_names(std::string_view joined);
// "CN=<first name>", or "CN=device" without one.
std::string csr_subject(const std::vector<std::string>& dns_names);
// The challenge nonce's hexadecimal text (either case) as bytes; "decode challenge nonce" over the
// decoder's error.
qnl_error::Result<foundation::Bytes> decode_challenge_nonce(std::string_view hex);

// ---- device-id

// Prints the device identity block and the profile's enrolled credential to standard error;
// returns 0, or 1 after printing the error of the device identity store.
qnl_runtime::Task<int> show_device_identity();

}  // namespace cli
