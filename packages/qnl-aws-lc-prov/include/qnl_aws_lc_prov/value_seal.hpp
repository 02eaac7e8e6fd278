#pragma once
// Values kept at rest under the same per-user master key that seals the software provider's
// private keys (key_record.hpp), for stores that hold secrets beside plain records:
//
//   auto sealer = qnl_aws_lc_prov::ValueSealer::open(*qnl_aws_lc_prov::default_master_key_path());
//   auto sealed = sealer->seal(bytes, "cred.01J...");      // bound to that context text
//   auto plain = sealer->open(*sealed, "cred.01J...");     // fails under any other context
//
// A sealed value is "QNLSEAL2", a 12-byte random nonce, the AES-256-GCM ciphertext and its
// 16-byte tag; the magic and the context are authenticated with it, so a value moved under
// another context does not open.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "foundation/der.hpp"
#include "foundation/secret_bytes.hpp"
#include "qnl_error/error.hpp"

namespace qnl_aws_lc_prov {

class ValueSealer {
 public:
  // Reads the master key in `key_file`, making it first when there is none.
  static qnl_error::Result<std::shared_ptr<const ValueSealer>> open(const std::filesystem::path& key_file);

  qnl_error::Result<foundation::Bytes> seal(foundation::ByteView plain, std::string_view context) const;
  // "sealed value is truncated", "value is not sealed", "sealed value cannot be opened with this
  // user's master key".
  qnl_error::Result<foundation::SecretBytes> open(foundation::ByteView sealed, std::string_view context) const;

  explicit ValueSealer(foundation::SecretBytes key) : key_(std::move(key)) {}

 private:
  foundation::SecretBytes key_;
};

}  // namespace qnl_aws_lc_prov
