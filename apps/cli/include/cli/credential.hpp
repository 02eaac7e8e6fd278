#pragma once
// Credentials named on the command line and shown on the console, and the `credential` command.
//
// A credential is named by its short id, the first group of its UUID text ("0a1b2c3d"), which
// listings show; commands that take a credential id also accept a full UUID:
//
//   auto id = co_await cli::resolve_credential_id(config.profile, "0a1b2c3d");   // Result<Uuid>
//   if (!id) co_return cli::print_command_error(id.error());                   // "error: Credential 0a1b2c3d not found"
//
// `credential list` prints every stored credential as a table (one row of `credential_table_row`
// per credential); `credential default` and `credential delete` work on the cloud proxy of the
// active configuration.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cli_config/config.hpp>
#include <qnl_error/error.hpp>
#include <qnl_runtime/runtime.hpp>
#include <qnl_wire/codecs.hpp>
#include <qnl_wire/value.hpp>
#include <qv_ai_storage/credential_row.hpp>

#include "cli/args.hpp"

namespace qv_ai_storage {
class CredentialDb;
}

namespace cli {

using qv_ai_storage::CredentialRow;

// The first group of the UUID's lower-case hyphenated text (eight hexadecimal digits).
std::string short_credential_id(const qnl_wire::Uuid& id);
// The same for a device id; "-" without one.
std::string short_device_id(const std::optional<qnl_wire::Uuid>& id);
// The key provider of a key identifier, from its text before the first ':': "tpm" gives "TPM",
// "ase" "ASE", "aws-lc" "Software", anything else itself (the empty text included); no ':' "-".
std::string key_type_label(std::string_view private_key_id);

// The rows whose short id is exactly `input` (no trimming, no case folding, no prefixes), in order.
std::vector<CredentialRow> credentials_with_short_id(const std::vector<CredentialRow>& rows, std::string_view input);

// The one stored credential whose short id is `input`. Errors: "Failed to list credentials"
// (with the store's error), "Credential <input> not found", "'<input>' matches multiple
// credentials".
qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> find_credential_by_short_id(const qv_ai_storage::CredentialDb& db,
                                                                                 std::string input);

// A full UUID in any standard form is taken as it is (nothing is opened or looked up); anything
// else is a short id looked up in the profile's credential database. The extra error is "Failed
// to open credential store" (with the store's error).
qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_credential_id(std::string profile, std::string input);

// The table of `credential list`: its header and the nine cells of one credential. The ENV cell
// is the environment that `environments` names for the credential's cloud proxy URL, compared as
// exact text, else "-".
const std::vector<std::string>& credential_table_header();
std::vector<std::string> credential_table_row(const CredentialRow& row,
                                              const std::map<std::string, std::string>& environments);
std::vector<std::vector<std::string>> credential_table_rows(const std::vector<CredentialRow>& rows,
                                                           const std::map<std::string, std::string>& environments);

// One JSON object per row appended to `out`, with the members id, user_id, tenant_id,
// tenant_name, email, display_name, environment, cloud_proxy_url, enrolled_at, status,
// is_default and device_id in that order (absent optional texts and ids are null).
void credentials_to_output_maps(const std::vector<CredentialRow>& rows, std::vector<qnl_wire::JsonValue>& out);

// "error:", a blank and the error's outermost message alone, on standard error; returns 1.
int print_command_error(const qnl_error::Error& error);

// The `credential` command on the profile's database; the exit status (failures reported).
qnl_runtime::Task<int> run_credential_command(CredentialArgs args, const cli_config::ResolvedConfig& config);

}  // namespace cli
