#pragma once
// Claims for tests of the evidence bundle: one of every kind, each with a record that writes
// something beyond its defaults where that shows the payload travelled whole.

#include <utility>
#include <vector>

#include "qnl_posture_evidence/evidence_bundle.hpp"

namespace qnl_posture_evidence::testing {

inline const qnl_wire::UtcTimestamp kSampleTime = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);

template <std::size_t... I>
std::vector<SubmodClaim> default_claims(std::index_sequence<I...>) {
  return {SubmodClaim(std::in_place_index<I>)...};
}

// Claim i is of kind i.
inline std::vector<SubmodClaim> one_claim_of_each_kind() {
  auto claims = default_claims(std::make_index_sequence<kSubmodClaimKinds>());
  TpmQuote quote;
  quote.tpm2b_attest = {0xff, 0x54, 0x43, 0x47};
  quote.tpmt_signature = {0x00, 0x18};
  quote.ak_name = {0x00, 0x0b, 0x01};
  claims[0] = quote;
  PcrSnapshot pcrs;
  pcrs.values = {{0, qnl_wire::Bytes(32, 0xaa)}, {7, qnl_wire::Bytes(32, 0x07)}};
  claims[2] = pcrs;
  claims[13] = ImaLog{{1, 2, 3}};
  claims[14] = UefiLog{{1, 2, 3}};
  CpuInfo cpu;
  cpu.model_name = "Example CPU @ 3.0GHz";
  cpu.logical_cores = 8;
  cpu.collected_at = kSampleTime;
  claims[27] = cpu;
  LinuxLocalUsers users;
  users.users.push_back(LinuxUserAccount{});
  users.users.back().username = "svc";
  users.users.back().uid = 4294967295u;
  users.total_count = 1;
  users.collected_at = kSampleTime;
  claims[30] = LocalUsers(std::in_place_index<1>, users);
  claims[37] = MdmEnrollment(std::in_place_index<3>);
  claims[5] = SystemSecurity(std::in_place_index<3>);
  claims[50] = InstalledServices(std::in_place_index<1>);
  return claims;
}

}  // namespace qnl_posture_evidence::testing
