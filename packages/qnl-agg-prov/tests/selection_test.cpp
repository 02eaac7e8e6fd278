// Choosing the provider that creates a key, over fake providers: candidate order by location,
// Auto and Strict modes, the events of a run, the errors of a failed run and the request each
// candidate receives.

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "proxy_utils/log_capture.hpp"

namespace {

using namespace agg_test;
using namespace qnl_agg_prov;
using foundation::KeyLocation;
using foundation::KeyType;
using proxy_utils::LogCapture;

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_agg_prov=debug");
    LogCapture::clear();
  }
  static std::vector<std::string> events() { return LogCapture::lines("qnl_agg_prov::selection:"); }
  static KeyProviderResult<foundation::CreateKeyResult> create(const AggregateKeyProvider2& agg,
                                                               foundation::CreateKeyRequest r,
                                                               foundation::UsageSecrets secrets = foundation::UsageSecrets::none()) {
    return await(agg.create_key(std::move(r), std::move(secrets), std::nullopt, std::nullopt));
  }
};

TEST_F(SelectionTest, PlatformFallsThroughToSoftwareWhenTheTpmCannotMakeTheKey) {
  auto tpm = fake_tpm();
  tpm->create_error = KeyProviderError::unsupported_key_type(KeyType::EccP384);
  auto software = fake_software();
  auto r = create(aggregate(tpm, software), request(KeyType::EccP384, KeyLocation::Platform));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->info.key_id, "aws-lc://key?id=new");
  auto l = events();
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0], "DEBUG qnl_agg_prov::selection: platform (ASE) provider unavailable, not included in candidate list "
                  "location=Platform requested_location=Platform");
  EXPECT_EQ(l[1], "DEBUG qnl_agg_prov::selection: attempting key creation with ordered providers location=Platform "
                  "sel_mode=Auto provider_count=2");
  EXPECT_EQ(l[2], "DEBUG qnl_agg_prov::selection: attempting key creation with provider provider=keyprov2-tpm "
                  "provider_location=Platform order=0 original_location=Platform");
  EXPECT_EQ(l[3], "DEBUG qnl_agg_prov::selection: provider rejected key creation request provider=keyprov2-tpm "
                  "provider_location=Platform error=unsupported key type: EccP384 error_type=Unsupported sel_mode=Auto");
  EXPECT_EQ(l[4], "DEBUG qnl_agg_prov::selection: attempting key creation with provider provider=keyprov2-software "
                  "provider_location=Software order=1 original_location=Platform");
  EXPECT_EQ(l[5].rfind("DEBUG qnl_agg_prov::selection: provider successfully created key provider=keyprov2-software "
                       "provider_location=Software elapsed_ms=",
                       0),
            0u)
      << l[5];
}

TEST_F(SelectionTest, StopsOrGoesOnByModeAndErrorClass) {
  struct Row {
    const char* what;
    KeyLocation location;
    std::optional<std::string> mode;  // the selection extension's "mode"
    bool with_tpm;
    std::optional<KeyProviderError> tpm_error;
    std::optional<KeyProviderError> software_error;
    std::string result;          // the key id or the error's display text
    std::vector<std::string> tried;  // the providers asked to create, in order
  };
  const std::vector<Row> rows = {
      {"software first in Auto", KeyLocation::Software, std::nullopt, true, std::nullopt, std::nullopt,
       "aws-lc://key?id=new", {"software"}},
      {"platform: the TPM", KeyLocation::Platform, std::nullopt, true, std::nullopt, std::nullopt, "tpm://key?id=new",
       {"tpm"}},
      {"roaming: the TPM", KeyLocation::Roaming, std::nullopt, true, std::nullopt, std::nullopt, "tpm://key?id=new",
       {"tpm"}},
      {"busy TPM stops the run", KeyLocation::Platform, std::nullopt, true, KeyProviderError::resource_busy("tpm"),
       std::nullopt, "resource busy: tpm", {"tpm"}},
      {"policy violation stops the run", KeyLocation::Platform, std::nullopt, true,
       KeyProviderError::policy_violation("no"), std::nullopt, "policy violation: no", {"tpm"}},
      {"strict platform without TPM", KeyLocation::Platform, "strict", false, std::nullopt, std::nullopt,
       "internal error: provider selection failed: keyprov2-software: not attempted", {}},
      {"strict software stops at the first failure", KeyLocation::Software, "strict", true, std::nullopt,
       KeyProviderError::unsupported_key_type(KeyType::EccP384), "unsupported key type: EccP384", {"software"}},
      {"strict platform skips software", KeyLocation::Platform, "strict", true,
       KeyProviderError::unsupported_key_type(KeyType::EccP384), std::nullopt, "unsupported key type: EccP384", {"tpm"}},
      {"\"Strict\" is Auto", KeyLocation::Platform, "Strict", true,
       KeyProviderError::unsupported_key_type(KeyType::EccP384), std::nullopt, "aws-lc://key?id=new",
       {"tpm", "software"}},
      {"all unsupported", KeyLocation::Platform, std::nullopt, true,
       KeyProviderError::unsupported_key_type(KeyType::EccP384), KeyProviderError::unsupported_extension("x"),
       "unsupported provider: all providers rejected request: keyprov2-tpm: unsupported key type: EccP384; "
       "keyprov2-software: unsupported extension: x",
       {"tpm", "software"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto tpm = row.with_tpm ? fake_tpm() : nullptr;
    if (tpm) tpm->create_error = row.tpm_error;
    auto software = fake_software();
    software->create_error = row.software_error;
    std::optional<std::vector<foundation::KeyExtension>> ext;
    if (row.mode) ext = std::vector<foundation::KeyExtension>{selection(*row.mode)};
    auto r = create(aggregate(tpm, software), request(KeyType::EccP256, row.location, ext));
    EXPECT_EQ(r ? r->info.key_id : to_string(r.error()), row.result);
    std::vector<std::string> tried;
    // Each provider records its own calls; the order across them follows from the candidate order.
    const bool software_first = row.location == KeyLocation::Software;
    auto note = [&](const std::shared_ptr<FakeProvider>& p, const char* name) {
      if (p && p->count("create_key") > 0) tried.push_back(name);
    };
    if (software_first) {
      note(software, "software");
      note(tpm, "tpm");
    } else {
      note(tpm, "tpm");
      note(software, "software");
    }
    EXPECT_EQ(tried, row.tried);
    // A Software request that the software provider serves never asks the TPM anything.
    if (software_first && row.result.rfind("aws-lc://", 0) == 0 && tpm) {
      EXPECT_TRUE(tpm->calls().empty());
    }
  }
}

TEST_F(SelectionTest, StrictModeSkipsCandidatesOfAnotherLocationWithAnEvent) {
  auto software = fake_software();
  auto r = create(aggregate(nullptr, software),
                  request(KeyType::EccP256, KeyLocation::Platform, std::vector<foundation::KeyExtension>{selection("strict")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().variant(), KeyProviderError::Variant::Internal);
  EXPECT_EQ(software->calls(), std::vector<std::string>{"info"});  // named, then skipped
  auto l = events();
  EXPECT_NE(std::find(l.begin(), l.end(),
                      "DEBUG qnl_agg_prov::selection: skipping provider in strict mode due to location mismatch "
                      "provider_location=Software requested_location=Platform"),
            l.end());
}

TEST_F(SelectionTest, InternalFailuresKeepTheirTextWithTheSelectionBeneath) {
  auto tpm = fake_tpm();
  tpm->create_error = KeyProviderError::internal(qnl_error::Error("loader").context("TPM gone"));
  auto r = create(aggregate(tpm, fake_software()), request(KeyType::EccP256, KeyLocation::Roaming));
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "internal error: TPM gone");
  ASSERT_TRUE(r.error().cause());
  EXPECT_EQ(r.error().cause()->chain(),
            (std::vector<std::string>{"TPM gone", "selection failed (mode: Auto, location: Roaming): TPM gone"}));
}

TEST_F(SelectionTest, CandidatesAreNamedByTheirDescription) {
  // A failing description names the candidate by its location; an unknown identifier too.
  auto tpm = fake_tpm();
  tpm->info_error = KeyProviderError::resource_busy("x");
  tpm->create_error = KeyProviderError::unsupported_key_type(KeyType::EccP256);
  auto software = std::make_shared<FakeProvider>("aws-lc", "com.example.keys");
  software->create_error = KeyProviderError::unsupported_key_type(KeyType::EccP256);
  auto ase = fake_ase();
  ase->create_error = KeyProviderError::unsupported_key_type(KeyType::EccP256);
  auto r = create(aggregate(tpm, software, ase), request(KeyType::EccP256, KeyLocation::Platform));
  EXPECT_EQ(error_text(r),
            "unsupported provider: all providers rejected request: keyprov2-ase: unsupported key type: EccP256; "
            "keyprov2-platform: unsupported key type: EccP256; keyprov2-software: unsupported key type: EccP256");

  // No candidate at all.
  auto none = create(aggregate(nullptr, nullptr), request(KeyType::EccP256, KeyLocation::Software));
  EXPECT_EQ(error_text(none), "unsupported provider: no providers available");
}

TEST_F(SelectionTest, EachCandidateGetsItsLocationTheOtherExtensionsAndItsOwnSecrets) {
  struct Row {
    const char* what;
    std::optional<std::vector<foundation::KeyExtension>> sent;
    std::optional<std::vector<std::string>> received;  // the ids the provider got
    bool strict;
  };
  const foundation::KeyExtension upper{"COM.QUENNEL.KEY.CREATE.SELECTION", qnl_wire::JsonValue::Object{{"mode", "strict"}}, true};
  const std::vector<Row> rows = {
      {"none", std::nullopt, std::nullopt, false},
      {"selection alone", std::vector<foundation::KeyExtension>{selection("auto")}, std::nullopt, false},
      {"selection and strategy", std::vector<foundation::KeyExtension>{selection("auto"), strategy("always-create")},
       std::vector<std::string>{"com.quennel.tpm.primary.strategy"}, false},
      {"two selection entries", std::vector<foundation::KeyExtension>{selection("auto"), strategy("srk"), selection("strict")},
       std::vector<std::string>{"com.quennel.tpm.primary.strategy"}, false},
      {"other letter case", std::vector<foundation::KeyExtension>{upper},
       std::vector<std::string>{"COM.QUENNEL.KEY.CREATE.SELECTION"}, false},
      {"empty list", std::vector<foundation::KeyExtension>{}, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto tpm = fake_tpm();
    auto r = create(aggregate(tpm, fake_software()), request(KeyType::EccP256, KeyLocation::Roaming, row.sent),
                    foundation::UsageSecrets::pin(foundation::SecretBytes(std::string_view("1234"))));
    ASSERT_TRUE(r) << error_text(r);
    auto got = tpm->received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].request.location, KeyLocation::Platform);
    EXPECT_EQ(got[0].pin, "1234");
    std::optional<std::vector<std::string>> ids;
    if (got[0].request.extensions) {
      ids.emplace();
      for (const auto& e : *got[0].request.extensions) ids->push_back(e.id);
    }
    EXPECT_EQ(ids, row.received);
    foundation::CreateKeyRequest probe;
    probe.extensions = row.sent;
    EXPECT_EQ(is_strict_selection(probe), row.strict);
  }
}

}  // namespace
