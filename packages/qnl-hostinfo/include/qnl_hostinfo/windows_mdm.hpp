#pragma once
// Device management enrollment, seen from five sides (tiers): the machine certificate store's MDM
// identity certificate, the Enrollments registry, the Azure AD join registry, domain membership
// (WMI, windows_wmi_info.hpp) and the PolicyManager key. Each tier reports findings; the merge
// decides whether and how the device is enrolled, and lists every failed tier. The tiers are
// blocking (registry, certificate store); the caller runs them together on the blocking pool.
//
//   auto t2 = detect_enrollments_tier(machine.registry());
//   auto info = merge_mdm_tiers(std::move(outcomes));   // WindowsMdmInfo, never a failure
//
// Events: "qnl_hostinfo::provider::windows_mdm".

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace qnl_hostinfo {

// Tier 1: the first certificate of LocalMachine\My that looks like an MDM identity.
struct CertStoreTierResult {
  bool has_identity_cert = false;
  std::optional<std::string> cert_thumbprint;  // SHA-1, upper-case hexadecimal
  std::optional<bool> is_key_hardware_backed;  // CNG keys only
  std::vector<qnl_wire::Bytes> cert_chain_der;  // the identity certificate first
  friend bool operator==(const CertStoreTierResult&, const CertStoreTierResult&) = default;
};
// Tier 2: the first enrollment with a provider or a server.
struct EnrollmentsTierResult {
  std::optional<std::string> provider_id;
  std::optional<std::string> organization;  // from the enrollment's UPN
  std::optional<std::string> server_url;
  friend bool operator==(const EnrollmentsTierResult&, const EnrollmentsTierResult&) = default;
};
// Tier 3.
struct AadJoinTierResult {
  std::optional<std::string> tenant_id;
  std::optional<std::string> aad_join_user;
  std::optional<std::string> idp_domain;
  bool is_azure_ad_joined = false;
  friend bool operator==(const AadJoinTierResult&, const AadJoinTierResult&) = default;
};

// Never fails: an unavailable store or no matching certificate gives the empty result.
CertStoreTierResult detect_cert_store_tier(qnl_platform::CertificateStore& store);
std::expected<std::optional<EnrollmentsTierResult>, HostCollectorError> detect_enrollments_tier(
    qnl_platform::Registry& registry);
std::expected<AadJoinTierResult, HostCollectorError> detect_aad_join_tier(qnl_platform::Registry& registry);
// Whether device policies are present; nothing when the key cannot be read. Never fails.
std::optional<bool> detect_policy_manager_tier(qnl_platform::Registry& registry);

// A tier that gave no findings: its blocking task was lost (`joined` false, the loss's text) or
// its detector failed (the error's text).
struct TierFailure {
  bool join_failed = false;
  std::string text;
};
template <class T>
using TierOutcome = std::expected<T, TierFailure>;

struct MdmTierOutcomes {
  TierOutcome<CertStoreTierResult> cert_store;
  TierOutcome<std::optional<EnrollmentsTierResult>> enrollments;
  TierOutcome<AadJoinTierResult> aad_join;
  TierOutcome<bool> domain_joined;
  TierOutcome<std::optional<bool>> policy_manager;
};

// The record of the five outcomes, failed tiers logged and listed in tier order. A certificate
// store result without an identity certificate counts as having found nothing.
qnl_posture_evidence::WindowsMdmInfo merge_mdm_tiers(MdmTierOutcomes outcomes);

}  // namespace qnl_hostinfo
