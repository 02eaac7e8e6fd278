#include "ossl.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>

namespace qnl_aws_lc_prov::detail {

using foundation::ByteView;

const EVP_MD* sha_md(foundation::DigestAlgorithm d) {
  using foundation::DigestAlgorithm;
  switch (d) {
    case DigestAlgorithm::Sha1: return EVP_sha1();
    case DigestAlgorithm::Sha224: return EVP_sha224();
    case DigestAlgorithm::Sha256: return EVP_sha256();
    case DigestAlgorithm::Sha384: return EVP_sha384();
    case DigestAlgorithm::Sha512: return EVP_sha512();
    default: return nullptr;
  }
}

const char* group_name(foundation::EccCurve c) {
  return c == foundation::EccCurve::P256 ? "prime256v1" : "secp384r1";
}

const char* to_string(KeyRejection r) {
  switch (r) {
    case KeyRejection::InvalidEncoding: return "InvalidEncoding";
    case KeyRejection::WrongAlgorithm: return "WrongAlgorithm";
    case KeyRejection::Unspecified: return "Unspecified";
    case KeyRejection::UnexpectedError: return "UnexpectedError";
  }
  return "Unspecified";
}

std::expected<PkeyPtr, KeyRejection> load_pkcs8(ByteView der, int pkey_type) {
  if (der.empty() || der.size() > 1 << 20) return std::unexpected(KeyRejection::InvalidEncoding);
  const unsigned char* p = der.data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info || p != der.data() + der.size()) return std::unexpected(KeyRejection::InvalidEncoding);
  const ASN1_OBJECT* alg = nullptr;
  if (!PKCS8_pkey_get0(&alg, nullptr, nullptr, nullptr, info.get())) {
    return std::unexpected(KeyRejection::InvalidEncoding);
  }
  if (OBJ_obj2nid(alg) != pkey_type) return std::unexpected(KeyRejection::WrongAlgorithm);
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) return std::unexpected(KeyRejection::UnexpectedError);
  return key;
}

std::expected<PkeyPtr, KeyRejection> load_ec_pkcs8(ByteView der, foundation::EccCurve curve) {
  using foundation::DerReader;
  namespace tag = foundation::der_tag;
  DerReader top(der);
  auto info = top.read_sequence();
  if (!info || !top.empty()) return std::unexpected(KeyRejection::InvalidEncoding);
  auto version = info->read_unsigned_integer();
  auto alg = version ? info->read_sequence() : std::unexpected(version.error());
  auto octets = alg ? info->read(tag::kOctetString) : std::unexpected(alg.error());
  if (!octets || version->size() != 1 || (*version)[0] > 1) return std::unexpected(KeyRejection::InvalidEncoding);
  auto alg_oid = alg->read_oid();
  if (!alg_oid) return std::unexpected(KeyRejection::InvalidEncoding);
  static constexpr std::uint64_t kEcPublicKey[] = {1, 2, 840, 10045, 2, 1};
  if (!std::ranges::equal(*alg_oid, kEcPublicKey)) return std::unexpected(KeyRejection::WrongAlgorithm);
  auto curve_oid = alg->read_oid();
  if (!curve_oid || !std::ranges::equal(*curve_oid, foundation::curve_oid(curve))) {
    return std::unexpected(KeyRejection::WrongAlgorithm);
  }
  // ECPrivateKey ::= SEQUENCE { version 1, privateKey OCTET STRING, [0] params, [1] publicKey }
  DerReader inner(*octets);
  auto ec = inner.read_sequence();
  auto ec_version = ec ? ec->read_unsigned_integer() : std::unexpected(ec.error());
  auto scalar = ec_version ? ec->read(tag::kOctetString) : std::unexpected(ec_version.error());
  if (!scalar || scalar->empty() || scalar->size() > foundation::coordinate_size(curve)) {
    return std::unexpected(KeyRejection::UnexpectedError);
  }
  PkeyPtr key = ec_private_key(curve, *scalar);
  if (!key) return std::unexpected(KeyRejection::UnexpectedError);
  return key;
}

namespace {

BnPtr bn_from(ByteView v) { return BnPtr(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr)); }

PkeyPtr from_params(const char* type, OSSL_PARAM_BLD* bld, int selection) {
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
  if (!params) return nullptr;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* out = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &out, selection, params.get()) <= 0) return nullptr;
  return PkeyPtr(out);
}

}  // namespace

PkeyPtr rsa_public_key(ByteView modulus, ByteView exponent, int min_bits) {
  if (modulus.empty() || modulus[0] == 0 || exponent.empty() || exponent[0] == 0) return nullptr;
  const std::size_t bits = modulus.size() * 8 - static_cast<std::size_t>(__builtin_clz(modulus[0]) - 24);
  if (bits < static_cast<std::size_t>(min_bits) || bits > 8192 || exponent.size() > 8) return nullptr;
  BnPtr n = bn_from(modulus), e = bn_from(exponent);
  // An even exponent or one below 3 is not an RSA key (e = 1 would "encrypt" to the plaintext).
  if (!n || !e || !BN_is_odd(e.get()) || BN_is_one(e.get()) || !BN_is_odd(n.get())) return nullptr;
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return nullptr;
  }
  return from_params("RSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
}

PkeyPtr ec_public_key(foundation::EccCurve c, ByteView point) {
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group_name(c), 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return nullptr;
  }
  return from_params("EC", bld.get(), EVP_PKEY_PUBLIC_KEY);
}

namespace {

// The order of each curve's group, made once.
const BIGNUM* group_order(foundation::EccCurve c) {
  static const std::array<BIGNUM*, 2> orders = [] {
    std::array<BIGNUM*, 2> out{};
    const int nids[] = {NID_X9_62_prime256v1, NID_secp384r1};
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>> group(EC_GROUP_new_by_curve_name(nids[i]));
      if (group) out[static_cast<std::size_t>(i)] = BN_dup(EC_GROUP_get0_order(group.get()));
    }
    return out;
  }();
  return orders[c == foundation::EccCurve::P256 ? 0 : 1];
}

}  // namespace

PkeyPtr ec_private_key(foundation::EccCurve c, ByteView scalar) {
  // A secure BIGNUM puts the scalar into the parameter block that is wiped when freed.
  BnPtr d(BN_secure_new());
  if (d && !BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get())) d.reset();
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The scalar must lie in [1, order).
  const BIGNUM* order = group_order(c);
  if (!d || !bld || !order || BN_is_zero(d.get()) || BN_cmp(d.get(), order) >= 0 ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group_name(c), 0) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())) {
    return nullptr;
  }
  return from_params("EC", bld.get(), EVP_PKEY_KEYPAIR);
}

std::optional<foundation::SecretBytes> ecdh(EVP_PKEY* own, EVP_PKEY* peer) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer) <= 0) {
    return std::nullopt;
  }
  std::size_t len = 0;
  if (EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0) return std::nullopt;
  foundation::SecretBytes out(len);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) <= 0) return std::nullopt;
  out.truncate(len);
  return out;
}

int rsa_bits(EVP_PKEY* k) { return EVP_PKEY_get_bits(k); }

}  // namespace qnl_aws_lc_prov::detail
