#pragma once
// TPM failures. A failure of the TPM software stack is a `TssError` (its return code) whose text
// names the layer, the response code's TCG name, the code in hexadecimal, the handle, session or
// parameter it concerns and its meaning:
//   "tpm: TPM_RC_RETRY (0x00000922): The TPM was not able to start the command"
//   "tpm: TPM_RC_KEY_SIZE (0x000001c7), parameter 1: Key size is not supported"
//   "tcti: TSS2_BASE_RC_IO_ERROR (0x000a000a): IO failure"
// The classifiers below sort failures by these texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"

namespace qnl_tpm {

struct TssError {
  std::uint32_t rc = 0;
  friend bool operator==(TssError, TssError) = default;
};
std::string to_string(const TssError& e);

// A general error value carrying the TssError.
qnl_error::Error tss_error(std::uint32_t rc);

// The return code of the TssError in `e`'s chain, if any.
std::optional<std::uint32_t> tss_rc(const qnl_error::Error& e);

// CertifyExternalPublicSpki's answer once its input is valid. TPM2_Certify authorizes the object
// in the ADMIN role, and a TPM offers neither the authorization value nor a policy for an object
// loaded from its public part alone (it answers TPM_RC_AUTH_UNAVAILABLE, with or without
// adminWithPolicy), so the certification of an outside key can never succeed; it is refused
// without a TPM command.
struct ExternalCertifyUnavailable {
  friend bool operator==(ExternalCertifyUnavailable, ExternalCertifyUnavailable) = default;
};
std::string to_string(const ExternalCertifyUnavailable& e);

// The TCG name of a response code ("TPM_RC_RETRY", "TSS2_BASE_RC_IO_ERROR"), when known.
std::optional<std::string_view> tss_rc_name(std::uint32_t rc);

// How a failure may be handled by a caller that can fall back or retry.
enum class TpmErrorClass : std::uint8_t {
  Unsupported = 0,  // the TPM does not support the size, parameter or algorithm
  Transient = 1,    // the TPM asked to retry or is rate-limiting its NV memory
  Other = 2,
};
std::string_view debug_name(TpmErrorClass c);

// For hashing, signature verification and signing: Unsupported on "Parameter provided is of the
// wrong size", or "parameter" with "wrong size" or "not supported"; Transient on "TPM_RC_RETRY" or
// "TPM_RC_NV_RATE"; Other otherwise. Only the outermost message is read.
TpmErrorClass classify_tpm_error(const qnl_error::Error& e);
TpmErrorClass classify_tpm_error(std::string_view message);
// For HMAC and symmetric ciphers: Unsupported on "Key size is not supported", "unsupported key
// size", or "parameter" with "not supported"; then as above.
TpmErrorClass classify_tpm_cipher_error(const qnl_error::Error& e);
TpmErrorClass classify_tpm_cipher_error(std::string_view message);

// True when the TPM ran out of session memory ("0x00000903" or "session contexts").
bool is_session_memory_error(const qnl_error::Error& e);

// The stack's refusal of a buffer larger than its TPM2B can hold.
inline constexpr std::string_view kWrongSizeText = "Parameter provided is of the wrong size";

}  // namespace qnl_tpm
