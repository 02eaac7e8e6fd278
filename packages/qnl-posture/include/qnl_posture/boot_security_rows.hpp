#pragma once
// The boot and kernel-integrity rows of the `hostinfo` source: every Boot query (the Secure Boot
// state), and the Security queries Elam, DriverSignatures and DriverSigningPolicy. None of them
// fails the query: a failed ELAM detection answers nothing with the warning "ELAM detection
// failed", a failed driver enumeration nothing, a lost blocking task of the signing policy
// nothing with "spawn_blocking failed for driver signing policy".

#include <memory>

#include "qnl_platform/machine.hpp"
#include "qnl_posture/source.hpp"

namespace qnl_posture {

void wire_boot_security_collectors(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_posture
