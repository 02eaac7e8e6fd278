#pragma once
// Support for tests of TPM keys and policies: a worker state open on a software TPM whose
// commands go through the dispatcher, and the files openssl and tpm2-tools check.

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dispatch.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "worker_internal.hpp"

namespace tpm_keys_support {

using namespace qnl_tpm;

// A worker state on the TPM at `tcti`, driven synchronously.
class TpmState {
 public:
  explicit TpmState(const std::string& tcti);
  TpmWorkerState& state() { return *state_; }

  TpmReply run(TpmWorkerCommand c) { return handle_tpm_command(*state_, std::move(c)); }
  // The response of kind R; throws with the error's report or the rendering of another kind.
  template <class R>
  R expect(TpmWorkerCommand c) {
    auto r = run(std::move(c));
    if (!r) throw std::runtime_error(r.error().report());
    auto* v = std::get_if<R>(&*r);
    if (v == nullptr) throw std::runtime_error("unexpected response " + render(*r));
    return std::move(*v);
  }

  // A transient RSA storage primary of the owner hierarchy, name algorithm SHA-256.
  KeyHandle storage_primary();
  TpmObjectBlob create_child(KeyHandle parent, SigningChildRequest request);
  KeyHandle load(KeyHandle parent, const TpmObjectBlob& blob);
  // The sessions loaded in the TPM (all of them, not only this context's).
  std::size_t loaded_sessions();
  // Flushes what the context created and disconnects.
  void close() { state_.reset(); }

 private:
  std::unique_ptr<TpmWorkerState> state_;
};

TpmPcrSelection sha256_pcrs(std::initializer_list<std::uint32_t> pcrs);
SecretBytes secret(std::string_view text);
Bytes sha256(std::string_view data);
Bytes sha256(const Bytes& data);

// A DER ECDSA-Sig-Value of a P-256 key with SHA-256 as the TPM's signature structure.
TpmSignature ecdsa_p256_signature(const Bytes& der);

// Writes the key's public part as PEM to `path` (openssl converts the DER SubjectPublicKeyInfo).
void write_public_pem(const TpmPublic& public_area, const std::filesystem::path& path);
// `openssl dgst -sha256 -verify pem -signature sig msg`: its output.
std::string openssl_verify(const std::filesystem::path& pem, const Bytes& signature, std::string_view message,
                           const std::filesystem::path& dir);

}  // namespace tpm_keys_support
