#pragma once
// The `hostinfo` source's protection answers: Security Firewall (the firewall state, or none with a
// warning when its collection fails), Security Antivirus (always a record) and Security
// VolumeEncryption (the BitLocker summary, or none when the volumes cannot be read).
//
//   auto data = co_await firewall_answer(machine, config, digests);   // HostData::Firewall

#include <memory>

#include "foundation/crypto_providers.hpp"
#include "qnl_hostinfo/windows_firewall.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture/source.hpp"

namespace qnl_posture {

// The collector's settings of a query's firewall settings; `digests` is taken only when the
// query asks for the rule-set digest.
qnl_hostinfo::WindowsFirewallQueryConfig firewall_query_config(const FirewallCollectionConfig& config,
                                                               std::shared_ptr<const foundation::DigestProvider> digests);

qnl_runtime::Task<HostData> firewall_answer(FirewallCollectionConfig config, qnl_hostinfo::FirewallReaders readers,
                                            std::shared_ptr<const foundation::DigestProvider> digests);
qnl_runtime::Task<HostData> antivirus_answer(std::shared_ptr<qnl_platform::Machine> machine);
// Security VolumeEncryption: the BitLocker summary, absent when the volumes cannot be read.
qnl_runtime::Task<HostData> volume_encryption_answer(std::shared_ptr<qnl_platform::Machine> machine);

// Wires Security Firewall, Antivirus and VolumeEncryption for `machine` (the software digest
// provider for the rule-set digest).
void wire_protection_collectors(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_posture
