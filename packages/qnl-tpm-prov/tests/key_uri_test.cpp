// TPM key URIs, well-known primaries and primary strategies, as tables of cases.

#include <gtest/gtest.h>

#include "proxy_utils/logging.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm_prov/key_uri.hpp"

namespace {

using namespace qnl_tpm_prov;
using qnl_tpm::EkCertificateIndex;
using qnl_tpm::TpmPrimaryStrategy;
using K = TpmPrimaryStrategy::Kind;

const PersistentSlot kSrk = PersistentSlot::well_known_srk();
PersistentSlot ek(EkCertificateIndex i) { return PersistentSlot::standard_ek(i); }

TEST(TpmKeyUri, Writing) {
  EXPECT_EQ(tpm_key_uri("0a1B", std::nullopt)->text(), "tpm://key?v=1&id=0a1B");
  EXPECT_EQ(tpm_key_uri("0a1B", ek(EkCertificateIndex::EkEccNistP256))->text(), "tpm://key?v=1&id=0a1B&ph=ek-nistp256");
  EXPECT_EQ(tpm_key_uri("ab", kSrk)->text(), "tpm://key?v=1&id=ab&ph=srk");
  for (std::string_view bad : {"", "0x1", "ab cd", "zz"}) {
    auto r = tpm_key_uri(bad, std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(to_string(r.error()), "unsupported operation");
  }
}

TEST(TpmKeyUri, ReadingTheId) {
  struct Case {
    std::string_view uri;
    std::optional<std::string_view> id;  // nothing: UnsupportedOperation
  };
  const std::vector<Case> cases{
      {"tpm://key?v=1&id=ab", "ab"},
      {"tpm://key?id=ab&v=1", "ab"},
      {"tpm://key?v=01&id=ab", "ab"},
      {"tpm://key?v=%2B1&id=ab", "ab"},
      {"tpm://key?v=+1&id=ab", std::nullopt},  // a raw plus is a space
      {"tpm://key?v=1.0&id=ab", std::nullopt},
      {"tpm://key?v=256&id=ab", std::nullopt},
      {"tpm://key?id=ab", std::nullopt},
      {"tpm://key?v=2&v=1&id=ab", "ab"},
      {"tpm://key?v=1&v=2&id=ab", std::nullopt},
      {"tpm://key?v=1&id=ab&id=cd", "cd"},
      {"tpm://key?v=1&id=", std::nullopt},
      {"tpm://key?v=1&id=xyz", std::nullopt},
      {"tpm://key?v=1&id=AbCd&other=1&ph=bogus", "AbCd"},
      {"TPM://key?v=1&id=ab", "ab"},
      {"tpm://KEY?v=1&id=ab", std::nullopt},
      {"aws-lc://key?v=1&id=ab", std::nullopt},
      {"tpm://key", std::nullopt},
      {"tpm://key/path:1?v=1&id=ab#frag", "ab"},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_tpm_key_uri(c.uri);
    if (c.id) {
      ASSERT_TRUE(r) << c.uri;
      EXPECT_EQ(*r, *c.id) << c.uri;
    } else {
      ASSERT_FALSE(r) << c.uri;
      EXPECT_EQ(to_string(r.error()), "unsupported operation");
    }
  }
}

TEST(TpmKeyUri, ReadingThePrimary) {
  struct Case {
    std::string_view uri;
    bool ok;
    std::optional<PersistentSlot> primary;
  };
  const std::vector<Case> cases{
      {"tpm://key?v=1&id=ab&ph=custom", true, kSrk},
      {"tpm://key?v=1&id=ab&ph=srk&ph=bogus", true, kSrk},
      {"tpm://key?v=1&id=ab&ph=bogus&ph=srk", false, {}},
      {"tpm://key?v=1&id=ab&ph=platform-cert", false, {}},
      {"tpm://key?v=9&id=zz&ph=srk", true, kSrk},
      {"tpm://key", true, std::nullopt},
      {"tpm://key?v=1&id=ab&ph=ek-bp512r1", true, ek(EkCertificateIndex::EkEccBrainpoolP512r1)},
  };
  for (const auto& c : cases) {
    auto r = tpm_key_uri_primary(c.uri);
    ASSERT_EQ(r.has_value(), c.ok) << c.uri;
    if (c.ok) {
      EXPECT_EQ(*r, c.primary) << c.uri;
    }
  }
  // The id of a URI whose primary does not read still reads.
  EXPECT_EQ(*parse_tpm_key_uri("tpm://key?v=1&id=ab&ph=platform-cert"), "ab");
  EXPECT_FALSE(parse_tpm_key_uri("tpm://key?v=9&id=zz&ph=srk"));

  auto transient = tpm_key_uri_primary_request("tpm://key?v=1&id=ab");
  ASSERT_TRUE(transient);
  EXPECT_EQ(transient->strategy.kind, K::AlwaysCreate);
  EXPECT_EQ(transient->params, (qnl_tpm::TpmPrimaryParams{qnl_tpm::TpmHierarchy::Owner, qnl_tpm::DigestAlgorithm::Sha256,
                                                          qnl_tpm::TpmStorageKind::Rsa}));
  auto rsa_ek = tpm_key_uri_primary_request("tpm://key?v=1&id=ab&ph=ek-rsa2048");
  EXPECT_EQ(rsa_ek->strategy, (TpmPrimaryStrategy{K::UsePersistent, ek(EkCertificateIndex::EkRsa2048)}));
}

TEST(TpmKeyUri, WellKnownIds) {
  EXPECT_EQ(parse_well_known_key_id("custom"), kSrk);
  for (std::string_view not_one : {"SRK", "ek-bp256", "ek-rsa4096", "platform-cert", ""}) {
    EXPECT_FALSE(parse_well_known_key_id(not_one)) << not_one;
  }
  for (std::string_view id : {"srk", "ek-rsa2048", "ek-nistp256", "ek-nistp384", "ek-nistp521", "ek-bp256r1", "ek-bp384r1",
                              "ek-bp512r1"}) {
    auto slot = parse_well_known_key_id(id);
    ASSERT_TRUE(slot) << id;
    EXPECT_EQ(well_known_key_id_text(*slot), id);
  }
  EXPECT_EQ(well_known_key_id_text(ek(EkCertificateIndex::PlatformCertificate)), "platform-cert");
}

TEST(TpmKeyUri, PrimaryStrategies) {
  struct Case {
    std::string_view text;
    std::optional<TpmPrimaryStrategy> strategy;
  };
  const std::vector<Case> cases{
      {"always-create", TpmPrimaryStrategy{K::AlwaysCreate, kSrk}},
      {"use-persistent", TpmPrimaryStrategy{K::UsePersistent, kSrk}},
      {"prefer-persistent", TpmPrimaryStrategy{K::PreferPersistent, kSrk}},
      {"ensure-persistent", TpmPrimaryStrategy{K::EnsurePersistent, kSrk}},
      {"srk", TpmPrimaryStrategy{K::EnsurePersistent, kSrk}},
      {"ek-nistp384", TpmPrimaryStrategy{K::EnsurePersistent, ek(EkCertificateIndex::EkEccNistP384)}},
      {"Always-Create", std::nullopt},
      {"", std::nullopt},
      {"platform-cert", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_primary_strategy(c.text);
    ASSERT_EQ(r.has_value(), c.strategy.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(r->strategy, *c.strategy) << c.text;
    }
  }
  using foundation::KeyType;
  EXPECT_EQ(default_primary_request(DefaultPrimaryMode::PersistentEk, KeyType::EccP384).strategy,
            (TpmPrimaryStrategy{K::EnsurePersistent, ek(EkCertificateIndex::EkEccNistP256)}));
  EXPECT_EQ(default_primary_request(DefaultPrimaryMode::PersistentEk, KeyType::Rsa1024).strategy,
            (TpmPrimaryStrategy{K::EnsurePersistent, kSrk}));
  EXPECT_EQ(default_primary_request(DefaultPrimaryMode::PersistentEk, KeyType::Rsa4096).strategy,
            (TpmPrimaryStrategy{K::EnsurePersistent, ek(EkCertificateIndex::EkRsa2048)}));
  EXPECT_EQ(default_primary_request(DefaultPrimaryMode::Transient, KeyType::EccP256).strategy.kind, K::AlwaysCreate);
  EXPECT_EQ(default_primary_request(DefaultPrimaryMode::PreferPersistentSrk, KeyType::EccP256).strategy,
            (TpmPrimaryStrategy{K::PreferPersistent, kSrk}));
}

TEST(TpmKeyUri, ProviderVersionAndTpmDescription) {
  EXPECT_EQ(tpm_provider_version(), (foundation::SemVer{0, 1, 52}));
  EXPECT_EQ(foundation::to_string(tpm_provider_version()), "0.1.52");
  auto none = key_tpm_info(std::nullopt);
  EXPECT_EQ(none.manufacturer + none.model + none.firmware_version, "unknownunknownunknown");
  qnl_tpm::TpmInfo info;
  info.firmware_version.version = "1.2";
  auto bare = key_tpm_info(info);
  EXPECT_EQ(bare.manufacturer, "unknown");
  EXPECT_EQ(bare.model, "unknown");
  EXPECT_EQ(bare.firmware_version, "1.2");
  info.manufacturer = qnl_tpm::TpmManufacturer{0x49424D00};
  info.vendor_string = "SW TPM";
  EXPECT_EQ(key_tpm_info(info).manufacturer, "WellKnown(IBM)");
  EXPECT_EQ(key_tpm_info(info).model, "SW TPM");
  info.manufacturer = qnl_tpm::TpmManufacturer{1234};
  EXPECT_EQ(key_tpm_info(info).manufacturer, "Unknown(1234)");
}

}  // namespace
