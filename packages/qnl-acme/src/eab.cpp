#include "qnl_acme/eab.hpp"

#include "foundation/secret_bytes.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_acme {

std::expected<std::optional<brevane::EabKey>, AcmeEnrollmentError> eab_from_options(
    const std::optional<std::string>& key_id, const std::optional<std::string>& hmac_key) {
  using V = AcmeEnrollmentError::Variant;
  if (!key_id && !hmac_key) return std::optional<brevane::EabKey>();
  if (!key_id || !hmac_key) {
    return std::unexpected(AcmeEnrollmentError::with_text(
        V::InvalidEabToken, "--eab-kid and --eab-hmac-key must both be provided together"));
  }
  auto decoded = qnl_wire::base64url_decode(*hmac_key);
  if (!decoded) {
    return std::unexpected(
        AcmeEnrollmentError::with_text(V::InvalidEabToken, "invalid EAB HMAC key base64url: " + decoded.error()));
  }
  // The decoded key is secret: keep it in a buffer that is wiped when released.
  foundation::SecretBytes key(*decoded);
  foundation::secure_wipe(decoded->data(), decoded->size());
  return std::optional<brevane::EabKey>(brevane::EabKey(*key_id, key.view()));
}

}  // namespace qnl_acme
