#pragma once
// An attestation in JSON: {"type":"tpm"|"piv"|"ase","data":"<standard base64 with padding>"}.

#include "foundation/crypto_vocabulary.hpp"
#include "foundation/der.hpp"
#include "qnl_wire/record.hpp"

namespace foundation {

struct AttestationBlob {
  AttestationKind type = AttestationKind::Tpm;
  Bytes data;
  friend bool operator==(const AttestationBlob&, const AttestationBlob&) = default;
};

}  // namespace foundation

template <>
inline constexpr auto qnl_wire::schema<foundation::AttestationKind> =
    qnl_wire::unit_enum<foundation::AttestationKind>("AttestationKind", "tpm", "piv", "ase");

template <>
inline constexpr auto qnl_wire::schema<foundation::AttestationBlob> = qnl_wire::record<foundation::AttestationBlob>(
    "AttestationBlob", qnl_wire::field<&foundation::AttestationBlob::type>("type"),
    qnl_wire::field<&foundation::AttestationBlob::data>("data").with<qnl_wire::Base64Codec>());
