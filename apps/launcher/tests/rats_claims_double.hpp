#pragma once
// Claim sources for the evidence tests, each claim given or failing; the firewall claim is a
// Linux firewall state, the boot-integrity claim a Linux boot record. Kept apart from the ACME
// tests' own files, whose headers cannot share a translation unit with the claim records.

#include "launcher/credentials/rats_evidence.hpp"

namespace credentials_test {

// Failing claims fail with "Data error: <claim> unavailable on purpose".
launcher::credentials::RatsClaimSourceFactory fake_rats_claims(bool firewall, bool boot_integrity);

}  // namespace credentials_test
