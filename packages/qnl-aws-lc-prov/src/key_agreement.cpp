#include "qnl_aws_lc_prov/key_agreement.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>

#include "blocking.hpp"
#include "ossl.hpp"

namespace qnl_aws_lc_prov {

using foundation::ByteView;
using foundation::Bytes;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::EccCurve;
using foundation::EccPublicKey;
using foundation::ProviderKind;
using foundation::SecretBytes;
using foundation::Task;

namespace {

CryptoError internal(std::string m) { return CryptoError::internal(ProviderKind::KeyAgreement, std::move(m)); }
CryptoError unsupported(std::string m) { return CryptoError::unsupported_key(ProviderKind::KeyAgreement, std::move(m)); }

std::string curve_name(EccCurve c) { return std::string(debug_name(c)); }

// The length checks of a stored-key agreement: the scalar, then the peer point.
std::optional<CryptoError> length_error(std::size_t scalar_len, const EccPublicKey& peer, EccCurve curve) {
  const std::size_t l = foundation::coordinate_size(curve);
  if (scalar_len != l) {
    return unsupported("Invalid private key length: expected " + std::to_string(l) + " bytes for " + curve_name(curve) +
                       ", got " + std::to_string(scalar_len));
  }
  const std::size_t point = 1 + peer.x.size() + peer.y.size();
  if (point != 2 * l + 1) {
    return unsupported("Invalid peer public key length: expected " + std::to_string(2 * l + 1) +
                       " bytes (uncompressed SEC1), got " + std::to_string(point));
  }
  return std::nullopt;
}

class AwsLcEphemeralKey final : public foundation::EphemeralKey {
 public:
  AwsLcEphemeralKey(EccPublicKey pub, SecretBytes scalar) : public_(std::move(pub)), scalar_(std::move(scalar)) {}

  EccCurve curve() const override { return public_.curve; }
  const EccPublicKey& public_key() const override { return public_; }

  CryptoResult<SecretBytes> agree(const EccPublicKey& peer) const override {
    if (peer.curve != public_.curve) {
      return std::unexpected(unsupported("Curve mismatch: ephemeral is " + curve_name(public_.curve) + ", peer key is " +
                                         curve_name(peer.curve)));
    }
    const Bytes point = foundation::ec_point_uncompressed(peer);
    const std::size_t want = foundation::uncompressed_point_size(public_.curve);
    if (point.size() != want) {
      return std::unexpected(unsupported("Invalid peer public key length: expected " + std::to_string(want) +
                                         " bytes, got " + std::to_string(point.size())));
    }
    detail::PkeyPtr own = detail::ec_private_key(public_.curve, scalar_.view());
    if (!own) return std::unexpected(internal("Failed to reconstruct ephemeral private key: KeyRejected(\"Unspecified\")"));
    detail::PkeyPtr other = detail::ec_public_key(public_.curve, point);
    if (!other) return std::unexpected(internal("Ephemeral ECDH agreement failed"));
    auto secret = detail::ecdh(own.get(), other.get());
    if (!secret) return std::unexpected(internal("Ephemeral ECDH agreement failed"));
    return std::move(*secret);
  }

 private:
  EccPublicKey public_;
  SecretBytes scalar_;  // wiped when the key is destroyed
};

class AwsLcKeyAgreementProvider final : public foundation::KeyAgreementProvider {
 public:
  explicit AwsLcKeyAgreementProvider(StoredKeyLoader loader) : loader_(std::move(loader)) {}

  Task<std::vector<EccCurve>> supported_curves() const override {
    co_return std::vector<EccCurve>{EccCurve::P256, EccCurve::P384};
  }

  Task<CryptoResult<SecretBytes>> agree(std::string_view key_id, const EccPublicKey& peer,
                                        EccCurve curve) const override {
    if (curve != peer.curve) {
      co_return std::unexpected(unsupported("Curve mismatch: requested " + curve_name(curve) + ", peer key is " +
                                            curve_name(peer.curve)));
    }
    // Keys are never kept in memory: without a loader no key can be found.
    if (!loader_) co_return std::unexpected(CryptoError::key_not_found(ProviderKind::KeyAgreement, std::string(key_id)));
    auto pkcs8 = co_await loader_(key_id);
    if (!pkcs8) co_return std::unexpected(std::move(pkcs8.error()));
    auto scalar = raw_scalar_from_pkcs8(pkcs8->view(), curve);
    if (!scalar) co_return std::unexpected(std::move(scalar.error()));
    if (auto bad = length_error(scalar->size(), peer, curve)) co_return std::unexpected(std::move(*bad));
    // The task owns its copies; every scalar copy is wiped when released. (The work is a named
    // local: g++ 12 destroys non-trivial temporaries of a co_await expression twice.)
    auto work = [scalar = std::make_shared<SecretBytes>(std::move(*scalar)), peer = peer, curve] {
      return agree_with_scalar(scalar->view(), peer, curve);
    };
    auto secret = co_await detail::run_blocking<SecretBytes>(ProviderKind::KeyAgreement, "ECDH task join failed: ",
                                                             std::move(work));
    co_return secret;
  }

  Task<CryptoResult<std::unique_ptr<foundation::EphemeralKey>>> generate_ephemeral_key(EccCurve curve) const override {
    return detail::run_blocking<std::unique_ptr<foundation::EphemeralKey>>(
        ProviderKind::KeyAgreement, "Key generation task join failed: ", [curve] { return generate_ephemeral_key_now(curve); });
  }

  Task<CryptoResult<SecretBytes>> agree_ephemeral(const foundation::EphemeralKey& key,
                                                  const EccPublicKey& peer) const override {
    if (key.curve() != peer.curve) {
      co_return std::unexpected(unsupported("Curve mismatch: ephemeral is " + curve_name(key.curve()) + ", peer key is " +
                                            curve_name(peer.curve)));
    }
    co_return key.agree(peer);
  }

 private:
  StoredKeyLoader loader_;
};

}  // namespace

CryptoResult<std::unique_ptr<foundation::EphemeralKey>> generate_ephemeral_key_now(EccCurve curve) {
  detail::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", detail::group_name(curve)));
  if (!key) return std::unexpected(internal("Failed to generate ephemeral key: Unspecified"));
  const std::size_t l = foundation::coordinate_size(curve);
  Bytes point(2 * l + 1 + 8, 0);
  std::size_t point_len = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &point_len) != 1) {
    return std::unexpected(internal("Failed to compute ephemeral public key: Unspecified"));
  }
  point.resize(point_len);
  if (point.empty() || point[0] != 0x04) return std::unexpected(internal("Invalid public key format (not uncompressed SEC1)"));
  if (point.size() != 2 * l + 1) {
    return std::unexpected(internal("Invalid public key length: expected " + std::to_string(2 * l + 1) + " bytes, got " +
                                    std::to_string(point.size())));
  }
  EccPublicKey pub{curve, Bytes(point.begin() + 1, point.begin() + 1 + static_cast<std::ptrdiff_t>(l)),
                   Bytes(point.begin() + 1 + static_cast<std::ptrdiff_t>(l), point.end())};
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    return std::unexpected(internal("Failed to extract private key bytes: Unspecified"));
  }
  detail::BnPtr d(raw);
  SecretBytes scalar(l);
  if (BN_bn2binpad(d.get(), scalar.data(), static_cast<int>(l)) != static_cast<int>(l)) {
    return std::unexpected(internal("Failed to extract private key bytes: Unspecified"));
  }
  return std::make_unique<AwsLcEphemeralKey>(std::move(pub), std::move(scalar));
}

CryptoResult<SecretBytes> raw_scalar_from_pkcs8(ByteView pkcs8, EccCurve curve) {
  // PrivateKeyInfo ::= SEQUENCE { version, AlgorithmIdentifier, privateKey OCTET STRING, ... }
  foundation::DerReader top(pkcs8);
  auto info = top.read_sequence();
  if (!info || !top.empty()) {
    return std::unexpected(internal("Failed to parse PKCS#8 DER: " + (info ? std::string("trailing data") : info.error().message)));
  }
  auto version = info->read_unsigned_integer();
  auto alg = version ? info->read_sequence() : std::unexpected(version.error());
  auto octets = alg ? info->read(foundation::der_tag::kOctetString) : std::unexpected(alg.error());
  if (!octets) return std::unexpected(internal("Failed to parse PKCS#8 DER: " + octets.error().message));
  // ECPrivateKey ::= SEQUENCE { version INTEGER (1), privateKey OCTET STRING, ... }
  foundation::DerReader inner(*octets);
  auto ec = inner.read_sequence();
  auto ec_version = ec ? ec->read_unsigned_integer() : std::unexpected(ec.error());
  auto priv = ec_version ? ec->read(foundation::der_tag::kOctetString) : std::unexpected(ec_version.error());
  if (!priv) return std::unexpected(internal("Failed to parse SEC1 ECPrivateKey: " + priv.error().message));
  const std::size_t l = foundation::coordinate_size(curve);
  if (priv->size() != l) {
    return std::unexpected(internal("Invalid raw private key length: expected " + std::to_string(l) + ", got " +
                                    std::to_string(priv->size())));
  }
  return SecretBytes(*priv);
}

CryptoResult<SecretBytes> agree_with_scalar(ByteView scalar, const EccPublicKey& peer, EccCurve curve) {
  if (auto bad = length_error(scalar.size(), peer, curve)) return std::unexpected(std::move(*bad));
  const Bytes point = foundation::ec_point_uncompressed(peer);
  detail::PkeyPtr own = detail::ec_private_key(curve, scalar);
  if (!own) return std::unexpected(internal("Failed to reconstruct private key: KeyRejected(\"Unspecified\")"));
  detail::PkeyPtr other = detail::ec_public_key(curve, point);
  if (!other) return std::unexpected(internal("ECDH agreement failed"));
  auto secret = detail::ecdh(own.get(), other.get());
  if (!secret) return std::unexpected(internal("ECDH agreement failed"));
  return std::move(*secret);
}

std::shared_ptr<const foundation::KeyAgreementProvider> new_in_memory() {
  return std::make_shared<const AwsLcKeyAgreementProvider>(nullptr);
}

std::shared_ptr<const foundation::KeyAgreementProvider> new_with_key_loader(StoredKeyLoader loader) {
  return std::make_shared<const AwsLcKeyAgreementProvider>(std::move(loader));
}

}  // namespace qnl_aws_lc_prov
