#pragma once
// The frame of a SubjectPublicKeyInfo as it stands on the wire, and the one rule that turns an
// ML-DSA identifier and key into a key. Every reader of ML-DSA keys (this library's and the
// provider's) goes through these, so they accept and refuse the same forms.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "foundation/crypto_error.hpp"
#include "foundation/crypto_vocabulary.hpp"
#include "foundation/der.hpp"

namespace foundation {

struct PqcPublicKey;

// SEQUENCE { SEQUENCE { OID, [one parameter element] }, BIT STRING }, nothing else inside.
struct SpkiFrame {
  std::vector<std::uint64_t> oid;
  // The parameter element when there is one (NULL included): its tag and contents.
  std::optional<std::uint8_t> parameter_tag;
  ByteView parameter;
  // The BIT STRING contents as they are: the unused-bit count, then the bits. Never empty.
  ByteView bit_string;
};

// Reads one SPKI; the reader is advanced past it (what follows is the caller's). Fails on an empty
// BIT STRING, a second parameter element or anything after the BIT STRING inside the SPKI.
DerResult<SpkiFrame> read_spki_frame(DerReader& reader);

// The ML-DSA parameter set an identifier names (2.16.840.1.101.3.4.3.17, .18, .19), if any.
std::optional<SigningAlgorithm> mldsa_algorithm_for_oid(std::span<const std::uint64_t> arcs);

// The ML-DSA rule: a key under one of the three identifiers must have no parameters at all (a NULL
// is a parameter) and exactly that set's length; under any other identifier (a pre-standard one,
// say) the key length alone decides the set, and a length of no set is an unsupported key type.
std::expected<PqcPublicKey, PublicKeyError> mldsa_public_key(std::optional<SigningAlgorithm> identified,
                                                             bool has_parameters, ByteView key);

}  // namespace foundation
