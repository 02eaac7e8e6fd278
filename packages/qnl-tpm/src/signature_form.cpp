#include "qnl_tpm/signature_form.hpp"

#include <algorithm>

#include <tss2/tss2_mu.h>

#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm/spki.hpp"

namespace qnl_tpm {

TPMT_SIG_SCHEME signing_scheme(SignatureAlgorithm algorithm) {
  TPMT_SIG_SCHEME s{};
  auto set = [&](TPMI_ALG_SIG_SCHEME scheme, TPMI_ALG_HASH hash) {
    s.scheme = scheme;
    s.details.any.hashAlg = hash;
  };
  switch (algorithm) {
    case SignatureAlgorithm::RsaWithSha256:
      set(TPM2_ALG_RSASSA, TPM2_ALG_SHA256);
      break;
    case SignatureAlgorithm::RsaWithSha384:
      set(TPM2_ALG_RSASSA, TPM2_ALG_SHA384);
      break;
    case SignatureAlgorithm::RsaWithSha512:
      set(TPM2_ALG_RSASSA, TPM2_ALG_SHA512);
      break;
    case SignatureAlgorithm::EcdsaWithSha256:
      set(TPM2_ALG_ECDSA, TPM2_ALG_SHA256);
      break;
    case SignatureAlgorithm::EcdsaWithSha384:
      set(TPM2_ALG_ECDSA, TPM2_ALG_SHA384);
      break;
    default:
      s.scheme = TPM2_ALG_NULL;
      break;
  }
  return s;
}

qnl_error::Result<Bytes> signature_bytes(const TPMT_SIGNATURE& sig) {
  switch (sig.sigAlg) {
    case TPM2_ALG_RSASSA:
    case TPM2_ALG_RSAPSS: {
      const auto& b = sig.signature.rsassa.sig;
      return Bytes(b.buffer, b.buffer + std::min<std::size_t>(b.size, sizeof(b.buffer)));
    }
    case TPM2_ALG_ECDSA: {
      const auto& r = sig.signature.ecdsa.signatureR;
      const auto& s = sig.signature.ecdsa.signatureS;
      return ecdsa_signature_to_der({r.buffer, std::min<std::size_t>(r.size, sizeof(r.buffer))},
                                    {s.buffer, std::min<std::size_t>(s.size, sizeof(s.buffer))});
    }
    default:
      return std::unexpected(qnl_error::Error("Unsupported TPM signature type: " + diagnostic(TpmSignature(sig))));
  }
}

qnl_error::Result<Bytes> marshal_tpm_signature(const TPMT_SIGNATURE& signature) {
  Bytes out(sizeof(TPMT_SIGNATURE));
  std::size_t offset = 0;
  if (auto rc = Tss2_MU_TPMT_SIGNATURE_Marshal(&signature, out.data(), out.size(), &offset); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(tss_error(rc));
  }
  out.resize(offset);
  return out;
}

}  // namespace qnl_tpm
