#pragma once
// The key types a TPM can make, as both provider generations read them from the TPM's answers.

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "foundation/crypto_vocabulary.hpp"
#include "qnl_tpm/types.hpp"

namespace qnl_tpm_prov::detail {

// From the supported curves (when the TPM answered): p256 for NIST P-256 (0x0003), p384 for NIST
// P-384 (0x0004); without an answer both when an algorithm name holds "ecc" (any case). Then
// rsa2048 and rsa4096 when an algorithm name holds "rsa" (any case). rsa1024 never.
inline std::vector<foundation::KeyType> tpm_key_types(const std::set<qnl_tpm::EccCurve>* curves,
                                                      const std::vector<std::string>& algorithm_names) {
  auto any_contains = [&](std::string_view part) {
    return std::any_of(algorithm_names.begin(), algorithm_names.end(), [&](std::string name) {
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return name.find(part) != std::string::npos;
    });
  };
  std::vector<foundation::KeyType> types;
  if (curves) {
    if (curves->contains(qnl_tpm::EccCurve{0x0003})) types.push_back(foundation::KeyType::EccP256);
    if (curves->contains(qnl_tpm::EccCurve{0x0004})) types.push_back(foundation::KeyType::EccP384);
  } else if (any_contains("ecc")) {
    types = {foundation::KeyType::EccP256, foundation::KeyType::EccP384};
  }
  if (any_contains("rsa")) {
    types.push_back(foundation::KeyType::Rsa2048);
    types.push_back(foundation::KeyType::Rsa4096);
  }
  return types;
}

}  // namespace qnl_tpm_prov::detail
