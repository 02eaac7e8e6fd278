#pragma once
// The TPM quote as evidence: the signed attestation and signature as the TPM marshalled them, the
// PCRs the quote covers (bank by bank), the attestation key's name and what kind of key it is.
// Bytes are base64url text without padding.

#include <cstdint>
#include <vector>

#include "qnl_wire/record.hpp"
#include "qv_ai_domain/attestation_records.hpp"
#include "qv_ai_domain/key_vocabulary.hpp"

namespace qv_ai_domain {

// The PCRs of one bank covered by a quote, ascending.
struct TpmPcrSelection {
  DigestAlgorithm hash_alg = DigestAlgorithm::Sha256;
  std::vector<std::uint32_t> pcr_indexes;
  friend bool operator==(const TpmPcrSelection&, const TpmPcrSelection&) = default;
};

struct TpmQuote {
  Bytes tpm2b_attest;    // the marshalled TPMS_ATTEST, as signed
  Bytes tpmt_signature;  // the marshalled TPMT_SIGNATURE
  std::vector<TpmPcrSelection> pcr_selection;
  Bytes ak_name;
  TpmAkAttributes ak_attributes;
  friend bool operator==(const TpmQuote&, const TpmQuote&) = default;
};

}  // namespace qv_ai_domain

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::TpmPcrSelection> = qnl_wire::record<qv_ai_domain::TpmPcrSelection>(
    "TpmPcrSelection", qnl_wire::field<&qv_ai_domain::TpmPcrSelection::hash_alg>("hash_alg"),
    qnl_wire::field<&qv_ai_domain::TpmPcrSelection::pcr_indexes>("pcr_indexes"));
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::TpmQuote> = qnl_wire::record<qv_ai_domain::TpmQuote>(
    "TpmQuote", qnl_wire::field<&qv_ai_domain::TpmQuote::tpm2b_attest>("tpm2b_attest"),
    qnl_wire::field<&qv_ai_domain::TpmQuote::tpmt_signature>("tpmt_signature"),
    qnl_wire::field<&qv_ai_domain::TpmQuote::pcr_selection>("pcr_selection"),
    qnl_wire::field<&qv_ai_domain::TpmQuote::ak_name>("ak_name"),
    qnl_wire::field<&qv_ai_domain::TpmQuote::ak_attributes>("ak_attributes"));
