#pragma once
// Private keys opened for signing, and the providers' bounded cache of them.
//
// Opening a stored software key costs more than the signature itself: the master key file is
// read, the sealed PKCS#8 document decrypted and parsed, OpenSSL's key and signing context built.
// A provider keeps the keys it opened, each under its key id and the exact stored (sealed) form
// it was opened from: a record that changed (re-sealed, deleted) no longer matches and is opened
// anew. The cache lives in memory only, holds at most `kCapacity` keys (the least recently used
// goes first), and the providers forget a key when it is relabelled or deleted. A dropped key is
// freed through OpenSSL, which clears its private scalar or primes.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ossl.hpp"
#include "qnl_error/error.hpp"

namespace qnl_aws_lc_prov::detail {

// A private key ready to sign many messages with one algorithm (ecdsa-sha256/384, rsa256/384/512,
// rsa-pss-sha256/384/512). Safe to share between threads.
class SigningKey {
 public:
  // Reads a PKCS#8 key for `algorithm`, with the checks and errors of `sign_ecdsa`/`sign_rsa`.
  static foundation::CryptoResult<std::shared_ptr<const SigningKey>> open(foundation::ByteView pkcs8,
                                                                          foundation::SigningAlgorithm algorithm);
  static foundation::CryptoResult<std::shared_ptr<const SigningKey>> open_rsa(foundation::ByteView pkcs8,
                                                                              foundation::SigningAlgorithm algorithm);
  static foundation::CryptoResult<std::shared_ptr<const SigningKey>> open_ecdsa(foundation::ByteView pkcs8,
                                                                                foundation::SigningAlgorithm algorithm);

  // ECDSA answers the DER ECDSA-Sig-Value, RSA the raw signature. Errors have kind Signer.
  foundation::CryptoResult<foundation::Bytes> sign(foundation::ByteView message) const;

  foundation::SigningAlgorithm algorithm() const { return algorithm_; }

  SigningKey(PkeyPtr key, foundation::SigningAlgorithm algorithm, const EVP_MD* md, int padding);

 private:
  PkeyCtxPtr new_context() const;

  PkeyPtr key_;
  foundation::SigningAlgorithm algorithm_;
  const EVP_MD* md_;
  int padding_;  // 0 for ECDSA, else RSA_PKCS1_PADDING or RSA_PKCS1_PSS_PADDING
  // One signing context made once; a signer that finds it busy makes its own.
  mutable std::mutex busy_;
  PkeyCtxPtr context_;
};

class OpenedKeys {
 public:
  static constexpr std::size_t kCapacity = 16;

  explicit OpenedKeys(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // The key opened earlier for `key_id` from exactly `stored`, for `algorithm`; else null.
  std::shared_ptr<const SigningKey> find(std::string_view key_id, std::string_view stored,
                                         foundation::SigningAlgorithm algorithm) const;
  // Keeps an opened key (replacing one kept for the same id), dropping the least recently used
  // beyond the capacity.
  void keep(std::string key_id, std::string stored, std::shared_ptr<const SigningKey> key);
  // Drops what is kept for `key_id` (the key was relabelled or deleted).
  void forget(std::string_view key_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::string key_id;
    std::string stored;
    std::shared_ptr<const SigningKey> key;
  };
  std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::vector<Entry> entries_;  // most recently used last
};

}  // namespace qnl_aws_lc_prov::detail
