#include "qnl_tpm_prov/errors.hpp"

#include "qnl_tpm/error.hpp"

namespace qnl_tpm_prov {

std::string_view to_string(TpmErrorKind k) {
  switch (k) {
    case TpmErrorKind::UnsupportedConfig: return "UnsupportedConfig";
    case TpmErrorKind::ResourceBusy: return "ResourceBusy";
    case TpmErrorKind::Other: break;
  }
  return "Other";
}

TpmErrorKind classify_tpm_key_error(const qnl_error::Error& e) {
  switch (qnl_tpm::classify_tpm_cipher_error(e)) {
    case qnl_tpm::TpmErrorClass::Unsupported: return TpmErrorKind::UnsupportedConfig;
    case qnl_tpm::TpmErrorClass::Transient: return TpmErrorKind::ResourceBusy;
    case qnl_tpm::TpmErrorClass::Other: break;
  }
  return TpmErrorKind::Other;
}

std::string to_string(const TpmHmacError& e) {
  return "TPM HMAC error (" + std::string(to_string(e.kind)) + "): " + e.source.message();
}

}  // namespace qnl_tpm_prov
