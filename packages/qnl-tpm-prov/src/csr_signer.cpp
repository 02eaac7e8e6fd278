#include "qnl_tpm_prov/csr_signer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "qnl_tpm/crypto_client.hpp"

namespace qnl_tpm_prov {

namespace {

// Wipes the working copy's private part (the bytes in use, then the whole capacity) on release.
struct WipeOnExit {
  qnl_tpm::TpmObjectBlob& blob;
  ~WipeOnExit() { foundation::secure_wipe(blob.out_private.data(), blob.out_private.capacity()); }
};

}  // namespace

qnl_runtime::Task<std::optional<foundation::Bytes>> csr_signing_sequence(TpmServiceRecord record,
                                                                        qnl_tpm::TpmObjectBlob& working,
                                                                        qnl_tpm::KeyHandle parent,
                                                                        foundation::SigningAlgorithm algorithm,
                                                                        foundation::ByteView message,
                                                                        std::optional<foundation::SecretBytes> auth_value) {
  WipeOnExit wipe{working};
  auto guard = co_await record->mutex.lock();
  if (!guard) co_return std::nullopt;
  const qnl_tpm::TpmContextHandle& handle = record->tpm;
  auto digest = co_await qnl_tpm::digest_for_signature(handle, algorithm, message);
  if (!digest) co_return std::nullopt;
  auto key = co_await qnl_tpm::load_object(handle, working, parent);
  if (!key) co_return std::nullopt;
  std::optional<qnl_tpm::SignAuth> auth;
  if (auth_value) auth = qnl_tpm::SignAuth{qnl_tpm::SignAuth::AuthValue{std::move(*auth_value)}};
  auto signature = co_await qnl_tpm::sign_digest(handle, std::move(auth), *digest, *key, algorithm);
  (void)co_await qnl_tpm::flush_object(handle, *key);  // its failure changes nothing
  if (!signature) co_return std::nullopt;
  co_return std::move(*signature);
}

std::optional<foundation::Bytes> TpmCsrSigner::sign(foundation::ByteView message) const {
  qnl_tpm::TpmObjectBlob working{blob.out_private.clone(), blob.out_public};
  std::optional<foundation::Bytes> out;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  boost::asio::co_spawn(io, csr_signing_sequence(tpm, working, parent_handle, algorithm, message),
                        [&](std::exception_ptr, std::optional<foundation::Bytes> r) {
                          out = std::move(r);
                          work.reset();
                        });
  io.run();
  return out;
}

}  // namespace qnl_tpm_prov
