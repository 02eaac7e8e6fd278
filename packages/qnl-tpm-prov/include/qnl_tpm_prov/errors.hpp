#pragma once
// The error the TPM HMAC service carries inside its Internal errors.

#include <cstdint>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"

namespace qnl_tpm_prov {

// How a TPM failure of a keyed command is sorted (classify_tpm_cipher_error).
enum class TpmErrorKind : std::uint8_t { UnsupportedConfig = 0, ResourceBusy = 1, Other = 2 };
std::string_view to_string(TpmErrorKind k);
TpmErrorKind classify_tpm_key_error(const qnl_error::Error& e);

struct TpmHmacError {
  TpmErrorKind kind = TpmErrorKind::Other;
  qnl_error::Error source{std::string()};
};
// "TPM HMAC error (Other): <source's message>".
std::string to_string(const TpmHmacError& e);

}  // namespace qnl_tpm_prov
