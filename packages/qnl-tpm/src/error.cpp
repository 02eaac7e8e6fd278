#include "qnl_tpm/error.hpp"

#include <tss2/tss2_common.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tpm2_types.h>

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <mutex>
#include <utility>

namespace qnl_tpm {

namespace {

// Format-zero codes (TPM_RC_VER1 + n and TPM_RC_WARN + n).
constexpr auto kTpmNames = std::to_array<std::pair<std::uint32_t, std::string_view>>({
    {0x000, "TPM_RC_SUCCESS"},
    {0x01E, "TPM_RC_BAD_TAG"},
    {0x100, "TPM_RC_INITIALIZE"},
    {0x101, "TPM_RC_FAILURE"},
    {0x103, "TPM_RC_SEQUENCE"},
    {0x10B, "TPM_RC_PRIVATE"},
    {0x119, "TPM_RC_HMAC"},
    {0x120, "TPM_RC_DISABLED"},
    {0x121, "TPM_RC_EXCLUSIVE"},
    {0x124, "TPM_RC_AUTH_TYPE"},
    {0x125, "TPM_RC_AUTH_MISSING"},
    {0x126, "TPM_RC_POLICY"},
    {0x127, "TPM_RC_PCR"},
    {0x128, "TPM_RC_PCR_CHANGED"},
    {0x12D, "TPM_RC_UPGRADE"},
    {0x12E, "TPM_RC_TOO_MANY_CONTEXTS"},
    {0x12F, "TPM_RC_AUTH_UNAVAILABLE"},
    {0x130, "TPM_RC_REBOOT"},
    {0x131, "TPM_RC_UNBALANCED"},
    {0x142, "TPM_RC_COMMAND_SIZE"},
    {0x143, "TPM_RC_COMMAND_CODE"},
    {0x144, "TPM_RC_AUTHSIZE"},
    {0x145, "TPM_RC_AUTH_CONTEXT"},
    {0x146, "TPM_RC_NV_RANGE"},
    {0x147, "TPM_RC_NV_SIZE"},
    {0x148, "TPM_RC_NV_LOCKED"},
    {0x149, "TPM_RC_NV_AUTHORIZATION"},
    {0x14A, "TPM_RC_NV_UNINITIALIZED"},
    {0x14B, "TPM_RC_NV_SPACE"},
    {0x14C, "TPM_RC_NV_DEFINED"},
    {0x150, "TPM_RC_BAD_CONTEXT"},
    {0x151, "TPM_RC_CPHASH"},
    {0x152, "TPM_RC_PARENT"},
    {0x153, "TPM_RC_NEEDS_TEST"},
    {0x154, "TPM_RC_NO_RESULT"},
    {0x155, "TPM_RC_SENSITIVE"},
    {0x17F, "TPM_RC_MAX_FM0"},
    {0x901, "TPM_RC_CONTEXT_GAP"},
    {0x902, "TPM_RC_OBJECT_MEMORY"},
    {0x903, "TPM_RC_SESSION_MEMORY"},
    {0x904, "TPM_RC_MEMORY"},
    {0x905, "TPM_RC_SESSION_HANDLES"},
    {0x906, "TPM_RC_OBJECT_HANDLES"},
    {0x907, "TPM_RC_LOCALITY"},
    {0x908, "TPM_RC_YIELDED"},
    {0x909, "TPM_RC_CANCELED"},
    {0x90A, "TPM_RC_TESTING"},
    {0x910, "TPM_RC_REFERENCE_H0"},
    {0x911, "TPM_RC_REFERENCE_H1"},
    {0x912, "TPM_RC_REFERENCE_H2"},
    {0x913, "TPM_RC_REFERENCE_H3"},
    {0x914, "TPM_RC_REFERENCE_H4"},
    {0x915, "TPM_RC_REFERENCE_H5"},
    {0x916, "TPM_RC_REFERENCE_H6"},
    {0x918, "TPM_RC_REFERENCE_S0"},
    {0x919, "TPM_RC_REFERENCE_S1"},
    {0x91A, "TPM_RC_REFERENCE_S2"},
    {0x91B, "TPM_RC_REFERENCE_S3"},
    {0x91C, "TPM_RC_REFERENCE_S4"},
    {0x91D, "TPM_RC_REFERENCE_S5"},
    {0x91E, "TPM_RC_REFERENCE_S6"},
    {0x920, "TPM_RC_NV_RATE"},
    {0x921, "TPM_RC_LOCKOUT"},
    {0x922, "TPM_RC_RETRY"},
    {0x923, "TPM_RC_NV_UNAVAILABLE"},
    {0x97F, "TPM_RC_NOT_USED"},
});

// Format-one codes (TPM_RC_FMT1 + n), by n.
constexpr std::array<std::string_view, 0x40> kFmt1Names = {
    "",                   "TPM_RC_ASYMMETRIC", "TPM_RC_ATTRIBUTES",  "TPM_RC_HASH",
    "TPM_RC_VALUE",       "TPM_RC_HIERARCHY",  "",                   "TPM_RC_KEY_SIZE",
    "TPM_RC_MGF",         "TPM_RC_MODE",       "TPM_RC_TYPE",        "TPM_RC_HANDLE",
    "TPM_RC_KDF",         "TPM_RC_RANGE",      "TPM_RC_AUTH_FAIL",   "TPM_RC_NONCE",
    "TPM_RC_PP",          "",                  "TPM_RC_SCHEME",      "",
    "",                   "TPM_RC_SIZE",       "TPM_RC_SYMMETRIC",   "TPM_RC_TAG",
    "TPM_RC_SELECTOR",    "",                  "TPM_RC_INSUFFICIENT", "TPM_RC_SIGNATURE",
    "TPM_RC_KEY",         "TPM_RC_POLICY_FAIL", "",                  "TPM_RC_INTEGRITY",
    "TPM_RC_TICKET",      "TPM_RC_RESERVED_BITS", "TPM_RC_BAD_AUTH", "TPM_RC_EXPIRED",
    "TPM_RC_POLICY_CC",   "TPM_RC_BINDING",    "TPM_RC_CURVE",       "TPM_RC_ECC_POINT",
    "",                   "",                  "",                   "",
    "",                   "",                  "",                   "",
    "",                   "",                  "",                   "",
    "",                   "",                  "",                   "",
    "",                   "",                  "",                   "",
    "",                   "",                  "",                   ""};

constexpr std::array<std::string_view, 55> kBaseNames = {
    "TSS2_RC_SUCCESS",
    "TSS2_BASE_RC_GENERAL_FAILURE",
    "TSS2_BASE_RC_NOT_IMPLEMENTED",
    "TSS2_BASE_RC_BAD_CONTEXT",
    "TSS2_BASE_RC_ABI_MISMATCH",
    "TSS2_BASE_RC_BAD_REFERENCE",
    "TSS2_BASE_RC_INSUFFICIENT_BUFFER",
    "TSS2_BASE_RC_BAD_SEQUENCE",
    "TSS2_BASE_RC_NO_CONNECTION",
    "TSS2_BASE_RC_TRY_AGAIN",
    "TSS2_BASE_RC_IO_ERROR",
    "TSS2_BASE_RC_BAD_VALUE",
    "TSS2_BASE_RC_NOT_PERMITTED",
    "TSS2_BASE_RC_INVALID_SESSIONS",
    "TSS2_BASE_RC_NO_DECRYPT_PARAM",
    "TSS2_BASE_RC_NO_ENCRYPT_PARAM",
    "TSS2_BASE_RC_BAD_SIZE",
    "TSS2_BASE_RC_MALFORMED_RESPONSE",
    "TSS2_BASE_RC_INSUFFICIENT_CONTEXT",
    "TSS2_BASE_RC_INSUFFICIENT_RESPONSE",
    "TSS2_BASE_RC_INCOMPATIBLE_TCTI",
    "TSS2_BASE_RC_NOT_SUPPORTED",
    "TSS2_BASE_RC_BAD_TCTI_STRUCTURE",
    "TSS2_BASE_RC_MEMORY",
    "TSS2_BASE_RC_BAD_TR",
    "TSS2_BASE_RC_MULTIPLE_DECRYPT_SESSIONS",
    "TSS2_BASE_RC_MULTIPLE_ENCRYPT_SESSIONS",
    "TSS2_BASE_RC_RSP_AUTH_FAILED",
    "TSS2_BASE_RC_NO_CONFIG",
    "TSS2_BASE_RC_BAD_PATH",
    "TSS2_BASE_RC_NOT_DELETABLE",
    "TSS2_BASE_RC_PATH_ALREADY_EXISTS",
    "TSS2_BASE_RC_KEY_NOT_FOUND",
    "TSS2_BASE_RC_SIGNATURE_VERIFICATION_FAILED",
    "TSS2_BASE_RC_HASH_MISMATCH",
    "TSS2_BASE_RC_KEY_NOT_DUPLICABLE",
    "TSS2_BASE_RC_PATH_NOT_FOUND",
    "TSS2_BASE_RC_NO_CERT",
    "TSS2_BASE_RC_NO_PCR",
    "TSS2_BASE_RC_PCR_NOT_RESETTABLE",
    "TSS2_BASE_RC_BAD_TEMPLATE",
    "TSS2_BASE_RC_AUTHORIZATION_FAILED",
    "TSS2_BASE_RC_AUTHORIZATION_UNKNOWN",
    "TSS2_BASE_RC_NV_NOT_READABLE",
    "TSS2_BASE_RC_NV_TOO_SMALL",
    "TSS2_BASE_RC_NV_NOT_WRITEABLE",
    "TSS2_BASE_RC_POLICY_UNKNOWN",
    "TSS2_BASE_RC_NV_WRONG_TYPE",
    "TSS2_BASE_RC_NAME_ALREADY_EXISTS",
    "TSS2_BASE_RC_NO_TPM",
    "TSS2_BASE_RC_BAD_KEY",
    "TSS2_BASE_RC_NO_HANDLE",
    "TSS2_BASE_RC_NOT_PROVISIONED",
    "TSS2_BASE_RC_ALREADY_PROVISIONED",
    "TSS2_BASE_RC_CALLBACK_NULL",
};

bool is_tpm_layer(std::uint32_t layer) {
  // The TPM itself, and the resource manager passing a TPM code through.
  return layer == 0 || layer == (TSS2_RESMGR_TPM_RC_LAYER >> TSS2_RC_LAYER_SHIFT);
}

std::optional<std::string_view> tpm_code_name(std::uint32_t code) {
  if (code & TPM2_RC_FMT1) {
    auto n = kFmt1Names.at(code & 0x3F);
    if (n.empty()) return std::nullopt;
    return n;
  }
  for (const auto& [k, v] : kTpmNames) {
    if (k == (code & 0xFFF) && !v.empty()) return v;
  }
  return std::nullopt;
}

// What the code concerns: ", parameter 1", ", handle 2", ", session 1" (format-one codes only).
std::string tpm_code_subject(std::uint32_t code) {
  if ((code & TPM2_RC_FMT1) == 0) return {};
  const std::uint32_t n = (code >> 8) & 0xF;
  if (code & TPM2_RC_P) return fmt::format(", parameter {}", n);
  if (n == 0) return {};
  if (n & 0x8) return fmt::format(", session {}", n & 0x7);
  return fmt::format(", handle {}", n);
}

// The stack's own description of the code, split into layer and message. Tss2_RC_Decode writes
// into a shared buffer, so calls are serialised.
std::pair<std::string, std::string> decode(std::uint32_t rc) {
  static std::mutex m;
  std::string full;
  {
    std::lock_guard lock(m);
    const char* s = Tss2_RC_Decode(rc);
    full = s != nullptr ? s : "";
  }
  auto colon = full.find(':');
  std::string layer = colon == std::string::npos ? std::string("tss") : full.substr(0, colon);
  auto last = full.rfind(':');
  std::string message = last == std::string::npos ? full : full.substr(last + 1);
  auto first = message.find_first_not_of(' ');
  message = first == std::string::npos ? std::string() : message.substr(first);
  if (!message.empty()) message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
  return {layer, message};
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

}  // namespace

std::optional<std::string_view> tss_rc_name(std::uint32_t rc) {
  const std::uint32_t layer = rc >> TSS2_RC_LAYER_SHIFT;
  const std::uint32_t code = rc & 0xFFFF;
  if (is_tpm_layer(layer)) return tpm_code_name(code);
  if (code < kBaseNames.size()) return kBaseNames[code];
  return std::nullopt;
}

std::string to_string(const TssError& e) {
  auto [layer, message] = decode(e.rc);
  const std::uint32_t code = e.rc & 0xFFFF;
  std::string subject = is_tpm_layer(e.rc >> TSS2_RC_LAYER_SHIFT) ? tpm_code_subject(code) : std::string();
  auto rc_name = tss_rc_name(e.rc);
  if (!rc_name) {
    if (message.empty() || message.rfind("0x", 0) == 0) message = "Unknown response code";
    return fmt::format("{}: response code 0x{:08x}{}: {}", layer, e.rc, subject, message);
  }
  return fmt::format("{}: {} (0x{:08x}){}: {}", layer, *rc_name, e.rc, subject, message);
}

std::string to_string(const ExternalCertifyUnavailable&) {
  return "Certify of an external public key is not possible: the TPM holds no authorization for an object "
         "loaded from its public part alone (TPM_RC_AUTH_UNAVAILABLE)";
}

qnl_error::Error tss_error(std::uint32_t rc) { return qnl_error::Error::from(TssError{rc}); }

std::optional<std::uint32_t> tss_rc(const qnl_error::Error& e) {
  if (const auto* t = e.find<TssError>()) return t->rc;
  return std::nullopt;
}

std::string_view debug_name(TpmErrorClass c) {
  switch (c) {
    case TpmErrorClass::Unsupported: return "Unsupported";
    case TpmErrorClass::Transient: return "Transient";
    case TpmErrorClass::Other: return "Other";
  }
  return "Other";
}

namespace {
TpmErrorClass transient_or_other(std::string_view m) {
  if (contains(m, "TPM_RC_RETRY") || contains(m, "TPM_RC_NV_RATE")) return TpmErrorClass::Transient;
  return TpmErrorClass::Other;
}
}  // namespace

TpmErrorClass classify_tpm_error(std::string_view m) {
  if (contains(m, kWrongSizeText) || (contains(m, "parameter") && contains(m, "wrong size")) ||
      (contains(m, "parameter") && contains(m, "not supported"))) {
    return TpmErrorClass::Unsupported;
  }
  return transient_or_other(m);
}

TpmErrorClass classify_tpm_error(const qnl_error::Error& e) { return classify_tpm_error(e.message()); }

TpmErrorClass classify_tpm_cipher_error(std::string_view m) {
  if (contains(m, "Key size is not supported") || contains(m, "unsupported key size") ||
      (contains(m, "parameter") && contains(m, "not supported"))) {
    return TpmErrorClass::Unsupported;
  }
  return transient_or_other(m);
}

TpmErrorClass classify_tpm_cipher_error(const qnl_error::Error& e) { return classify_tpm_cipher_error(e.message()); }

bool is_session_memory_error(const qnl_error::Error& e) {
  const std::string& m = e.message();
  return contains(m, "0x00000903") || contains(m, "session contexts");
}

}  // namespace qnl_tpm
