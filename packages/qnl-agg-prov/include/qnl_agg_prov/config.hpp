#pragma once
// The configuration every aggregate provider keeps a copy of: the key-creation requirements the
// aggregate key provider checks, and the digest settings of the primitive-provider wiring.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace qnl_agg_prov {

// `digest_order`: 0 hardware first, 1 software first.
inline constexpr std::uint8_t kDigestOrderSoftwareFirst = 1;

struct AggregateConfig {
  // Copied along, read by nobody.
  std::optional<std::string> profile;
  std::optional<std::unordered_set<std::uint16_t>> allowed_codes;
  // The least security strength, in bits, of the key type of a created key.
  std::uint16_t min_security_bits = 128;
  std::uint8_t digest_order = kDigestOrderSoftwareFirst;
  std::uint8_t allow_legacy_digests = 0;
  std::uint8_t reserved = 0;  // copied along, read by nobody
  // 0: key creation needs some provider that can attest; anything else: no such need.
  std::uint8_t attestation_requirement = 0;
  // 0: key creation needs the TPM or software provider to be FIPS-validated; anything else: no.
  std::uint8_t fips_requirement = 2;
};

// What the wiring uses when it is given no configuration (attestation required).
inline AggregateConfig default_aggregate_config() { return AggregateConfig{}; }
// What the local service and the enrollment flow pass: the default without the attestation
// requirement.
inline AggregateConfig callers_aggregate_config() {
  AggregateConfig c;
  c.attestation_requirement = 2;
  return c;
}

}  // namespace qnl_agg_prov
