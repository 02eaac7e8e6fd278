#pragma once
// OpenSSL ownership helpers and the key loaders shared by the software providers.

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "foundation/crypto_error.hpp"
#include "foundation/der.hpp"
#include "foundation/public_key.hpp"
#include "foundation/secret_bytes.hpp"

namespace qnl_aws_lc_prov::detail {

template <auto Fn>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// The OpenSSL digest of a digest algorithm (SHA-1 and SHA-2 only), or null.
const EVP_MD* sha_md(foundation::DigestAlgorithm d);

// "secp256r1"/"prime256v1" and "secp384r1" group names.
const char* group_name(foundation::EccCurve c);

// Why a private key was refused, in the words the key loaders report.
enum class KeyRejection { InvalidEncoding, WrongAlgorithm, Unspecified, UnexpectedError };
const char* to_string(KeyRejection r);

// A PKCS#8 DER private key of the given OpenSSL type ("RSA", "EC"). The whole input must be one
// PrivateKeyInfo.
std::expected<PkeyPtr, KeyRejection> load_pkcs8(foundation::ByteView der, int pkey_type);

// An EC private key of the given curve from PKCS#8 DER, read with our own DER reader (OpenSSL's
// generic decoders cost more than the signature itself). The algorithm must be id-ecPublicKey
// with the curve's OID, else WrongAlgorithm; an unreadable ECPrivateKey or scalar is
// UnexpectedError.
std::expected<PkeyPtr, KeyRejection> load_ec_pkcs8(foundation::ByteView der, foundation::EccCurve curve);

// RSA public key from big-endian modulus and exponent; refused (null) when either is empty or
// starts with a zero byte, or the modulus is not between `min_bits` and 8192 bits.
PkeyPtr rsa_public_key(foundation::ByteView modulus, foundation::ByteView exponent, int min_bits);

// EC public key from an uncompressed point; null when the point is not on the curve.
PkeyPtr ec_public_key(foundation::EccCurve c, foundation::ByteView point);
// EC private key from a big-endian scalar; null when refused.
PkeyPtr ec_private_key(foundation::EccCurve c, foundation::ByteView scalar);

// Raw ECDH: the x-coordinate of the shared point, or nothing.
std::optional<foundation::SecretBytes> ecdh(EVP_PKEY* own, EVP_PKEY* peer);

// RSA modulus bits of a key.
int rsa_bits(EVP_PKEY* k);

}  // namespace qnl_aws_lc_prov::detail
