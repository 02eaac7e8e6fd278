#pragma once
// The external account binding options of an account registration: a key id and an HMAC key in
// unpadded base64url, both or neither.

#include <expected>
#include <optional>
#include <string>

#include "brevane/account.hpp"
#include "qnl_acme/error.hpp"

namespace qnl_acme {

// Neither text: no binding. One alone: InvalidEabToken "--eab-kid and --eab-hmac-key must both
// be provided together". A key that is not strict unpadded base64url: InvalidEabToken "invalid
// EAB HMAC key base64url: " and the decoder's description. Empty texts count as given (an empty
// key id and an empty key are accepted).
std::expected<std::optional<brevane::EabKey>, AcmeEnrollmentError> eab_from_options(
    const std::optional<std::string>& key_id, const std::optional<std::string>& hmac_key);

}  // namespace qnl_acme
