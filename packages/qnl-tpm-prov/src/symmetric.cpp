// The TPM symmetric cipher service: AES-128-CFB only, key and IV given on every call, at most
// 1024 bytes per call (the TPM's buffer); the IV is not carried from one call to the next.

#include "locked.hpp"
#include "qnl_tpm_prov/errors.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::CipherAlgorithm;
using foundation::CipherMode;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::ProviderKind;

class TpmSymmetricProvider final : public foundation::SymmetricCipherProvider {
 public:
  explicit TpmSymmetricProvider(TpmServiceRecord record) : record_(std::move(record)) {}

  foundation::Task<std::set<foundation::CipherSuite>> supported_ciphers() const override {
    co_return std::set<foundation::CipherSuite>{{CipherAlgorithm::Aes128, CipherMode::Cfb}};
  }
  foundation::Task<CryptoResult<foundation::Bytes>> encrypt(CipherAlgorithm algorithm, CipherMode mode,
                                                            foundation::ByteView key, foundation::ByteView iv,
                                                            foundation::ByteView data) const override {
    return run(record_, true, algorithm, mode, key, iv, data);
  }
  foundation::Task<CryptoResult<foundation::Bytes>> decrypt(CipherAlgorithm algorithm, CipherMode mode,
                                                            foundation::ByteView key, foundation::ByteView iv,
                                                            foundation::ByteView data) const override {
    return run(record_, false, algorithm, mode, key, iv, data);
  }

 private:
  static foundation::Task<CryptoResult<foundation::Bytes>> run(TpmServiceRecord record, bool encrypt,
                                                               CipherAlgorithm algorithm, CipherMode mode,
                                                               foundation::ByteView key, foundation::ByteView iv,
                                                               foundation::ByteView data) {
    if (algorithm != CipherAlgorithm::Aes128 || mode != CipherMode::Cfb || key.size() != 16 || iv.size() != 16) {
      co_return std::unexpected(CryptoError::unsupported_config(ProviderKind::SymmetricCipher));
    }
    auto guard = co_await detail::lock(*record, ProviderKind::SymmetricCipher);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    qnl_tpm::TpmWorkerCommand command = qnl_tpm::cmd::SymmetricCipher{
        foundation::SecretBytes(key), foundation::Bytes(iv.begin(), iv.end()), foundation::Bytes(data.begin(), data.end()),
        encrypt};
    auto reply = co_await qnl_tpm::call(record->tpm, std::move(command));
    if (reply) {
      if (auto* out = std::get_if<qnl_tpm::resp::SymmetricBytes>(&*reply)) co_return std::move(out->value);
      const char* prefix = encrypt ? "Unexpected worker response for SymmetricCipher encrypt: "
                                   : "Unexpected worker response for SymmetricCipher decrypt: ";
      co_return std::unexpected(
          CryptoError::internal(ProviderKind::SymmetricCipher, qnl_tpm::unexpected_response(prefix, *reply)));
    }
    switch (classify_tpm_key_error(reply.error())) {
      case TpmErrorKind::UnsupportedConfig:
        co_return std::unexpected(CryptoError::unsupported_config(ProviderKind::SymmetricCipher));
      case TpmErrorKind::ResourceBusy:
        co_return std::unexpected(CryptoError::resource_busy(ProviderKind::SymmetricCipher));
      case TpmErrorKind::Other:
        break;
    }
    co_return std::unexpected(CryptoError::internal(ProviderKind::SymmetricCipher, std::move(reply.error())));
  }

  TpmServiceRecord record_;
};

}  // namespace

std::shared_ptr<const foundation::SymmetricCipherProvider> new_tpm_symmetric_provider(TpmServiceRecord record) {
  return std::make_shared<TpmSymmetricProvider>(std::move(record));
}

}  // namespace qnl_tpm_prov
