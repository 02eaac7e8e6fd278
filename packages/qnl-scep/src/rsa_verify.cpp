#include <openssl/evp.h>
#include <openssl/x509.h>

#include "qnl_scep/cert_rep.hpp"
#include "qnl_scep/vocabulary.hpp"

namespace qnl_scep {

namespace {
const EVP_MD* digest_of(std::span<const std::uint64_t> oid) {
  const std::string dotted = foundation::oid_to_string(oid);
  if (dotted == "1.3.14.3.2.26") return EVP_sha1();
  if (dotted == "2.16.840.1.101.3.4.2.1") return EVP_sha256();
  if (dotted == "2.16.840.1.101.3.4.2.2") return EVP_sha384();
  if (dotted == "2.16.840.1.101.3.4.2.3") return EVP_sha512();
  return nullptr;
}
}  // namespace

std::optional<Bytes> digest_by_oid(std::span<const std::uint64_t> oid, foundation::ByteView data) {
  const EVP_MD* md = digest_of(oid);
  if (!md) return std::nullopt;
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<std::vector<std::uint64_t>> digest_of_rsa_signature(std::span<const std::uint64_t> signature_oid) {
  const std::string dotted = foundation::oid_to_string(signature_oid);
  if (dotted == "1.2.840.113549.1.1.5") return std::vector<std::uint64_t>{1, 3, 14, 3, 2, 26};
  if (dotted == "1.2.840.113549.1.1.11") return std::vector<std::uint64_t>{2, 16, 840, 1, 101, 3, 4, 2, 1};
  if (dotted == "1.2.840.113549.1.1.12") return std::vector<std::uint64_t>{2, 16, 840, 1, 101, 3, 4, 2, 2};
  if (dotted == "1.2.840.113549.1.1.13") return std::vector<std::uint64_t>{2, 16, 840, 1, 101, 3, 4, 2, 3};
  return std::nullopt;
}

bool rsa_pkcs1_verifies(foundation::ByteView spki, std::span<const std::uint64_t> digest_oid,
                        foundation::ByteView message, foundation::ByteView signature) {
  const EVP_MD* md = digest_of(digest_oid);
  if (!md) return false;
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (!key) return false;
  bool ok = false;
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace qnl_scep
