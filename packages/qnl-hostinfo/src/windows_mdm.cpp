#include "qnl_hostinfo/windows_mdm.hpp"

#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_registry.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_mdm";
constexpr win32::Handle kHklm = win32::kHkeyLocalMachine;
constexpr std::string_view kEnrollments = "SOFTWARE\\Microsoft\\Enrollments";
constexpr std::string_view kJoinInfo = "SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo";
constexpr std::string_view kPolicyManager = "SOFTWARE\\Microsoft\\PolicyManager\\current\\device";

std::optional<std::string> string_value(const RegistryKey& key, std::string_view name) {
  auto v = registry_query_string(key, name);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::string or_text(const std::optional<std::string>& v, std::string_view otherwise) {
  return v ? *v : std::string(otherwise);
}

}  // namespace

std::expected<std::optional<EnrollmentsTierResult>, HostCollectorError> detect_enrollments_tier(
    qnl_platform::Registry& registry) {
  auto root = open_registry_key(registry, kHklm, kEnrollments);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) {
    TLOG_DEBUG(kTarget, "Enrollments registry key absent (device not MDM enrolled via Tier 2)");
    return std::nullopt;
  }
  auto names = registry_enum_subkeys(**root);
  if (!names) return std::unexpected(std::move(names.error()));
  if (names->empty()) {
    TLOG_DEBUG(kTarget, "No enrollment subkeys found (device not MDM enrolled via Tier 2)");
    return std::nullopt;
  }
  for (const auto& name : *names) {
    auto sub = open_registry_key(registry, root->value().get(), name);
    if (!sub) return std::unexpected(std::move(sub.error()));
    if (!*sub) continue;  // gone since the listing
    EnrollmentsTierResult r;
    r.provider_id = string_value(**sub, "ProviderID");
    auto upn = string_value(**sub, "UPN");
    r.server_url = string_value(**sub, "ServerURL");
    if (upn) {
      auto at = upn->find('@');
      if (at != std::string::npos) {
        auto next = upn->find('@', at + 1);
        r.organization = upn->substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      }
    }
    if (!r.provider_id && !r.server_url) continue;  // a UPN alone does not qualify
    TLOG_DEBUG(kTarget, "Found MDM enrollment in Tier 2 registry", log::field("guid", name),
               log::field("provider", or_text(r.provider_id, "<none>")));
    return r;
  }
  return std::nullopt;
}

std::expected<AadJoinTierResult, HostCollectorError> detect_aad_join_tier(qnl_platform::Registry& registry) {
  AadJoinTierResult r;
  auto root = open_registry_key(registry, kHklm, kJoinInfo);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) {
    TLOG_DEBUG(kTarget, "CloudDomainJoin registry key absent (not AAD joined)");
    return r;
  }
  auto names = registry_enum_subkeys(**root);
  if (!names) {
    TLOG_WARN(kTarget, "CloudDomainJoin GUID enumeration failed \u2014 AAD join confirmed but details unavailable",
              log::error(names.error().message()));
    r.is_azure_ad_joined = true;
    return r;
  }
  if (names->empty()) {
    TLOG_DEBUG(kTarget, "CloudDomainJoin key present but no GUID subkeys (not AAD joined)");
    return r;
  }
  const std::string& guid = names->front();
  auto sub = open_registry_key(registry, root->value().get(), guid);
  if (!sub) return std::unexpected(std::move(sub.error()));
  r.is_azure_ad_joined = true;
  if (!*sub) {
    TLOG_WARN(kTarget, "Could not open CloudDomainJoin GUID subkey \u2014 AAD join confirmed but details unavailable",
              log::field("guid", guid));
    return r;
  }
  r.tenant_id = string_value(**sub, "TenantId");
  r.aad_join_user = string_value(**sub, "UserEmail");
  if (!r.aad_join_user) r.aad_join_user = string_value(**sub, "UserPrincipalName");
  r.idp_domain = string_value(**sub, "IdpDomain");
  TLOG_DEBUG(kTarget, "Tier 3 Azure AD join confirmed with tenant details", log::field("guid", guid),
             log::field("tenant_id", or_text(r.tenant_id, "<unknown>")),
             log::field("idp_domain", or_text(r.idp_domain, "<unknown>")));
  return r;
}

std::optional<bool> detect_policy_manager_tier(qnl_platform::Registry& registry) {
  auto key = open_registry_key(registry, kHklm, kPolicyManager);
  if (!key || !*key) {
    TLOG_DEBUG(kTarget, "PolicyManager key absent or access denied (Tier 5)");
    return std::nullopt;
  }
  qnl_platform::RegKeyInfo info;
  if (registry.query_info_key(key->value().get(), &info) != 0) return std::nullopt;
  bool supervised = info.values != 0;
  TLOG_DEBUG(kTarget, "Tier 5 PolicyManager check", log::field("is_supervised", supervised),
             log::field("value_count", info.values));
  return supervised;
}

pe::WindowsMdmInfo merge_mdm_tiers(MdmTierOutcomes o) {
  pe::WindowsMdmInfo info;
  auto failed = [&](pe::MdmDetectionTier tier, const TierFailure& f, std::string_view join_message,
                    std::string_view failure_message) {
    if (f.join_failed) {
      TLOG_WARN(kTarget, join_message, log::error(f.text));
      info.tier_errors.push_back({tier, "spawn_blocking join failed: " + f.text});
    } else {
      TLOG_WARN(kTarget, failure_message, log::error(f.text));
      info.tier_errors.push_back({tier, f.text});
    }
  };
  CertStoreTierResult cert;
  if (o.cert_store)
    cert = std::move(*o.cert_store);
  else
    failed(pe::MdmDetectionTier::CertStore, o.cert_store.error(), "Tier 1 (cert store) spawn_blocking join failed",
           "Tier 1 (cert store) MDM detection failed");
  std::optional<EnrollmentsTierResult> enrollment;
  if (o.enrollments)
    enrollment = std::move(*o.enrollments);
  else
    failed(pe::MdmDetectionTier::EnrollmentsRegistry, o.enrollments.error(),
           "Tier 2 (enrollments registry) join failed", "Tier 2 (enrollments registry) MDM detection failed");
  AadJoinTierResult aad;
  if (o.aad_join)
    aad = std::move(*o.aad_join);
  else
    failed(pe::MdmDetectionTier::AadJoinRegistry, o.aad_join.error(), "Tier 3 (AAD join registry) join failed",
           "Tier 3 (AAD join registry) detection failed");
  bool domain_joined = false;
  if (o.domain_joined)
    domain_joined = *o.domain_joined;
  else
    failed(pe::MdmDetectionTier::DomainWmi, o.domain_joined.error(), "Tier 4 (WMI domain info) MDM detection failed",
           "Tier 4 (WMI domain info) MDM detection failed");
  std::optional<bool> supervised;
  if (o.policy_manager)
    supervised = *o.policy_manager;
  else
    failed(pe::MdmDetectionTier::PolicyManager, o.policy_manager.error(), "Tier 5 (PolicyManager) join failed",
           "Tier 5 (PolicyManager) detection failed");

  info.has_identity_cert = cert.has_identity_cert;
  info.is_key_hardware_backed = cert.is_key_hardware_backed;
  info.cert_thumbprint = cert.cert_thumbprint;
  info.cert_chain_der = cert.cert_chain_der;
  if (enrollment) {
    info.provider_name = enrollment->provider_id;
    info.server_url = enrollment->server_url;
  }
  info.is_azure_ad_joined = aad.is_azure_ad_joined;
  info.tenant_id = aad.tenant_id;
  info.idp_domain = aad.idp_domain;
  info.aad_join_user = aad.aad_join_user;
  info.organization = aad.idp_domain ? aad.idp_domain : (enrollment ? enrollment->organization : std::nullopt);
  info.is_domain_joined = domain_joined;
  info.is_supervised = supervised;

  bool enrollment_found =
      enrollment && (enrollment->provider_id || enrollment->organization || enrollment->server_url);
  info.is_enrolled = cert.has_identity_cert || aad.is_azure_ad_joined || enrollment_found || domain_joined;
  using T = pe::WindowsMdmEnrollmentType;
  if (!info.is_enrolled)
    info.enrollment_type = T::NotEnrolled;
  else if (aad.is_azure_ad_joined)
    info.enrollment_type = domain_joined ? T::HybridAzureAdJoin : T::AzureAdJoin;
  else if (enrollment_found && enrollment->provider_id)
    info.enrollment_type = T::MdmOnly;
  else if (domain_joined)
    info.enrollment_type = T::DomainJoin;
  else
    info.enrollment_type = T::Unknown;

  static constexpr const char* kTypeNames[] = {"mdm_only", "azure_ad_join", "hybrid_azure_ad_join",
                                               "domain_join", "unknown", "not_enrolled"};
  TLOG_DEBUG(kTarget, "MDM enrollment detection complete", log::field("is_enrolled", info.is_enrolled),
             log::field("has_identity_cert", info.has_identity_cert),
             log::field("is_azure_ad_joined", info.is_azure_ad_joined),
             log::field("is_domain_joined", info.is_domain_joined),
             log::field("tenant_id", or_text(info.tenant_id, "<none>")),
             log::field("enrollment_type", kTypeNames[static_cast<int>(info.enrollment_type)]));
  info.collected_at = qnl_wire::utc_now();
  return info;
}

}  // namespace qnl_hostinfo
