#pragma once
// TPM keys in X.509 terms: a TPM public area as a DER SubjectPublicKeyInfo and back (RSA, and ECC
// on NIST P-256, P-384 and P-521), the r and s halves of a TPM ECDSA signature as a DER
// Ecdsa-Sig-Value, and a distinguished-name text as the ordered subject of a certificate request.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_tpm/types.hpp"

namespace qnl_tpm {

// RSA: rsaEncryption with the modulus and the exponent (0 meaning 65537); ECC: id-ecPublicKey with
// the named curve and the uncompressed point. Other kinds and curves fail.
qnl_error::Result<SubjectPublicKeyInfo> tpm_public_to_spki(const TPMT_PUBLIC& public_area);

// SEQUENCE { r INTEGER, s INTEGER } from big-endian r and s.
Bytes ecdsa_signature_to_der(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s);

// The public area of an external signing key (sign only, no policy) for TPM2_LoadExternal, from a
// DER SubjectPublicKeyInfo, with `name_alg` as its name algorithm. The whole input must be the SPKI.
qnl_error::Result<TpmPublic> spki_to_tpm_public(std::span<const std::uint8_t> der, TpmHashAlgorithm name_alg);

// The attributes a certificate-request subject may carry.
enum class SubjectAttribute : std::uint8_t { CommonName, Country, Locality, StateOrProvince, Organization, OrganizationalUnit };

// The subject of a certificate request: each attribute once, in the order of its first
// appearance, holding its last value (written as UTF8String).
struct SubjectName {
  std::vector<std::pair<SubjectAttribute, std::string>> entries;
  friend bool operator==(const SubjectName&, const SubjectName&) = default;
};

qnl_error::Result<SubjectName> subject_name_from_dn(std::string_view dn);

}  // namespace qnl_tpm
