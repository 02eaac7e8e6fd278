#pragma once
// The key id of a credential's active key for one usage: the first key reference, in stored
// order, that is active and of that usage (a custom usage matches the same text exactly).
//
//   auto id = qv_ai_c2::active_key_id(credential, KeyUsage::unit(KeyUsage::Authentication));
//   // error: "credential <identity> missing active Authentication key"

#include <expected>
#include <string>

#include "qnl_error/error.hpp"
#include "qv_ai_domain/credstore_records.hpp"

namespace qv_ai_c2 {

std::expected<std::string, qnl_error::Error> active_key_id(const qv_ai_domain::credstore::Credential& credential,
                                                           const qv_ai_domain::credstore::KeyUsage& usage);

}  // namespace qv_ai_c2
