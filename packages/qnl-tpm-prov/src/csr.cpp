// Certificate requests for TPM-held keys.

#include "qnl_tpm_prov/csr.hpp"

#include <openssl/evp.h>

#include <utility>

#include "foundation/der.hpp"
#include "foundation/public_key.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_tpm_prov/csr_signer.hpp"
#include "qnl_wire/codecs.hpp"

#ifndef TARNU_PRIVATE_ENTERPRISE_NUMBER
#define TARNU_PRIVATE_ENTERPRISE_NUMBER 32473
#endif

namespace qnl_tpm_prov {

using foundation::ByteView;
using foundation::Bytes;
using foundation::SigningAlgorithm;

namespace {

Bytes oid(std::initializer_list<std::uint64_t> arcs) {
  const std::vector<std::uint64_t> v(arcs);
  return *foundation::der_oid(v);  // constant, valid identifiers
}

std::vector<std::uint64_t> attribute_oid(qnl_tpm::SubjectAttribute a) {
  switch (a) {
    case qnl_tpm::SubjectAttribute::CommonName: return {2, 5, 4, 3};
    case qnl_tpm::SubjectAttribute::Country: return {2, 5, 4, 6};
    case qnl_tpm::SubjectAttribute::Locality: return {2, 5, 4, 7};
    case qnl_tpm::SubjectAttribute::StateOrProvince: return {2, 5, 4, 8};
    case qnl_tpm::SubjectAttribute::Organization: return {2, 5, 4, 10};
    case qnl_tpm::SubjectAttribute::OrganizationalUnit: return {2, 5, 4, 11};
  }
  return {2, 5, 4, 3};
}

// The SubjectPublicKeyInfo the request carries: the algorithm the signing algorithm calls for,
// with the key's own public key bits; other algorithms keep the key's own identifier.
qnl_error::Result<Bytes> request_spki(ByteView spki_der, SigningAlgorithm algorithm) {
  foundation::DerReader reader(spki_der);
  auto spki = foundation::read_spki(reader);
  if (!spki) return qnl_error::fail(spki.error().message);
  const ByteView bits = spki->second;
  Bytes algorithm_id;
  switch (algorithm) {
    case SigningAlgorithm::RsaWithSha256:
    case SigningAlgorithm::RsaWithSha384:
    case SigningAlgorithm::RsaWithSha512:
      algorithm_id = foundation::der_sequence({oid({1, 2, 840, 113549, 1, 1, 1}), foundation::der_null()});
      break;
    case SigningAlgorithm::EcdsaWithSha256:
      algorithm_id = foundation::der_sequence({oid({1, 2, 840, 10045, 2, 1}), oid({1, 2, 840, 10045, 3, 1, 7})});
      break;
    case SigningAlgorithm::EcdsaWithSha384:
      algorithm_id = foundation::der_sequence({oid({1, 2, 840, 10045, 2, 1}), oid({1, 3, 132, 0, 34})});
      break;
    default:
      return Bytes(spki_der.begin(), spki_der.end());
  }
  return foundation::der_sequence({algorithm_id, foundation::der_bit_string(bits)});
}

}  // namespace

std::uint32_t private_enterprise_number() { return TARNU_PRIVATE_ENTERPRISE_NUMBER; }

std::vector<std::uint64_t> key_properties_digest_oid() {
  return {1, 3, 6, 1, 4, 1, private_enterprise_number(), 10, 2, 2};
}

Bytes csr_signature_algorithm_der(SigningAlgorithm algorithm) {
  switch (algorithm) {
    case SigningAlgorithm::RsaWithSha256:
      return foundation::der_sequence({oid({1, 2, 840, 113549, 1, 1, 11}), foundation::der_null()});
    case SigningAlgorithm::RsaWithSha384:
      return foundation::der_sequence({oid({1, 2, 840, 113549, 1, 1, 12}), foundation::der_null()});
    case SigningAlgorithm::RsaWithSha512:
      return foundation::der_sequence({oid({1, 2, 840, 113549, 1, 1, 13}), foundation::der_null()});
    case SigningAlgorithm::EcdsaWithSha256: return foundation::der_sequence({oid({1, 2, 840, 10045, 4, 3, 2})});
    case SigningAlgorithm::EcdsaWithSha384: return foundation::der_sequence({oid({1, 2, 840, 10045, 4, 3, 3})});
    default: return foundation::der_sequence({oid({1, 2, 840, 113549, 1, 1, 12}), foundation::der_null()});
  }
}

qnl_error::Result<Bytes> csr_subject_der(std::string_view subject) {
  auto name = qnl_tpm::subject_name_from_dn(subject);
  if (!name) return std::unexpected(std::move(name.error()));
  std::vector<Bytes> rdns;
  for (const auto& [attribute, value] : name->entries) {
    auto text = foundation::der_utf8_string(value);
    if (!text) return qnl_error::fail(text.error().message);
    auto type = foundation::der_oid(attribute_oid(attribute));
    const Bytes atv = foundation::der_sequence({*type, *text});
    rdns.push_back(foundation::der_element(foundation::der_tag::kSet, atv));
  }
  return foundation::der_sequence_of(rdns);
}

std::string key_properties_digest_hex(std::string_view properties_json) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(properties_json.data(), properties_json.size(), md, &len, EVP_sha384(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::string csr_pem_crlf(ByteView der) {
  const std::string b64 = qnl_wire::base64_encode(der);
  std::string out = "-----BEGIN CERTIFICATE REQUEST-----\r\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\r\n";
  out += "-----END CERTIFICATE REQUEST-----\r\n";
  return out;
}

qnl_runtime::Task<qnl_error::Result<std::string>> create_tpm_csr(TpmCsrKey key, std::string subject,
                                                                foundation::KeyCreationProperties properties) {
  const std::string digest_hex = key_properties_digest_hex(foundation::to_json(properties));
  auto subject_der = csr_subject_der(subject);
  if (!subject_der) co_return std::unexpected(std::move(subject_der.error()));
  auto spki = request_spki(key.spki_der, key.algorithm);
  if (!spki) co_return std::unexpected(std::move(spki.error()));

  auto digest_text = foundation::der_utf8_string(digest_hex);
  const Bytes extension =
      foundation::der_sequence({*foundation::der_oid(key_properties_digest_oid()), foundation::der_octet_string(*digest_text)});
  const Bytes extensions = foundation::der_sequence({extension});
  const Bytes attribute =
      foundation::der_sequence({oid({1, 2, 840, 113549, 1, 9, 14}), foundation::der_element(foundation::der_tag::kSet, extensions)});
  const Bytes info = foundation::der_sequence({foundation::der_unsigned_integer(Bytes{0}), *subject_der, *spki,
                                               foundation::der_element(0xA0, attribute)});

  qnl_tpm::TpmObjectBlob working{key.blob.out_private.clone(), key.blob.out_public};
  const ByteView to_sign(info);
  auto signing = csr_signing_sequence(key.tpm, working, key.parent, key.algorithm, to_sign, std::move(key.auth_value));
  auto signature = co_await std::move(signing);
  if (!signature) co_return qnl_error::fail("Remote key error");

  const Bytes request =
      foundation::der_sequence({info, csr_signature_algorithm_der(key.algorithm), foundation::der_bit_string(*signature)});
  co_return csr_pem_crlf(request);
}

}  // namespace qnl_tpm_prov
