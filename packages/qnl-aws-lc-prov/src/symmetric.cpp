#include "qnl_aws_lc_prov/symmetric.hpp"

#include <climits>

#include "ossl.hpp"

namespace qnl_aws_lc_prov {

using foundation::ByteView;
using foundation::Bytes;
using foundation::CipherAlgorithm;
using foundation::CipherMode;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::ProviderKind;
using foundation::Task;

namespace {

struct Selected {
  const EVP_CIPHER* cipher;
  const char* name;  // for CBC messages
};

CryptoError internal(std::string m) { return CryptoError::internal(ProviderKind::SymmetricCipher, std::move(m)); }

// Selection and the length checks, before any key material is handled.
CryptoResult<Selected> select(CipherAlgorithm algorithm, CipherMode mode, ByteView key, ByteView iv) {
  Selected s{};
  if (algorithm == CipherAlgorithm::Aes128 && mode == CipherMode::Cbc) {
    s = {EVP_aes_128_cbc(), "AES-128-CBC"};
  } else if (algorithm == CipherAlgorithm::Aes256 && mode == CipherMode::Cbc) {
    s = {EVP_aes_256_cbc(), "AES-256-CBC"};
  } else if (algorithm == CipherAlgorithm::Aes128 && mode == CipherMode::Cfb) {
    s = {EVP_aes_128_cfb128(), "CFB"};
  } else {
    return std::unexpected(CryptoError::unsupported_config(ProviderKind::SymmetricCipher));
  }
  const std::size_t key_len = algorithm == CipherAlgorithm::Aes128 ? 16 : 32;
  if (key.size() != key_len || iv.size() != 16) {
    return std::unexpected(CryptoError::unsupported_config(ProviderKind::SymmetricCipher));
  }
  return s;
}

// Runs the cipher over `data` into a fresh buffer. The context (and with it the expanded key
// schedule) is wiped when freed; on failure the working buffer is wiped too.
CryptoResult<Bytes> run(bool encrypt, CipherAlgorithm algorithm, CipherMode mode, ByteView key, ByteView iv,
                        ByteView data) {
  auto sel = select(algorithm, mode, key, iv);
  if (!sel) return std::unexpected(sel.error());
  const bool cbc = mode == CipherMode::Cbc;
  const std::string step = cbc ? std::string(sel->name) + (encrypt ? " encrypt" : " decrypt")
                               : std::string(encrypt ? "CFB encrypt" : "CFB decrypt");
  if (cbc && !encrypt && (data.empty() || data.size() % 16 != 0)) return std::unexpected(internal(step + ": Unspecified"));
  if (data.size() > static_cast<std::size_t>(INT_MAX) - 32) return std::unexpected(internal(step + ": Unspecified"));

  detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), sel->cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
    return std::unexpected(internal(std::string(cbc ? "CBC" : "CFB") + " key setup: Unspecified"));
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), cbc ? 1 : 0);
  foundation::SecretBytes work(data.size() + 16);
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), work.data(), &n1, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), work.data() + n1, &n2) != 1) {
    return std::unexpected(internal(step + ": Unspecified"));
  }
  const std::size_t len = static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2);
  return Bytes(work.data(), work.data() + len);
}

class AwsLcSymmetricCipherProvider final : public foundation::SymmetricCipherProvider {
 public:
  Task<std::set<foundation::CipherSuite>> supported_ciphers() const override {
    co_return std::set<foundation::CipherSuite>{{CipherAlgorithm::Aes128, CipherMode::Cfb},
                                                {CipherAlgorithm::Aes128, CipherMode::Cbc},
                                                {CipherAlgorithm::Aes256, CipherMode::Cbc}};
  }
  Task<CryptoResult<Bytes>> encrypt(CipherAlgorithm algorithm, CipherMode mode, ByteView key, ByteView iv,
                                    ByteView data) const override {
    co_return aes_encrypt(algorithm, mode, key, iv, data);
  }
  Task<CryptoResult<Bytes>> decrypt(CipherAlgorithm algorithm, CipherMode mode, ByteView key, ByteView iv,
                                    ByteView data) const override {
    co_return aes_decrypt(algorithm, mode, key, iv, data);
  }
};

}  // namespace

CryptoResult<Bytes> aes_encrypt(CipherAlgorithm algorithm, CipherMode mode, ByteView key, ByteView iv, ByteView data) {
  return run(true, algorithm, mode, key, iv, data);
}

CryptoResult<Bytes> aes_decrypt(CipherAlgorithm algorithm, CipherMode mode, ByteView key, ByteView iv, ByteView data) {
  return run(false, algorithm, mode, key, iv, data);
}

std::shared_ptr<const foundation::SymmetricCipherProvider> new_aws_lc_symmetric_cipher_provider() {
  return std::make_shared<const AwsLcSymmetricCipherProvider>();
}

}  // namespace qnl_aws_lc_prov
