#include "qnl_tpm/pcr.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qnl_tpm {

namespace {
constexpr std::uint8_t kSelectOctets = 3;
}  // namespace

qnl_error::Result<std::uint32_t> pcr_index_to_slot(std::uint32_t index) {
  if (index > 31) return std::unexpected(qnl_error::Error(fmt::format("PCR index {} out of range (0-31)", index)));
  return std::uint32_t{1} << index;
}

qnl_error::Result<TpmHashAlgorithm> algorithm_code_index(DigestAlgorithm algorithm) {
  auto h = to_tpm_hash_algorithm(algorithm);
  if (!h) return std::unexpected(qnl_error::Error(std::move(h.error())));
  return *h;
}

qnl_error::Result<DigestAlgorithm> algorithm_code_from_index(TpmHashAlgorithm algorithm) {
  if (auto d = digest_from_tpm_alg_id(tpm_alg_id(algorithm))) return *d;
  return std::unexpected(qnl_error::Error(fmt::format("Unsupported hashing algorithm: {}", debug_name(algorithm))));
}

std::expected<TpmPcrSelection, foundation::KeyProviderError> pcr_selection_from_indices(
    DigestAlgorithm bank, std::span<const std::uint32_t> indices, bool strict) {
  using foundation::KeyProviderError;
  if (strict && std::any_of(indices.begin(), indices.end(), [](std::uint32_t i) { return i > 31; })) {
    return std::unexpected(KeyProviderError::invalid_argument("pcr index > 31"));
  }
  auto hash = algorithm_code_index(bank);
  if (!hash) {
    return std::unexpected(
        KeyProviderError::unsupported_extension(fmt::format("unsupported bank {}", foundation::debug_name(bank))));
  }
  std::uint32_t slots = 0;
  for (std::uint32_t i : indices) {
    if (auto slot = pcr_index_to_slot(i)) slots |= *slot;
  }
  if (slots >> (8 * kSelectOctets) != 0) {
    const auto first = static_cast<std::uint32_t>(__builtin_ctz(slots >> (8 * kSelectOctets))) + 8 * kSelectOctets;
    return std::unexpected(KeyProviderError::attestation_failure(fmt::format(
        "pcr selection build: PCR {} does not fit a selection of {} octets", first, kSelectOctets)));
  }
  TpmPcrSelection out;
  out.value.count = 1;
  TPMS_PCR_SELECTION& entry = out.value.pcrSelections[0];
  entry.hash = tpm_alg_id(*hash);
  entry.sizeofSelect = kSelectOctets;
  for (std::uint8_t octet = 0; octet < kSelectOctets; ++octet) {
    entry.pcrSelect[octet] = static_cast<std::uint8_t>(slots >> (8 * octet));
  }
  return out;
}

std::vector<std::uint32_t> selected_pcrs(const TPMS_PCR_SELECTION& entry) {
  std::vector<std::uint32_t> out;
  const std::size_t octets = std::min<std::size_t>(entry.sizeofSelect, sizeof(entry.pcrSelect));
  for (std::size_t octet = 0; octet < octets; ++octet) {
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
      if ((entry.pcrSelect[octet] >> bit) & 1u) out.push_back(static_cast<std::uint32_t>(octet * 8 + bit));
    }
  }
  return out;
}

}  // namespace qnl_tpm
