// ML-DSA SubjectPublicKeyInfo: algorithm identifiers, and the reader and writer on foundation's
// SPKI frame and ML-DSA rule.

#include <algorithm>
#include <array>
#include <string>

#include "foundation/public_key.hpp"
#include "foundation/spki.hpp"
#include "qnl_aws_lc_prov/mldsa.hpp"

namespace qnl_aws_lc_prov::mldsa {
namespace {

// 2.16.840.1.101.3.4.3.{17,18,19}
constexpr std::array<std::uint8_t, 9> kOid44{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
constexpr std::array<std::uint8_t, 9> kOid65{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
constexpr std::array<std::uint8_t, 9> kOid87{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

SpkiError asn1(const foundation::DerError& e) { return SpkiError{SpkiErrorKind::Asn1, e.message, 0}; }

foundation::SigningAlgorithm signing_algorithm(ParameterSet set) {
  switch (set) {
    case ParameterSet::MlDsa44: return foundation::SigningAlgorithm::MlDsa44;
    case ParameterSet::MlDsa65: return foundation::SigningAlgorithm::MlDsa65;
    case ParameterSet::MlDsa87: break;
  }
  return foundation::SigningAlgorithm::MlDsa87;
}

ParameterSet parameter_set(foundation::SigningAlgorithm algorithm) {
  switch (algorithm) {
    case foundation::SigningAlgorithm::MlDsa44: return ParameterSet::MlDsa44;
    case foundation::SigningAlgorithm::MlDsa65: return ParameterSet::MlDsa65;
    default: return ParameterSet::MlDsa87;
  }
}

SpkiError spki_error(const foundation::PublicKeyError& e) {
  using V = foundation::PublicKeyError::Variant;
  switch (e.variant()) {
    case V::BadKeySize: return SpkiError{SpkiErrorKind::BadKeySize, {}, e.size()};
    case V::UnsupportedKeyType: return SpkiError{SpkiErrorKind::UnsupportedKeyType, {}, 0};
    default: return SpkiError{SpkiErrorKind::MalformedEncoding, {}, 0};
  }
}

}  // namespace

std::string_view oid_text(ParameterSet set) {
  switch (set) {
    case ParameterSet::MlDsa44: return "2.16.840.1.101.3.4.3.17";
    case ParameterSet::MlDsa65: return "2.16.840.1.101.3.4.3.18";
    case ParameterSet::MlDsa87: break;
  }
  return "2.16.840.1.101.3.4.3.19";
}

std::span<const std::uint8_t> oid_der(ParameterSet set) {
  switch (set) {
    case ParameterSet::MlDsa44: return kOid44;
    case ParameterSet::MlDsa65: return kOid65;
    case ParameterSet::MlDsa87: break;
  }
  return kOid87;
}

std::optional<ParameterSet> parameter_set_for_oid(std::span<const std::uint8_t> oid_content) {
  for (const auto set : {ParameterSet::MlDsa44, ParameterSet::MlDsa65, ParameterSet::MlDsa87}) {
    const auto oid = oid_der(set);
    if (std::ranges::equal(oid, oid_content)) return set;
  }
  return std::nullopt;
}

std::optional<ParameterSet> parameter_set_for_oid_arcs(std::span<const std::uint64_t> arcs) {
  const auto algorithm = foundation::mldsa_algorithm_for_oid(arcs);
  if (!algorithm) return std::nullopt;
  return parameter_set(*algorithm);
}

std::string SpkiError::message() const {
  switch (kind) {
    case SpkiErrorKind::Asn1: return "asn1  error: " + asn1_detail;
    case SpkiErrorKind::UnsupportedKeyType: return "unsupported key type";
    case SpkiErrorKind::BadKeySize: return "bad key size";
    case SpkiErrorKind::MalformedEncoding: break;
  }
  return "malformed key encoding";
}

namespace {

// foundation's ML-DSA rule on the identifier and key, then this reader's own refusal of a BIT
// STRING with unused bits (a key is whole bytes).
std::expected<MlDsaPublicKey, SpkiError> decide(std::optional<foundation::SigningAlgorithm> identified,
                                                bool has_parameters, std::uint8_t unused_bits,
                                                std::span<const std::uint8_t> key_bits) {
  auto key = foundation::mldsa_public_key(identified, has_parameters, key_bits);
  if (!key) return std::unexpected(spki_error(key.error()));
  if (unused_bits != 0) return std::unexpected(SpkiError{SpkiErrorKind::MalformedEncoding, {}, 0});
  return MlDsaPublicKey{parameter_set(key->algorithm), std::move(key->key)};
}

}  // namespace

std::expected<MlDsaPublicKey, SpkiError> public_key_from_spki_parts(
    std::span<const std::uint8_t> oid_content, bool has_parameters, std::uint8_t unused_bits,
    std::span<const std::uint8_t> key_bits) {
  std::optional<foundation::SigningAlgorithm> identified;
  if (const auto set = parameter_set_for_oid(oid_content)) identified = signing_algorithm(*set);
  return decide(identified, has_parameters, unused_bits, key_bits);
}

std::expected<MlDsaPublicKey, SpkiError> public_key_from_spki_der(std::span<const std::uint8_t> der) {
  foundation::DerReader reader(der);
  auto frame = foundation::read_spki_frame(reader);
  if (!frame) return std::unexpected(asn1(frame.error()));
  if (!reader.empty()) return std::unexpected(asn1(foundation::DerError{"trailing data after SubjectPublicKeyInfo"}));
  const std::uint8_t unused = frame->bit_string[0];
  if (unused > 7 || (unused != 0 && frame->bit_string.size() == 1)) {
    return std::unexpected(asn1(foundation::DerError{"invalid BIT STRING unused-bit count"}));
  }
  return decide(foundation::mldsa_algorithm_for_oid(frame->oid), frame->parameter_tag.has_value(), unused,
                frame->bit_string.subspan(1));
}

std::vector<std::uint8_t> public_key_to_spki_der(ParameterSet set, std::span<const std::uint8_t> key) {
  return foundation::public_key_to_spki_der(
      foundation::PqcPublicKey{signing_algorithm(set), foundation::Bytes(key.begin(), key.end())});
}

}  // namespace qnl_aws_lc_prov::mldsa
