#include "foundation/spki.hpp"

#include <algorithm>
#include <array>

#include "foundation/public_key.hpp"

namespace foundation {

namespace {

constexpr std::array<std::uint64_t, 8> kMlDsaArcPrefix{2, 16, 840, 1, 101, 3, 4, 3};

std::size_t mldsa_size(SigningAlgorithm a) {
  switch (a) {
    case SigningAlgorithm::MlDsa44: return 1312;
    case SigningAlgorithm::MlDsa65: return 1952;
    case SigningAlgorithm::MlDsa87: return 2592;
    default: return 0;
  }
}

}  // namespace

DerResult<SpkiFrame> read_spki_frame(DerReader& reader) {
  auto outer = reader.read_sequence();
  if (!outer) return std::unexpected(outer.error());
  auto alg = outer->read_sequence();
  if (!alg) return std::unexpected(alg.error());
  SpkiFrame frame;
  auto oid = alg->read_oid();
  if (!oid) return std::unexpected(oid.error());
  frame.oid = std::move(*oid);
  if (const auto tag = alg->peek_tag()) {
    if ((*tag & 0x1f) == 0x1f) return std::unexpected(DerError{"unsupported tag in algorithm identifier"});
    auto parameter = alg->read(*tag);
    if (!parameter) return std::unexpected(parameter.error());
    frame.parameter_tag = *tag;
    frame.parameter = *parameter;
    if (!alg->empty()) return std::unexpected(DerError{"trailing data in algorithm identifier"});
  }
  auto bits = outer->read(der_tag::kBitString);
  if (!bits) return std::unexpected(bits.error());
  if (bits->empty()) return std::unexpected(DerError{"empty bit string"});
  frame.bit_string = *bits;
  if (!outer->empty()) return std::unexpected(DerError{"trailing data in subject public key info"});
  return frame;
}

std::optional<SigningAlgorithm> mldsa_algorithm_for_oid(std::span<const std::uint64_t> arcs) {
  if (arcs.size() != kMlDsaArcPrefix.size() + 1 ||
      !std::equal(kMlDsaArcPrefix.begin(), kMlDsaArcPrefix.end(), arcs.begin())) {
    return std::nullopt;
  }
  switch (arcs.back()) {
    case 17: return SigningAlgorithm::MlDsa44;
    case 18: return SigningAlgorithm::MlDsa65;
    case 19: return SigningAlgorithm::MlDsa87;
    default: return std::nullopt;
  }
}

std::expected<PqcPublicKey, PublicKeyError> mldsa_public_key(std::optional<SigningAlgorithm> identified,
                                                             bool has_parameters, ByteView key) {
  SigningAlgorithm algorithm;
  if (identified) {
    if (has_parameters) return std::unexpected(PublicKeyError::malformed_encoding());
    if (key.size() != mldsa_size(*identified)) return std::unexpected(PublicKeyError::bad_key_size(key.size()));
    algorithm = *identified;
  } else {
    const auto sets = {SigningAlgorithm::MlDsa44, SigningAlgorithm::MlDsa65, SigningAlgorithm::MlDsa87};
    const auto* found = std::ranges::find(sets, key.size(), mldsa_size);
    if (found == sets.end()) return std::unexpected(PublicKeyError::unsupported_key_type());
    algorithm = *found;
  }
  return PqcPublicKey{algorithm, Bytes(key.begin(), key.end())};
}

}  // namespace foundation
