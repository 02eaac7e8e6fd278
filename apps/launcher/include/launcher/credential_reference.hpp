#pragma once
// A credential named on the command line: a UUID in any of its forms is the credential's id
// (no store is opened); any other text is a short id (the first group of the id's UUID text),
// looked up among the credentials of the profile's "local-proxy.db".
//
//   auto id = co_await launcher::resolve_credential_reference("default", "3f2a9c1e");
//
// Failures: "Failed to open credential store", "Failed to list credentials" (causes beneath),
// "Credential <text> not found", "'<text>' matches multiple credentials".

#include <filesystem>
#include <string>

#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"

namespace qv_ai_storage {
class CredentialDb;
}

namespace launcher {

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_credential_reference(std::string profile,
                                                                                  std::string reference);

// The one credential of an open database whose short id is exactly `reference` (no trimming, no
// case folding, no prefixes; a full UUID never matches). Failures: "Failed to list credentials"
// (cause beneath), "Credential <text> not found", "'<text>' matches multiple credentials".
qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> find_credential_by_short_id(const qv_ai_storage::CredentialDb& db,
                                                                                 std::string reference);

// The same as `resolve_credential_reference` over the database file at `db_path`.
qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_credential_reference_in(std::filesystem::path db_path,
                                                                                     std::string reference);

}  // namespace launcher
