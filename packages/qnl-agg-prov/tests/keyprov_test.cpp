// The first-generation aggregate key provider over made-to-order providers: routing by scheme with
// its error texts, the creation chain and targeted creation, the merged description and the
// combined listing.

#include <gtest/gtest.h>

#include <limits>

#include "fake_provider_v1.hpp"
#include "qnl_agg_prov/keyprov.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace {

using namespace qnl_agg_prov;
using agg_test::FakeProviderV1;
using foundation::KeyProviderV1Error;
using qnl_runtime_testing::await;

template <class T>
std::string text_of(const foundation::KeyProviderV1Result<T>& r) {
  return r ? std::string("(success)") : to_string(r.error());
}

struct Fixture {
  std::shared_ptr<FakeProviderV1> tpm = std::make_shared<FakeProviderV1>("com.quennel.tpm.key-provider");
  std::shared_ptr<FakeProviderV1> software = std::make_shared<FakeProviderV1>("com.quennel.aws-lc.key-provider");
  AggregateKeyProvider both() const { return AggregateKeyProvider(tpm, nullptr, software); }
};

foundation::KeySpec spec(std::string id = std::string(kAggregateKeyProviderId)) {
  foundation::KeySpec s;
  s.provider_id = std::move(id);
  s.key_type = foundation::KeyType::EccP384;
  return s;
}

foundation::KeyProviderV1Result<foundation::CreateKeyResultV1> create(const AggregateKeyProvider& agg, foundation::KeySpec s) {
  return await(agg.create_key(std::move(s), {}, foundation::UsageSecrets::none(), std::nullopt, std::nullopt));
}

TEST(AggregateKeyProviderV1, RoutingByScheme) {
  Fixture f;
  const auto agg = f.both();
  const auto software_only = AggregateKeyProvider(nullptr, nullptr, f.software);
  struct Case {
    const AggregateKeyProvider* agg;
    std::string key;
    std::string get;           // get_key's answer: "tpm", "software" or the error
    std::string certificates;  // put_certificates' answer
  };
  const std::vector<Case> cases{
      {&agg, "TPM://key?id=1", "tpm", "tpm"},
      {&agg, "aws-lc://key?id=1", "software", "software"},
      {&agg, "ase://key?id=1", "unsupported key provider: ase", "unsupported key provider: ase"},
      {&software_only, "TPM://key?id=1", "unsupported key provider: TPM", "unsupported key provider: tpm"},
      {&agg, "FOO://x", "unsupported key provider: foo", "unsupported key provider: foo"},
      {&agg, "no scheme", "unsupported key provider: ", "unsupported key provider: "},
  };
  for (const auto& c : cases) {
    const auto before_tpm = f.tpm->calls().size();
    const auto before_software = f.software->calls().size();
    auto answered = [&](const std::string& text) {
      if (f.tpm->calls().size() > before_tpm) return std::string("tpm");
      if (f.software->calls().size() > before_software) return std::string("software");
      return text;
    };
    EXPECT_EQ(answered(text_of(await(c.agg->get_key(c.key)))), c.get) << c.key;
    EXPECT_EQ(answered(text_of(await(c.agg->put_certificates(c.key, std::nullopt, std::nullopt, std::nullopt)))), c.certificates)
        << c.key;
    // delete_key and sign route as get_key does.
    const auto d = await(c.agg->delete_key(c.key, std::nullopt));
    const auto s = await(c.agg->sign(c.key, foundation::UsageSecrets::none(), foundation::SigningAlgorithm::EcdsaWithSha256, {}));
    if (c.get == "tpm" || c.get == "software") {
      EXPECT_TRUE(d && s) << c.key;
    } else {
      EXPECT_EQ(text_of(d), c.get);
      EXPECT_EQ(text_of(s), c.get);
    }
  }
  auto change = await(agg.change_secret(foundation::SecretBytes(foundation::Bytes{1}), foundation::SecretBytes(foundation::Bytes{2})));
  EXPECT_EQ(text_of(change), "unsupported operation");
}

TEST(AggregateKeyProviderV1, CreationChain) {
  using V = KeyProviderV1Error;
  // A TPM refusal of the "unsupported" class falls through; the software provider gets its own id.
  {
    Fixture f;
    f.tpm->create_error = V::unsupported_key_type(foundation::KeyType::EccP384);
    auto r = create(f.both(), spec());
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(r->info.key_id, "com.quennel.aws-lc.key-provider://made");
    ASSERT_EQ(f.software->specs().size(), 1u);
    EXPECT_EQ(f.software->specs()[0].provider_id, "com.quennel.aws-lc.key-provider");
    EXPECT_EQ(f.software->specs()[0].key_type, foundation::KeyType::EccP384);
    EXPECT_EQ(f.tpm->specs()[0].provider_id, "com.quennel.tpm.key-provider");
  }
  // Outside the class: the chain stops.
  for (auto stop : {V::unsupported_algorithm("x"), V::unsupported_operation(), V::device_error(qnl_error::Error("tpm"))}) {
    Fixture f;
    f.tpm->create_error = stop;
    EXPECT_EQ(text_of(create(f.both(), spec())), to_string(stop));
    EXPECT_TRUE(f.software->calls().empty());
  }
  // Every member of the class moves on.
  for (auto moves : {V::unsupported_attestation_capability(foundation::AttestationCapability::Unattested),
                     V::unsupported_key_usage(foundation::KeyUsagePolicy::none()), V::unsupported_key_usage_secret(),
                     V::unsupported_location(foundation::KeyLocation::Software), V::unsupported_provider("p"),
                     V::unsupported_key_export(foundation::Exportability::Exportable), V::unsupported_provider_data(std::nullopt),
                     V::unsupported_extension("e")}) {
    EXPECT_TRUE(creation_may_move_on(moves)) << to_string(moves);
  }
  EXPECT_FALSE(creation_may_move_on(V::unsupported_certificate_type(foundation::CertificateFormat::Der)));
  // No software provider to end the chain; no provider at all.
  {
    Fixture f;
    f.tpm->create_error = V::unsupported_location(foundation::KeyLocation::Software);
    const AggregateKeyProvider tpm_only(f.tpm, nullptr, nullptr);
    EXPECT_EQ(text_of(create(tpm_only, spec())), "unsupported key provider: com.quennel.aggregate.key-provider");
    const AggregateKeyProvider none(nullptr, nullptr, nullptr);
    EXPECT_EQ(text_of(create(none, spec())), "unsupported key provider: com.quennel.aggregate.key-provider");
  }
  // The software provider's failure is the chain's answer, whatever it is.
  {
    Fixture f;
    f.tpm->create_error = V::unsupported_key_type(foundation::KeyType::EccP384);
    f.software->create_error = V::unsupported_key_usage_secret();
    EXPECT_EQ(text_of(create(f.both(), spec())), "unsupported usage secret");
  }
}

TEST(AggregateKeyProviderV1, TargetedCreation) {
  {
    Fixture f;
    auto r = create(f.both(), spec("com.quennel.aws-lc.key-provider"));
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(f.tpm->calls(), std::vector<std::string>{"info"});
    EXPECT_EQ(f.software->calls(), (std::vector<std::string>{"info", "info", "create_key"}));
  }
  {
    Fixture f;
    f.tpm->info_error = KeyProviderV1Error::internal("tpm gone");
    EXPECT_EQ(text_of(create(f.both(), spec("com.quennel.aws-lc.key-provider"))), "internal error: tpm gone");
    EXPECT_TRUE(f.software->calls().empty());
  }
  {
    Fixture f;
    EXPECT_EQ(text_of(create(f.both(), spec("com.quennel.ase.key-provider"))),
              "unsupported key provider: com.quennel.ase.key-provider");
    auto r = create(f.both(), spec("com.quennel.tpm.key-provider"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->info.key_id, "com.quennel.tpm.key-provider://made");
  }
}

TEST(AggregateKeyProviderV1, InfoMerge) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  Fixture f;
  const foundation::ExtensionDescriptor quote{"com.quennel.tpm.quote", {1}, "TPM PCR quote evidence"};
  f.tpm->info_.hardware = foundation::ProviderHardwareV1{"SW TPM", "1.2"};
  f.tpm->info_.extensions = {quote};
  f.tpm->info_.counter = kMax - 1;
  f.tpm->info_.supported_specs = {spec("a"), spec("b")};
  f.software->info_.library = foundation::ProviderLibrary{"AWS-LC", "1.0"};
  f.software->info_.description = "software";
  f.software->info_.optional_counter = 5;
  f.software->info_.counter = 7;
  f.software->info_.supported_specs = {spec("b"), spec("c")};
  f.software->info_.extensions = {quote};
  auto info = await(f.both().info());
  ASSERT_TRUE(info) << text_of(info);
  EXPECT_EQ(info->id, "com.quennel.aggregate.key-provider");
  EXPECT_EQ(info->version, "0.1.52");
  EXPECT_EQ(info->optional_counter, 5u);
  EXPECT_EQ(info->counter, kMax);
  EXPECT_EQ(info->hardware, f.tpm->info_.hardware);
  EXPECT_EQ(info->library, f.software->info_.library);
  EXPECT_EQ(info->description, "software");
  EXPECT_EQ(info->supported_specs, (std::vector<foundation::KeySpec>{spec("a"), spec("b"), spec("c")}));
  EXPECT_EQ(info->extensions, std::vector<foundation::ExtensionDescriptor>{quote});

  f.tpm->info_.optional_counter = kMax;
  EXPECT_EQ(await(f.both().info())->optional_counter, kMax);
  // One provider: its record with the aggregate's id and version.
  f.software->info_.version = "9";
  auto one = await(AggregateKeyProvider(nullptr, nullptr, f.software).info());
  EXPECT_EQ(one->id, "com.quennel.aggregate.key-provider");
  EXPECT_EQ(one->version, "0.1.52");
  EXPECT_EQ(one->counter, 7u);
  // A failing provider fails the whole; no provider is Internal.
  f.tpm->info_error = KeyProviderV1Error::internal("tpm gone");
  EXPECT_EQ(text_of(await(f.both().info())), "internal error: tpm gone");
  EXPECT_EQ(text_of(await(AggregateKeyProvider(nullptr, nullptr, nullptr).info())),
            "internal error: no underlying key providers available");
}

TEST(AggregateKeyProviderV1, ListingSkipsAFailingProvider) {
  Fixture f;
  f.tpm->listed = {"tpm://a"};
  f.software->listed = {"aws-lc://b", "aws-lc://c"};
  auto all = await(f.both().list_keys());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].key_id, "tpm://a");
  f.tpm->list_error = KeyProviderV1Error::internal("down");
  auto some = await(f.both().list_keys());
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[1].key_id, "aws-lc://c");
}

}  // namespace
