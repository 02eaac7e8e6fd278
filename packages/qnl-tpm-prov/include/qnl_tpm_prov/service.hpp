#pragma once
// The TPM-backed crypto services: the TPM as digest, signature verifier, random, HMAC and
// AES-128-CFB provider behind foundation's interfaces, each service with a TPM context (and so a
// worker thread) of its own, guarded by an asynchronous mutex so that it has at most one request of
// its own in its worker's queue.
//
//   auto record = qnl_tpm_prov::new_tpm_primitive_context();        // opens TARNU_TPM_TCTI
//   if (!record) return ...;                                           // the stack's error
//   auto digests = qnl_tpm_prov::new_tpm_digest_provider(*record);
//   auto d = co_await digests->digest(DigestAlgorithm::Sha256, data); // DigestValue or CryptoError
//
// Each factory takes a record of its own (a second service on one record would queue behind the
// first). A call abandoned at any wait releases the mutex once; the worker still carries out a
// request already sent and drops its reply.

#include <memory>

#include "foundation/crypto_providers.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_tpm/worker.hpp"

namespace qnl_tpm_prov {

// One TPM context behind a mutex with one permit.
struct TpmService {
  explicit TpmService(qnl_tpm::TpmContextHandle h) : tpm(std::move(h)) {}
  qnl_runtime::AsyncMutex mutex;
  qnl_tpm::TpmContextHandle tpm;
};
using TpmServiceRecord = std::shared_ptr<TpmService>;

// Opens a new TPM context (tpm_context_new) and puts it under a new mutex; the context's failure
// passes on unchanged.
qnl_error::Result<TpmServiceRecord> new_tpm_primitive_context();
// The same over a handle the caller opened (another TCTI, or a scripted worker in tests).
TpmServiceRecord tpm_service_record(qnl_tpm::TpmContextHandle handle);

std::shared_ptr<const foundation::DigestProvider> new_tpm_digest_provider(TpmServiceRecord record);
std::shared_ptr<const foundation::VerifierProvider> new_tpm_verifier_provider(TpmServiceRecord record);
std::shared_ptr<const foundation::RandomProvider> new_tpm_random_provider(TpmServiceRecord record);
std::shared_ptr<const foundation::HmacProvider> new_tpm_hmac_provider(TpmServiceRecord record);
std::shared_ptr<const foundation::SymmetricCipherProvider> new_tpm_symmetric_provider(TpmServiceRecord record);

}  // namespace qnl_tpm_prov
