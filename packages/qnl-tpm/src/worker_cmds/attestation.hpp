#pragma once
// The worker routines behind sealing, PCR reads, attestation keys and credentials, quotes,
// certification and NV reads. Each runs on the worker thread with the worker's state, starts and
// flushes its own sessions, and leaves nothing loaded but what it returns (CreateAk's key).

#include <cstdint>
#include <optional>
#include <span>

#include "qnl_tpm/command.hpp"
#include "qnl_tpm/response.hpp"
#include "worker_state.hpp"

namespace qnl_tpm::handlers {

// Sealed data objects.
TpmReply seal_data_object(TpmWorkerState& state, KeyHandle parent, const SecretBytes& data, DigestAlgorithm name_alg);
TpmReply seal_data_object_with_pcr_policy(TpmWorkerState& state, KeyHandle parent, const SecretBytes& data,
                                          const TpmPcrSelection& selection, DigestAlgorithm name_alg);
TpmReply unseal_data_object(TpmWorkerState& state, KeyHandle parent, TpmObjectBlob& blob);
TpmReply unseal_data_object_with_pcr(TpmWorkerState& state, KeyHandle parent, TpmObjectBlob& blob,
                                     const TpmPcrSelection& selection);

// PCR values of a selection, with the TPM's update counter.
TpmReply read_pcrs(TpmWorkerState& state, const TpmPcrSelection& selection);

// Attestation keys and credentials.
TpmReply create_ak(TpmWorkerState& state, const cmd::CreateAk& request);
TpmReply make_credential_tpm(TpmWorkerState& state, KeyHandle key, const SecretBytes& credential,
                             const TpmName& object_name);
TpmReply activate_credential(TpmWorkerState& state, KeyHandle activate_handle, KeyHandle key_handle,
                             const SecretBytes& credential_blob, const SecretBytes& secret);
// The AK template of a CreateAk request (policy digest aside); "Invalid RSA key bits",
// "Unsupported digest algorithm: <name>".
qnl_error::Result<TPMT_PUBLIC> ak_template(const cmd::CreateAk& request);

// Quote and certification.
TpmReply quote(TpmWorkerState& state, KeyHandle ak, const TpmPcrSelection& selection, Bytes& qualifying_data);
TpmReply certify(TpmWorkerState& state, KeyHandle ak, KeyHandle object, Bytes& qualifying_data,
                 const std::optional<SignAuth>& policy);
TpmReply certify_external_public_spki(TpmWorkerState& state, KeyHandle ak, std::span<const std::uint8_t> spki,
                                      const Bytes& qualifying_data, TpmHashAlgorithm name_alg);

// NV reads.
TpmReply nv_read(TpmWorkerState& state, std::uint32_t nv_index, const NvReadAuth& auth,
                 std::optional<std::uint64_t> size);

}  // namespace qnl_tpm::handlers
