// MDM enrollment: the certificate-store tier over recorded stores (certificates of
// tests/fixtures/mdm-certs), the registry tiers, and the merge of the five tiers' outcomes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_mdm.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Type = pe::WindowsMdmEnrollmentType;

std::string cert_file(std::string_view name) {
  std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/tests/fixtures/mdm-certs/" + std::string(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Mdm : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  // A machine whose store "My" holds the named certificates; `extra` adds keys to each entry.
  std::shared_ptr<qnl_platform::Machine> store(const std::vector<std::pair<std::string, std::string>>& certs,
                                               std::string_view store_extra = "") {
    MachineDir& dir = dirs.emplace_back();
    std::string toml = "[[store]]\nname = 'My'\n" + std::string(store_extra);
    for (const auto& [file, extra] : certs) {
      dir.write("certs/" + file, cert_file(file));
      toml += "[[store.certificate]]\nfile = 'certs/" + file + "'\n" + extra;
    }
    dir.write("certs.toml", toml);
    return load(dir);
  }
  std::shared_ptr<qnl_platform::Machine> registry(std::string_view reg, std::string_view toml = "") {
    MachineDir& dir = dirs.emplace_back();
    dir.reg(reg);
    dir.toml(toml);
    return load(dir);
  }
  std::shared_ptr<qnl_platform::Machine> load(MachineDir& dir) {
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    LogCapture::clear();
    return m ? *m : nullptr;
  }
  std::list<MachineDir> dirs;
};

// ---------------------------------------------------------------- tier 1

TEST_F(Mdm, IdentityHeuristicTable) {
  struct Case {
    std::vector<std::string> certs;
    std::optional<std::string> matched;  // the file reported, or none
  };
  std::vector<Case> cases = {
      {{"web-server.der"}, std::nullopt},            // client authentication alone
      {{"smart-card-only.der"}, std::nullopt},       // smart card logon alone
      {{"no-eku.der", "web-server.der"}, std::nullopt},
      {{"smart-card.der"}, "smart-card.der"},        // both
      {{"web-server.der", "mdm-identity.der"}, "mdm-identity.der"},
      {{"named.der"}, "named.der"},                  // "MDM" in the name, no EKU at all
      {{"named.der", "mdm-identity.der"}, "named.der"},  // the first match wins
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> certs;
    for (const auto& f : c.certs) certs.emplace_back(f, "key = 'cng'\n");
    auto m = store(certs);
    auto r = detect_cert_store_tier(m->certificates());
    EXPECT_EQ(r.has_identity_cert, c.matched.has_value()) << c.certs.front();
    if (!c.matched) {
      EXPECT_EQ(r, CertStoreTierResult{});
      continue;
    }
    std::string der = cert_file(*c.matched);
    ASSERT_EQ(r.cert_chain_der.size(), 1u);
    EXPECT_EQ(r.cert_chain_der[0], qnl_wire::Bytes(der.begin(), der.end()));
    ASSERT_TRUE(r.cert_thumbprint);
    EXPECT_EQ(r.cert_thumbprint->size(), 40u);
  }
}

TEST_F(Mdm, IdentityCertificateFacts) {
  auto m = store({{"mdm-identity.der", "key = 'cng'\nimpl_type = 2\nchain = ['certs/mdm-identity.der', 'certs/ca.der']\n"},
                  {"ca.der", ""}});
  auto r = detect_cert_store_tier(m->certificates());
  EXPECT_TRUE(r.has_identity_cert);
  // openssl x509 -inform der -in mdm-identity.der -noout -fingerprint -sha1
  EXPECT_EQ(r.cert_thumbprint, "E90A95E0A24FAE958022585BB69FCDC021D2743E");
  EXPECT_EQ(r.is_key_hardware_backed, false);
  ASSERT_EQ(r.cert_chain_der.size(), 2u);
  std::string ca = cert_file("ca.der");
  EXPECT_EQ(r.cert_chain_der[1], qnl_wire::Bytes(ca.begin(), ca.end()));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre(HasSubstr("Opened LocalMachine\\My cert store for MDM detection"),
                          HasSubstr("Found MDM identity certificate in LocalMachine\\My "
                                    "subject=7F3C2A10-9B1E-4F7A-8C55-3D2E1F0A9B64"),
                          HasSubstr("Extracted certificate SHA1 thumbprint thumbprint=E90A95E0"),
                          HasSubstr("MDM cert chain extracted for verifier chain_len=2")));

  struct Key {
    std::string spec;
    std::optional<bool> hardware;
    std::string event;
  };
  for (const auto& k : std::vector<Key>{{"key = 'cng'\nimpl_type = 3\n", true, ""},
                                        {"key = 'legacy'\n", std::nullopt, "Could not acquire NCrypt key handle"},
                                        {"key = 'none'\n", std::nullopt, "Could not acquire NCrypt key handle"},
                                        {"key = 'cng'\nimpl_type_error = 0x80090029\n", std::nullopt,
                                         "NCryptGetProperty(Impl Type) failed \u2014 cannot determine TPM backing"},
                                        {"key = 'cng'\nchain_error = 0x800B010A\n", false,
                                         "CertGetCertificateChain failed \u2014 chain DER unavailable"}}) {
    auto km = store({{"mdm-identity.der", k.spec}});
    auto kr = detect_cert_store_tier(km->certificates());
    EXPECT_EQ(kr.is_key_hardware_backed, k.hardware) << k.spec;
    if (!k.event.empty()) {
      EXPECT_THAT(LogCapture::lines(k.event), ::testing::SizeIs(1)) << k.spec;
    }
  }
}

TEST_F(Mdm, StoreUnavailable) {
  auto m = store({{"mdm-identity.der", ""}}, "open_error = 5\n");
  EXPECT_EQ(detect_cert_store_tier(m->certificates()), CertStoreTierResult{});
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("WARN qnl_hostinfo::provider::windows_mdm: LocalMachine\\My cert store unavailable (may need "
                          "elevation)"));
  MachineDir bare;
  auto none = load(bare);
  EXPECT_FALSE(detect_cert_store_tier(none->certificates()).has_identity_cert);
}

// ---------------------------------------------------------------- tiers 2, 3 and 5

TEST_F(Mdm, EnrollmentsTier) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Enrollments]\n";
  auto sub = [](std::string_view guid, std::string_view values) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Enrollments\\" + std::string(guid) + "]\n" + std::string(values);
  };
  struct Case {
    std::string reg;
    std::optional<EnrollmentsTierResult> found;
  };
  std::vector<Case> cases = {
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", std::nullopt},
      {key, std::nullopt},
      {key + sub("A", "\"UPN\"=\"alice@contoso.com\"\n"), std::nullopt},  // a UPN alone
      {key + sub("A", "\"UPN\"=\"alice@contoso.com\"\n") +
           sub("B", "\"ProviderID\"=\"MS DM Server\"\n\"UPN\"=\"bob@contoso.com@x\"\n\"ServerURL\"=\"https://mdm\"\n"),
       EnrollmentsTierResult{"MS DM Server", "contoso.com", "https://mdm"}},
      {key + sub("A", "\"ServerURL\"=\"https://mdm\"\n\"UPN\"=\"nodomain\"\n"),
       EnrollmentsTierResult{std::nullopt, std::nullopt, "https://mdm"}},
      {key + sub("A", "\"ServerURL\"=\"https://mdm\"\n\"UPN\"=\"trailing@\"\n\"ProviderID\"=dword:00000001\n"),
       EnrollmentsTierResult{std::nullopt, "", "https://mdm"}},
  };
  for (const auto& c : cases) {
    auto m = registry(c.reg);
    auto r = detect_enrollments_tier(m->registry());
    ASSERT_TRUE(r) << c.reg;
    EXPECT_EQ(*r, c.found) << c.reg;
  }
  auto denied = registry(key, "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Microsoft\\Enrollments'\ncall = 'RegEnumKeyExW'\ncode = 5\n");
  auto r = detect_enrollments_tier(denied->registry());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Platform error: RegEnumKeyExW failed at index 0: error code 5");
}

TEST_F(Mdm, AadJoinAndPolicyManagerTiers) {
  const std::string join = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo]\n";
  auto m = registry(join + "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo\\AB12]\n"
                           "\"TenantId\"=\"t-1\"\n\"UserPrincipalName\"=\"alice@contoso.com\"\n\"IdpDomain\"=\"contoso.com\"\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\Accounts]\n");
  auto aad = detect_aad_join_tier(m->registry());
  ASSERT_TRUE(aad);
  EXPECT_EQ(*aad, (AadJoinTierResult{"t-1", "alice@contoso.com", "contoso.com", true}));
  EXPECT_EQ(detect_policy_manager_tier(m->registry()), false);  // subkeys, no values of its own

  auto empty = registry(join + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device]\n\"x\"=\"1\"\n");
  EXPECT_EQ(detect_aad_join_tier(empty->registry()).value(), AadJoinTierResult{});
  EXPECT_EQ(detect_policy_manager_tier(empty->registry()), true);

  auto unlisted = registry(join, "[[faults]]\nkey = 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo'\n"
                                 "call = 'RegEnumKeyExW'\ncode = 5\n");
  EXPECT_EQ(detect_aad_join_tier(unlisted->registry()).value(),
            (AadJoinTierResult{std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_THAT(LogCapture::lines("CloudDomainJoin GUID enumeration failed"), ::testing::SizeIs(1));
  EXPECT_EQ(detect_policy_manager_tier(unlisted->registry()), std::nullopt);

  auto denied = registry(join, "[[faults]]\nkey = 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo'\n"
                               "code = 5\n");
  EXPECT_FALSE(detect_aad_join_tier(denied->registry()));
}

// ---------------------------------------------------------------- the merge

TEST_F(Mdm, MergeTable) {
  CertStoreTierResult identity{true, "AB", false, {qnl_wire::Bytes{1, 2}}};
  EnrollmentsTierResult with_provider{"MS DM Server", "contoso.com", "https://mdm"};
  EnrollmentsTierResult no_provider{std::nullopt, "contoso.com", "https://mdm"};
  AadJoinTierResult joined{"t-1", "alice@contoso.com", "contoso.onmicrosoft.com", true};
  auto fail = [](std::string text) { return std::unexpected(TierFailure{false, std::move(text)}); };
  struct Case {
    MdmTierOutcomes in;
    bool enrolled;
    Type type;
  };
  std::vector<Case> cases = {
      {{CertStoreTierResult{}, std::nullopt, AadJoinTierResult{}, false, std::nullopt}, false, Type::NotEnrolled},
      {{CertStoreTierResult{}, with_provider, joined, true, true}, true, Type::HybridAzureAdJoin},
      {{CertStoreTierResult{}, with_provider, joined, false, true}, true, Type::AzureAdJoin},
      {{CertStoreTierResult{}, with_provider, AadJoinTierResult{}, false, std::nullopt}, true, Type::MdmOnly},
      {{CertStoreTierResult{}, no_provider, AadJoinTierResult{}, false, std::nullopt}, true, Type::Unknown},
      {{CertStoreTierResult{}, no_provider, AadJoinTierResult{}, true, std::nullopt}, true, Type::DomainJoin},
      {{identity, std::nullopt, AadJoinTierResult{}, false, std::nullopt}, true, Type::Unknown},
  };
  for (auto& c : cases) {
    auto info = merge_mdm_tiers(c.in);
    EXPECT_EQ(info.is_enrolled, c.enrolled) << static_cast<int>(c.type);
    EXPECT_EQ(info.enrollment_type, c.type);
    EXPECT_THAT(info.tier_errors, IsEmpty());
  }
  // The identity provider's domain wins over the enrollment's organization.
  auto both = merge_mdm_tiers({identity, with_provider, joined, false, false});
  EXPECT_EQ(both.organization, "contoso.onmicrosoft.com");
  EXPECT_EQ(both.provider_name, "MS DM Server");
  EXPECT_EQ(both.cert_thumbprint, "AB");
  EXPECT_EQ(both.aad_join_user, "alice@contoso.com");
  EXPECT_EQ(both.is_supervised, false);
  EXPECT_EQ(merge_mdm_tiers({CertStoreTierResult{}, with_provider, AadJoinTierResult{}, false, std::nullopt}).organization,
            "contoso.com");

  // Failed tiers: listed in tier order, each with its defaults.
  LogCapture::clear();
  auto failed = merge_mdm_tiers({std::unexpected(TierFailure{true, "task panicked"}), with_provider,
                                 fail("Platform error: RegOpenKeyExW failed for SYSTEM\\...: error code 5"),
                                 fail("Platform error: Failed to connect to WMI: x"), std::nullopt});
  ASSERT_EQ(failed.tier_errors.size(), 3u);
  EXPECT_EQ(failed.tier_errors[0], (pe::MdmTierError{pe::MdmDetectionTier::CertStore,
                                                     "spawn_blocking join failed: task panicked"}));
  EXPECT_EQ(failed.tier_errors[1].tier, pe::MdmDetectionTier::AadJoinRegistry);
  EXPECT_EQ(failed.tier_errors[2].tier, pe::MdmDetectionTier::DomainWmi);
  EXPECT_FALSE(failed.is_azure_ad_joined);
  EXPECT_EQ(failed.tenant_id, std::nullopt);
  EXPECT_EQ(failed.enrollment_type, Type::MdmOnly);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre(HasSubstr("WARN qnl_hostinfo::provider::windows_mdm: Tier 1 (cert store) spawn_blocking join "
                                    "failed error=task panicked"),
                          HasSubstr("WARN qnl_hostinfo::provider::windows_mdm: Tier 3 (AAD join registry) detection "
                                    "failed error=Platform error: RegOpenKeyExW"),
                          HasSubstr("Tier 4 (WMI domain info) MDM detection failed error="),
                          "DEBUG qnl_hostinfo::provider::windows_mdm: MDM enrollment detection complete "
                          "is_enrolled=true has_identity_cert=false is_azure_ad_joined=false is_domain_joined=false "
                          "tenant_id=<none> enrollment_type=mdm_only"));
}

}  // namespace
