// The TPM as a crypto engine without a stored key: digests, HMACs under a key given in the command,
// and AES-128-CFB under a key and IV given in the command. Keys are loaded as external objects in
// the null hierarchy for the one command and flushed on every way out.
//
// An external keyed-hash or symmetric object carries a seed of its name algorithm's digest size and
// unique = H(seed || key): a TPM refuses the object otherwise (an empty seed is TPM_RC_KEY_SIZE).

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "qnl_tpm/algorithms.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm/secret.hpp"
#include "worker_cmds/crypto.hpp"
#include "worker_cmds/policy_session.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

namespace {

constexpr std::size_t kChunk = 1024;  // TPM2B_MAX_BUFFER of the hash, HMAC and cipher commands

qnl_error::Result<TPMI_ALG_HASH> hash_alg_of(DigestAlgorithm algorithm) {
  auto h = to_tpm_hash_algorithm(algorithm);
  if (!h) return std::unexpected(qnl_error::Error(std::move(h.error())));
  return static_cast<TPMI_ALG_HASH>(tpm_alg_id(*h));
}

const EVP_MD* software_digest(TPMI_ALG_HASH alg) {
  switch (alg) {
    case TPM2_ALG_SHA1: return EVP_sha1();
    case TPM2_ALG_SHA256: return EVP_sha256();
    case TPM2_ALG_SHA384: return EVP_sha384();
    case TPM2_ALG_SHA512: return EVP_sha512();
    case TPM2_ALG_SHA3_256: return EVP_sha3_256();
    case TPM2_ALG_SHA3_384: return EVP_sha3_384();
    case TPM2_ALG_SHA3_512: return EVP_sha3_512();
    case TPM2_ALG_SM3_256: return EVP_get_digestbyname("SM3");
    default: return nullptr;
  }
}

// HMAC's block size of each hash (RFC 2104 B).
std::size_t block_size(TPMI_ALG_HASH alg) {
  const EVP_MD* md = software_digest(alg);
  return md == nullptr ? 64 : static_cast<std::size_t>(EVP_MD_get_block_size(md));
}

// Fills the seed with random bytes of the name algorithm's size and unique with H(seed || key).
qnl_error::Result<void> bind_sensitive(TPMI_ALG_HASH name_alg, TPM2B_DIGEST& seed, TPM2B_DIGEST& unique,
                                       std::span<const std::uint8_t> key) {
  const EVP_MD* md = software_digest(name_alg);
  if (md == nullptr) return std::unexpected(qnl_error::Error("No software digest to bind an external key"));
  const int size = EVP_MD_get_size(md);
  if (size <= 0 || static_cast<std::size_t>(size) > sizeof(seed.buffer)) {
    return std::unexpected(qnl_error::Error("No software digest to bind an external key"));
  }
  seed.size = static_cast<UINT16>(size);
  if (RAND_bytes(seed.buffer, size) != 1) return std::unexpected(qnl_error::Error("Failed to draw a key seed"));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int out = 0;
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, seed.buffer, seed.size) == 1 &&
                  EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 && EVP_DigestFinal_ex(ctx, unique.buffer, &out) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::unexpected(qnl_error::Error("Failed to bind an external key"));
  unique.size = static_cast<UINT16>(out);
  return {};
}

// Loads `sensitive` with `in_public` in the null hierarchy, with the empty authorization value.
qnl_error::Result<ESYS_TR> load_external(TpmWorkerState& state, const TPM2B_SENSITIVE& sensitive,
                                         const TPM2B_PUBLIC& in_public) {
  ESYS_TR object = ESYS_TR_NONE;
  TSS2_RC rc = Esys_LoadExternal(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in_public,
                                 ESYS_TR_RH_NULL, &object);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  if (auto ok = set_auth(state, object, {}); !ok) {
    (void)Esys_FlushContext(state.context, object);
    return std::unexpected(std::move(ok.error()));
  }
  return object;
}

// TPM2_SequenceUpdate for each whole piece after the first `done` bytes, then TPM2_SequenceComplete
// with the rest. The sequence object is flushed when an update fails (the TPM keeps it otherwise);
// a completed sequence is gone.
qnl_error::Result<Bytes> run_sequence(TpmWorkerState& state, ESYS_TR sequence, ESYS_TR session,
                                      std::span<const std::uint8_t> data) {
  ScopedFlush seq(state, sequence);
  Wiped<TPM2B_MAX_BUFFER> piece;
  std::size_t at = 0;
  while (data.size() - at >= kChunk) {
    if (auto ok = fill_tpm2b(piece.value.size, piece.value.buffer, data.subspan(at, kChunk)); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    TSS2_RC rc = Esys_SequenceUpdate(state.context, seq.get(), session, ESYS_TR_NONE, ESYS_TR_NONE, &piece.value);
    if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
    at += kChunk;
  }
  if (auto ok = fill_tpm2b(piece.value.size, piece.value.buffer, data.subspan(at)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  EsysOut<TPM2B_DIGEST> result;
  EsysOut<TPMT_TK_HASHCHECK> ticket;
  TSS2_RC rc = Esys_SequenceComplete(state.context, seq.get(), session, ESYS_TR_NONE, ESYS_TR_NONE, &piece.value,
                                     ESYS_TR_RH_NULL, result.out(), ticket.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  seq.keep();  // completed: the TPM released it
  return Bytes(result->buffer, result->buffer + std::min<std::size_t>(result->size, sizeof(result->buffer)));
}

qnl_error::Result<Bytes> hash_bytes(TpmWorkerState& state, TPMI_ALG_HASH alg, std::span<const std::uint8_t> data) {
  if (data.size() <= kChunk) {
    Wiped<TPM2B_MAX_BUFFER> in;
    if (auto ok = fill_tpm2b(in.value.size, in.value.buffer, data); !ok) return std::unexpected(std::move(ok.error()));
    EsysOut<TPM2B_DIGEST> out;
    EsysOut<TPMT_TK_HASHCHECK> ticket;
    TSS2_RC rc = Esys_Hash(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &in.value, alg, ESYS_TR_RH_NULL,
                           out.out(), ticket.out());
    if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
    return Bytes(out->buffer, out->buffer + std::min<std::size_t>(out->size, sizeof(out->buffer)));
  }
  const TPM2B_AUTH empty{};
  ESYS_TR sequence = ESYS_TR_NONE;
  TSS2_RC rc = Esys_HashSequenceStart(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &empty, alg, &sequence);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  ScopedFlush seq(state, sequence);
  if (auto ok = set_auth(state, sequence, {}); !ok) return std::unexpected(std::move(ok.error()));
  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  ScopedTrackedSession s(state, *session);
  return run_sequence(state, seq.keep(), s.get(), data);
}

}  // namespace

TpmReply compute_hash(TpmWorkerState& state, DigestAlgorithm algorithm, std::span<const std::uint8_t> data) {
  auto alg = hash_alg_of(algorithm);
  if (!alg) return std::unexpected(std::move(alg.error()));
  auto digest = hash_bytes(state, *alg, data);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return resp::DigestBytes{std::move(*digest)};
}

TpmReply compute_hmac(TpmWorkerState& state, DigestAlgorithm algorithm, std::span<const std::uint8_t> key,
                      std::span<const Bytes> parts) {
  auto alg = hash_alg_of(algorithm);
  if (!alg) return std::unexpected(std::move(alg.error()));

  // A key longer than the hash's block size is hashed first (RFC 2104: the same MAC); the TPM
  // refuses such keys as they are.
  SecretBytes hashed;
  if (key.size() > block_size(*alg)) {
    auto h = hash_bytes(state, *alg, key);
    if (!h) return std::unexpected(std::move(h.error()));
    hashed = SecretBytes(*h);
    secure_wipe(h->data(), h->size());
    key = hashed.view();
  }

  Wiped<TPM2B_SENSITIVE> sensitive;
  auto& s = sensitive.value.sensitiveArea;
  s.sensitiveType = TPM2_ALG_KEYEDHASH;
  if (auto ok = fill_tpm2b(s.sensitive.bits.size, s.sensitive.bits.buffer, key); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  TPM2B_PUBLIC in_public{};
  auto& p = in_public.publicArea;
  p.type = TPM2_ALG_KEYEDHASH;
  p.nameAlg = *alg;
  p.objectAttributes = TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_SIGN_ENCRYPT;
  p.parameters.keyedHashDetail.scheme.scheme = TPM2_ALG_HMAC;
  p.parameters.keyedHashDetail.scheme.details.hmac.hashAlg = *alg;
  if (auto ok = bind_sensitive(*alg, s.seedValue, p.unique.keyedHash, key); !ok) return std::unexpected(std::move(ok.error()));

  Bytes message;
  for (const auto& part : parts) message.insert(message.end(), part.begin(), part.end());

  auto object = load_external(state, sensitive.value, in_public);
  if (!object) return std::unexpected(std::move(object.error()));
  ScopedFlush loaded(state, *object);
  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  ScopedTrackedSession auth(state, *session);

  if (message.size() <= kChunk) {
    Wiped<TPM2B_MAX_BUFFER> in;
    if (auto ok = fill_tpm2b(in.value.size, in.value.buffer, message); !ok) return std::unexpected(std::move(ok.error()));
    EsysOut<TPM2B_DIGEST> out;
    TSS2_RC rc = Esys_HMAC(state.context, loaded.get(), auth.get(), ESYS_TR_NONE, ESYS_TR_NONE, &in.value, *alg, out.out());
    if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
    return resp::HmacBytes{Bytes(out->buffer, out->buffer + std::min<std::size_t>(out->size, sizeof(out->buffer)))};
  }
  const TPM2B_AUTH empty{};
  ESYS_TR sequence = ESYS_TR_NONE;
  TSS2_RC rc = Esys_HMAC_Start(state.context, loaded.get(), auth.get(), ESYS_TR_NONE, ESYS_TR_NONE, &empty, *alg, &sequence);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  ScopedFlush seq(state, sequence);
  if (auto ok = set_auth(state, sequence, {}); !ok) return std::unexpected(std::move(ok.error()));
  auto mac = run_sequence(state, seq.keep(), auth.get(), message);
  if (!mac) return std::unexpected(std::move(mac.error()));
  return resp::HmacBytes{std::move(*mac)};
}

TpmReply symmetric_cipher(TpmWorkerState& state, bool encrypt, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data) {
  if (key.size() != 16 || iv.size() != 16) {
    return std::unexpected(qnl_error::Error("Unsupported key/iv size for TPM symmetric AES-128-CFB"));
  }
  Wiped<TPM2B_MAX_BUFFER> in;
  if (auto ok = fill_tpm2b(in.value.size, in.value.buffer, data); !ok) return std::unexpected(std::move(ok.error()));
  Wiped<TPM2B_SENSITIVE> sensitive;
  auto& s = sensitive.value.sensitiveArea;
  s.sensitiveType = TPM2_ALG_SYMCIPHER;
  if (auto ok = fill_tpm2b(s.sensitive.sym.size, s.sensitive.sym.buffer, key); !ok) return std::unexpected(std::move(ok.error()));
  TPM2B_PUBLIC in_public{};
  auto& p = in_public.publicArea;
  p.type = TPM2_ALG_SYMCIPHER;
  p.nameAlg = TPM2_ALG_SHA256;
  p.objectAttributes = TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_SIGN_ENCRYPT;
  p.parameters.symDetail.sym.algorithm = TPM2_ALG_AES;
  p.parameters.symDetail.sym.keyBits.aes = 128;
  p.parameters.symDetail.sym.mode.aes = TPM2_ALG_CFB;
  if (auto ok = bind_sensitive(TPM2_ALG_SHA256, s.seedValue, p.unique.sym, key); !ok) return std::unexpected(std::move(ok.error()));
  TPM2B_IV iv_in{};
  if (auto ok = fill_tpm2b(iv_in.size, iv_in.buffer, iv); !ok) return std::unexpected(std::move(ok.error()));

  auto object = load_external(state, sensitive.value, in_public);
  if (!object) return std::unexpected(std::move(object.error()));
  ScopedFlush loaded(state, *object);
  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  ScopedTrackedSession auth(state, *session);
  EsysOut<TPM2B_MAX_BUFFER> out;
  EsysOut<TPM2B_IV> iv_out;
  TSS2_RC rc = Esys_EncryptDecrypt2(state.context, loaded.get(), auth.get(), ESYS_TR_NONE, ESYS_TR_NONE, &in.value,
                                    encrypt ? TPM2_NO : TPM2_YES, TPM2_ALG_CFB, &iv_in, out.out(), iv_out.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return resp::SymmetricBytes{Bytes(out->buffer, out->buffer + std::min<std::size_t>(out->size, sizeof(out->buffer)))};
}

}  // namespace qnl_tpm::handlers
