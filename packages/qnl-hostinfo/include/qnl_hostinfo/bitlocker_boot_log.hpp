#pragma once
// What the running boot's measured-boot log says for BitLocker: whether it holds the event a
// TPM-based unlock leaves (EV_IPL on PCR 11), and which of PCR 7 and PCR 11 the log's SHA-256
// replay gives a value. No TPM is read. Blocking; events under
// "qnl_hostinfo::provider::windows_bitlocker".

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"

namespace qnl_hostinfo {

struct PcrBankEntry {
  std::string algorithm;  // "sha256"
  std::uint32_t pcr_index = 0;
  friend bool operator==(const PcrBankEntry&, const PcrBankEntry&) = default;
};

// True at the first EV_IPL event on PCR 11. Platform failures: the folder lookup's own text,
// "WBCL streaming failed: ...", "WBCL record parse error: ...".
std::expected<bool, HostCollectorError> scan_bitlocker_unlock_event(qnl_platform::Machine& machine);

// ("sha256", 7) and ("sha256", 11) when the replay has them. Platform failures: "WBCL path
// unavailable: ...", "WBCL streaming failed: ...", "WBCL PCR replay failed: ...".
std::expected<std::vector<PcrBankEntry>, HostCollectorError> read_wbcl_pcr_entries(qnl_platform::Machine& machine);

}  // namespace qnl_hostinfo
