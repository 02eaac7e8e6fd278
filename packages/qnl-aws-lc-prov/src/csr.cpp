#include "qnl_aws_lc_prov/csr.hpp"

#include <array>

#include "foundation/certificate.hpp"

namespace qnl_aws_lc_prov {

using foundation::ByteView;
using foundation::Bytes;
using foundation::SigningAlgorithm;

namespace {

Bytes oid(std::initializer_list<std::uint64_t> arcs) {
  std::vector<std::uint64_t> v(arcs);
  return *foundation::der_oid(v);  // constant, valid OIDs
}

}  // namespace

Bytes encode_common_name_subject(std::string_view common_name) {
  ByteView cn(reinterpret_cast<const std::uint8_t*>(common_name.data()), common_name.size());
  auto cn_oid = oid({2, 5, 4, 3});
  auto value = foundation::der_element(0x0C, cn);
  auto atv = foundation::der_sequence({cn_oid, value});
  auto rdn = foundation::der_element(0x31, atv);
  return foundation::der_sequence({rdn});
}

Bytes encode_certification_request_info(ByteView subject_der, const foundation::PublicKey& key, ByteView extensions_der) {
  auto version = foundation::der_unsigned_integer(Bytes{0});
  auto spki = foundation::public_key_to_spki_der(key);
  auto ext_req_oid = oid({1, 2, 840, 113549, 1, 9, 14});
  auto values = foundation::der_element(0x31, extensions_der);
  auto attribute = foundation::der_sequence({ext_req_oid, values});
  auto attributes = foundation::der_element(0xA0, attribute);
  return foundation::der_sequence({version, subject_der, spki, attributes});
}

Bytes encode_certification_request(ByteView info_der, ByteView algorithm_der, ByteView signature) {
  auto sig = foundation::der_bit_string(signature);
  return foundation::der_sequence({info_der, algorithm_der, sig});
}

std::string csr_to_pem(ByteView info_der, ByteView algorithm_der, ByteView signature) {
  return foundation::pem_encode("CERTIFICATE REQUEST", encode_certification_request(info_der, algorithm_der, signature));
}

std::expected<Bytes, foundation::KeyProviderV1Error> csr_algorithm_identifier(SigningAlgorithm algorithm) {
  switch (algorithm) {
    case SigningAlgorithm::RsaWithSha256: return foundation::der_sequence({oid({1, 2, 840, 113549, 1, 1, 11})});
    case SigningAlgorithm::RsaWithSha512: return foundation::der_sequence({oid({1, 2, 840, 113549, 1, 1, 13})});
    case SigningAlgorithm::EcdsaWithSha256: return foundation::der_sequence({oid({1, 2, 840, 10045, 4, 3, 2})});
    case SigningAlgorithm::EcdsaWithSha384: return foundation::der_sequence({oid({1, 2, 840, 10045, 4, 3, 3})});
    default:
      return std::unexpected(foundation::KeyProviderV1Error::unsupported_algorithm(std::string(to_string(algorithm))));
  }
}

std::expected<EcdsaSigningAlgorithm, foundation::KeyProviderV1Error> ecdsa_signing_algorithm_for(
    SigningAlgorithm algorithm) {
  if (algorithm == SigningAlgorithm::EcdsaWithSha256)
    return EcdsaSigningAlgorithm{foundation::EccCurve::P256, foundation::DigestAlgorithm::Sha256};
  if (algorithm == SigningAlgorithm::EcdsaWithSha384)
    return EcdsaSigningAlgorithm{foundation::EccCurve::P384, foundation::DigestAlgorithm::Sha384};
  return std::unexpected(foundation::KeyProviderV1Error::unsupported_algorithm(std::string(to_string(algorithm))));
}

}  // namespace qnl_aws_lc_prov
