#pragma once
// Signing certificate requests with a TPM-held key: the certificate-request generator hands the
// signer the encoded request information, and gets back the signature bytes (DER for ECDSA, the
// bare signature for RSA) or a failure without detail.
//
//   qnl_tpm_prov::TpmCsrSigner signer{blob, parent, record, SigningAlgorithm::EcdsaWithSha256, public_key};
//   auto sig = signer.sign(info_der);    // nullopt: the generator's remote-key failure
//
// One signature is four requests on the record's context, made under its mutex so that nothing of
// another user comes between them: ComputeHash, LoadObject, SignDigest, FlushObject. The key is
// flushed after a failed signature too.

#include <optional>

#include "foundation/public_key.hpp"
#include "qnl_tpm/types.hpp"
#include "qnl_tpm_prov/service.hpp"

namespace qnl_tpm_prov {

struct TpmCsrSigner {
  qnl_tpm::TpmObjectBlob blob;
  qnl_tpm::KeyHandle parent_handle;  // loaded in the record's context
  TpmServiceRecord tpm;
  foundation::SigningAlgorithm algorithm = foundation::SigningAlgorithm::EcdsaWithSha256;
  foundation::PublicKey public_key;  // what the generator puts into the request

  // Runs the signing sequence to completion on the calling thread, which blocks meanwhile (it
  // drives the sequence itself). Must not be called from a thread that is already inside such a
  // blocking run.
  std::optional<foundation::Bytes> sign(foundation::ByteView message) const;
};

// The sequence over `working`, the caller's copy of the key's blob, whose private part is wiped
// when the sequence ends, whatever its outcome. A key made with an authorization value (a PIN)
// signs with it. nullopt on any failure (not passed on).
qnl_runtime::Task<std::optional<foundation::Bytes>> csr_signing_sequence(TpmServiceRecord record,
                                                                        qnl_tpm::TpmObjectBlob& working,
                                                                        qnl_tpm::KeyHandle parent,
                                                                        foundation::SigningAlgorithm algorithm,
                                                                        foundation::ByteView message,
                                                                        std::optional<foundation::SecretBytes> auth_value = std::nullopt);

}  // namespace qnl_tpm_prov
