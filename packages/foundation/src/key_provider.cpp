#include "foundation/key_provider.hpp"

namespace foundation {

std::optional<SecretBytes> pin_from_usage_secrets(const UsageSecrets& s) {
  if (!s.pin_) return std::nullopt;
  return s.pin_->clone();
}

AuthorizationPolicy authorization_policy_from_usage(const KeyUsagePolicy& p) {
  AuthorizationPolicy policy;
  using K = UserVerification::Kind;
  switch (p.kind) {
    case KeyUsagePolicy::Kind::None: policy.user_verification.kind = K::NoSecrets; break;
    case KeyUsagePolicy::Kind::Pin: policy.user_verification.kind = K::Pin; break;
    case KeyUsagePolicy::Kind::Bio: policy.user_verification.kind = K::Bio; break;
    case KeyUsagePolicy::Kind::PinBio: policy.user_verification.kind = K::PinBio; break;
  }
  return policy;
}

std::string_view debug_name(KeyOperation op) {
  switch (op) {
    case KeyOperation::Sign: return "sign";
    case KeyOperation::Decrypt: return "decrypt";
    case KeyOperation::Derive: return "derive";
    case KeyOperation::Attest: return "attest";
    case KeyOperation::All: return "all";
  }
  return "all";
}

std::string_view debug_name(SymmetricKeyType t) { return t == SymmetricKeyType::Aes256 ? "Aes256" : "Aes128"; }
std::size_t symmetric_key_size(SymmetricKeyType t) { return t == SymmetricKeyType::Aes256 ? 32 : 16; }

const AttestationArtifact* attestation_artifact(const std::vector<AttestationArtifact>& artifacts,
                                                std::string_view name) {
  for (const auto& a : artifacts) {
    if (a.kind == name) return &a;
  }
  return nullptr;
}

Task<KeyProviderResult<void>> KeyProvider2::put_symmetric_key(std::string_view, SymmetricKeyType,
                                                              SecretBytes) const {
  co_return std::unexpected(KeyProviderError::unsupported_extension("put_symmetric_key not supported by this provider"));
}

Task<KeyProviderResult<std::optional<SecretBytes>>> KeyProvider2::get_symmetric_key(std::string_view,
                                                                                    SymmetricKeyType) const {
  co_return std::optional<SecretBytes>();
}

Task<KeyProviderResult<bool>> KeyProvider2::has_symmetric_key(std::string_view, SymmetricKeyType) const {
  co_return false;
}

Task<KeyProviderResult<Bytes>> KeyProvider2::encrypt(std::string_view, ByteView) const {
  co_return std::unexpected(KeyProviderError::unsupported_extension("encrypt not supported by this provider"));
}

Task<KeyProviderResult<Bytes>> KeyProvider2::decrypt(std::string_view, ByteView) const {
  co_return std::unexpected(KeyProviderError::unsupported_extension("decrypt not supported by this provider"));
}

Task<KeyProviderResult<KeyInfo>> KeyProvider2::import_key(ImportKeyRequest) const {
  co_return std::unexpected(KeyProviderError::unsupported_extension("key import not supported by this provider"));
}

namespace {
void release(SecretBytes& a, SecretBytes& b) {
  // Taking the buffers over wipes them when these locals go.
  SecretBytes x = std::move(a);
  SecretBytes y = std::move(b);
}
}  // namespace

Task<KeyProviderV1Result<void>> KeyProvider::change_secret(SecretBytes current, SecretBytes next) const {
  release(current, next);
  co_return std::unexpected(KeyProviderV1Error::unsupported_operation());
}

Task<KeyProviderV1Result<void>> KeyProvider::reset_secret(SecretBytes puk, SecretBytes next) const {
  release(puk, next);
  co_return std::unexpected(KeyProviderV1Error::unsupported_operation());
}

}  // namespace foundation
