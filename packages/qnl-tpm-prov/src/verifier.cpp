// The TPM signature verifier: the key is loaded as an external public key, the message hashed and
// the signature checked by the TPM, and the key flushed on every way out after its load.

#include <algorithm>
#include <cctype>
#include <cstring>

#include "locked.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm/error.hpp"

namespace qnl_tpm_prov {

namespace {

namespace log = proxy_utils::log;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::ProviderKind;
using foundation::SigningAlgorithm;

constexpr std::string_view kTarget = "qnl_tpm_prov::verifier";

bool lists(const qnl_tpm::TpmInfo& info, std::string_view what) {
  return std::any_of(info.algorithms.begin(), info.algorithms.end(), [&](const std::string& a) {
    std::string lower = a;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(what) != std::string::npos;
  });
}

template <std::size_t N>
bool fill(UINT16& size, BYTE (&buffer)[N], const foundation::Bytes& bytes) {
  if (bytes.size() > N) return false;
  size = static_cast<UINT16>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return true;
}

// The TPM signature of `signature` for `key`, or the error that ends the call.
std::expected<qnl_tpm::TpmSignature, CryptoError> tpm_signature(const foundation::PublicKey& key,
                                                                const foundation::Signature& signature,
                                                                TPMI_ALG_HASH hash) {
  using Form = foundation::Signature::Form;
  qnl_tpm::TpmSignature out;
  auto& s = out.value;
  auto wrong_size = [] {
    return CryptoError::unsupported_signature(ProviderKind::Verifier, std::string(qnl_tpm::kWrongSizeText));
  };
  if (std::holds_alternative<foundation::PqcPublicKey>(key)) {
    return std::unexpected(
        CryptoError::unsupported_key(ProviderKind::Verifier, "PQC keys are not supported by the TPM verifier"));
  }
  if (std::holds_alternative<foundation::RsaPublicKey>(key) && (signature.form() == Form::Rsa || signature.form() == Form::Raw)) {
    s.sigAlg = TPM2_ALG_RSASSA;
    s.signature.rsassa.hash = hash;
    if (!fill(s.signature.rsassa.sig.size, s.signature.rsassa.sig.buffer, signature.bytes())) return std::unexpected(wrong_size());
    return out;
  }
  if (std::holds_alternative<foundation::EccPublicKey>(key) && signature.form() == Form::Ecdsa) {
    s.sigAlg = TPM2_ALG_ECDSA;
    s.signature.ecdsa.hash = hash;
    if (!fill(s.signature.ecdsa.signatureR.size, s.signature.ecdsa.signatureR.buffer, signature.r()) ||
        !fill(s.signature.ecdsa.signatureS.size, s.signature.ecdsa.signatureS.buffer, signature.s())) {
      return std::unexpected(wrong_size());
    }
    return out;
  }
  return std::unexpected(
      CryptoError::unsupported_signature(ProviderKind::Verifier, "signature type does not match public key type"));
}

class TpmVerifierProvider final : public foundation::VerifierProvider {
 public:
  explicit TpmVerifierProvider(TpmServiceRecord record) : record_(std::move(record)) {}

  foundation::Task<std::set<SigningAlgorithm>> supported_algorithms() const override {
    TpmServiceRecord record = record_;
    std::set<SigningAlgorithm> out;
    auto guard = co_await record->mutex.lock();
    if (!guard) co_return out;
    auto curves = co_await qnl_tpm::get_supported_ecc_curves(record->tpm);
    if (curves) {
      if (curves->contains(qnl_tpm::EccCurve{TPM2_ECC_NIST_P256})) out.insert(SigningAlgorithm::EcdsaWithSha256);
      if (curves->contains(qnl_tpm::EccCurve{TPM2_ECC_NIST_P384})) out.insert(SigningAlgorithm::EcdsaWithSha384);
    } else {
      auto info = co_await qnl_tpm::get_tpm_info(record->tpm);
      if (info && lists(*info, "ecc")) {
        out.insert(SigningAlgorithm::EcdsaWithSha256);
        out.insert(SigningAlgorithm::EcdsaWithSha384);
      }
    }
    auto info = co_await qnl_tpm::get_tpm_info(record->tpm);
    if (info && lists(*info, "rsa")) {
      out.insert(SigningAlgorithm::RsaWithSha256);
      out.insert(SigningAlgorithm::RsaWithSha384);
      out.insert(SigningAlgorithm::RsaWithSha512);
    }
    co_return out;
  }

  foundation::Task<CryptoResult<void>> verify(const foundation::PublicKey& key, foundation::ByteView message,
                                              DigestAlgorithm digest_algorithm,
                                              const foundation::Signature& signature) const override {
    foundation::Bytes spki = foundation::public_key_to_spki_der(key);
    TpmServiceRecord record = record_;
    auto guard = co_await detail::lock(*record, ProviderKind::Verifier);
    if (!guard) co_return std::unexpected(std::move(guard.error()));

    qnl_tpm::TpmWorkerCommand load = qnl_tpm::cmd::LoadExternalPublicFromSpki{std::move(spki), qnl_tpm::TpmHashAlgorithm::Sha256};
    auto loaded = co_await qnl_tpm::call(record->tpm, std::move(load));
    if (!loaded) co_return std::unexpected(CryptoError::unsupported_key(ProviderKind::Verifier, loaded.error().message()));
    auto* external = std::get_if<qnl_tpm::resp::ExternalLoaded>(&*loaded);
    if (external == nullptr) {
      co_return std::unexpected(CryptoError::unsupported_key(
          ProviderKind::Verifier,
          qnl_tpm::unexpected_response("unexpected worker response for LoadExternalPublicFromSpki: ", *loaded).message()));
    }
    const qnl_tpm::KeyHandle handle = external->value;
    CryptoResult<void> result = co_await check(record->tpm, handle, message, digest_algorithm, key, signature);
    auto flushed = co_await qnl_tpm::flush_object(record->tpm, handle);
    if (!flushed) {
      TLOG_WARN(kTarget, "Failed to flush external public handle after verify", log::field("handle", handle.value),
                log::field("error", flushed.error().alternate()));
    }
    co_return result;
  }

 private:
  // Steps between the load and the flush: hash, build the TPM signature, verify.
  static foundation::Task<CryptoResult<void>> check(const qnl_tpm::TpmContextHandle& tpm, qnl_tpm::KeyHandle handle,
                                                    foundation::ByteView message, DigestAlgorithm digest_algorithm,
                                                    const foundation::PublicKey& key,
                                                    const foundation::Signature& signature) {
    auto digest = co_await qnl_tpm::compute_hash(tpm, message, digest_algorithm);
    if (!digest) co_return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Verifier, digest_algorithm));
    auto hash = qnl_tpm::to_tpm_hash_algorithm(digest_algorithm);
    if (!hash) co_return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Verifier, digest_algorithm));
    auto sig = tpm_signature(key, signature, static_cast<TPMI_ALG_HASH>(qnl_tpm::tpm_alg_id(*hash)));
    if (!sig) co_return std::unexpected(std::move(sig.error()));
    qnl_tpm::TpmWorkerCommand command = qnl_tpm::cmd::VerifySignatureDigest{std::move(*sig), std::move(*digest), handle};
    auto verified = co_await qnl_tpm::call(tpm, std::move(command));
    if (!verified) {
      co_return std::unexpected(CryptoError::verification_failed(ProviderKind::Verifier, verified.error().message()));
    }
    if (!std::holds_alternative<qnl_tpm::resp::Verified>(*verified)) {
      co_return std::unexpected(CryptoError::verification_failed(
          ProviderKind::Verifier,
          qnl_tpm::unexpected_response("Unexpected worker response for VerifySignatureDigest: ", *verified).message()));
    }
    co_return CryptoResult<void>{};
  }

  TpmServiceRecord record_;
};

}  // namespace

std::shared_ptr<const foundation::VerifierProvider> new_tpm_verifier_provider(TpmServiceRecord record) {
  return std::make_shared<TpmVerifierProvider>(std::move(record));
}

}  // namespace qnl_tpm_prov
