#include <gtest/gtest.h>

#include "foundation/key_id.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_error/diag_writer.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/json_writer.hpp"

namespace {

using namespace foundation;
using qnl_wire::JsonValue;

std::string json(const JsonValue& v) { return qnl_wire::to_json_text(v); }

TEST(KeyProviderErrors, Texts) {
  EXPECT_EQ(to_string(KeyProviderError::extension_failure("com.x", "boom")), "extension failure: com.x - boom");
  EXPECT_EQ(to_string(KeyProviderError::unsupported_key_type(KeyType::Rsa1024)), "unsupported key type: Rsa1024");
  EXPECT_EQ(to_string(KeyProviderError::unsupported_usage_policy(KeyUsagePolicy::with_pin(FactorSource::Internal))),
            "unsupported usage policy: Pin { pin: Internal }");
  EXPECT_EQ(to_string(KeyProviderError::invalid_argument("invalid key id: " +
                                                         to_string(KeyProviderV1Error::unsupported_operation()))),
            "invalid argument: invalid key id: unsupported operation");
  auto internal = KeyProviderError::internal(qnl_error::Error("disk").context("store"));
  EXPECT_EQ(to_string(internal), "internal error: store");
  EXPECT_EQ(internal.debug_string(), "Internal(store\n\nCaused by:\n    disk)");

  EXPECT_EQ(to_string(KeyProviderV1Error::certificate_encoding(CertificateError::pem_block())),
            "certificate encoding errror: error decoding pem block");
  EXPECT_EQ(to_string(KeyProviderV1Error::unsupported_location(KeyLocation::Platform)),
            "unsupported key location: Platform");
  EXPECT_EQ(to_string(KeyProviderV1Error::unsupported_key_export(Exportability::Exportable)),
            "unsupported export type: Exportable");
  EXPECT_EQ(to_string(KeyProviderV1Error::unsupported_provider_data(std::optional<ProviderData>())),
            "unsupported provider data: None");
  EXPECT_EQ(to_string(KeyProviderV1Error::unsupported_algorithm(
                "algorithm mismatch: key stored as ecdsa-sha256, requested rsa256")),
            "unsupported algorithm: algorithm mismatch: key stored as ecdsa-sha256, requested rsa256");
  EXPECT_EQ(to_string(KeyProviderV1Error::der(DerError{"bad"})), "der error: bad");
  EXPECT_EQ(to_string(AlgorithmMappingError{AlgorithmMappingError::Variant::UnsupportedAlgorithm, {1, 2, 840}, {}}),
            "unsupported signing algorithm: 1.2.840");
  EXPECT_EQ(to_string(AlgorithmMappingError{AlgorithmMappingError::Variant::UnsupportedMapping, {},
                                            SigningAlgorithm::RsaWithSha224}),
            "unsupported signing algorithm mapping: rsa224");
}

TEST(ProviderData, DebugFormHidesTheManagementKey) {
  ProviderData d{{SecretBytes(Bytes{1, 2, 3}), PivFlags{1 | 4}}};
  EXPECT_EQ(debug_string(std::optional<ProviderData>(d.clone())),
            "Some(PivData(ReqPivProviderData { management_key: ***SECRET***, flags: FlagSet(NoFlags | WipeDevice | "
            "SetCHUID) }))");
  EXPECT_EQ(debug_string(PivFlags{}), "FlagSet(NoFlags)");
  // No form shows the key's bytes, nor their count.
  ProviderData secret{{SecretBytes(Bytes{0xc7, 0x5a, 0xe1}), PivFlags{1}}};
  EXPECT_EQ(debug_string(secret), "PivData(ReqPivProviderData { management_key: ***SECRET***, flags: FlagSet(NoFlags | WipeDevice) })");
  for (bool expanded : {false, true}) {
    for (auto hex : {qnl_error::DiagHex::None, qnl_error::DiagHex::Lower, qnl_error::DiagHex::Upper}) {
      const std::string out = qnl_error::diagnostic(secret, expanded, hex);
      for (std::string_view leak : {"199", "90", "225", "c7", "5a", "e1", "C7", "5A", "E1", "3 bytes"}) {
        EXPECT_EQ(out.find(leak), std::string::npos) << out;
      }
    }
  }
}

TEST(KeyIds, ParseAndRefuse) {
  std::string sw = "aws-lc://key?v=1&id=" + std::string(64, 'a');
  auto ok = parse_key_id(sw);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text(), sw);
  EXPECT_EQ(ok->scheme(), "aws-lc");
  auto nested = parse_key_id("tpm://a://b");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->scheme(), "tpm");

  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"no-scheme", "missing scheme (expected <scheme>://)"},
      {"aws-lc:/x", "missing scheme (expected <scheme>://)"},
      {"://x", "invalid scheme"},
      {"tpm://", "empty opaque part after scheme"},
      {"http://", "url parse error: empty host"},
  };
  for (const auto& c : cases) {
    auto r = parse_key_id(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(to_string(r.error()), c.error) << c.text;
  }
  auto underscore = parse_key_id("aws_lc://key");
  ASSERT_FALSE(underscore);
  EXPECT_EQ(underscore.error().variant, KeyIdError::Variant::UrlParse);
  EXPECT_TRUE(to_string(underscore.error()).starts_with("url parse error: "));
  EXPECT_EQ(key_id_scheme("aws-lc:/x"), "");
}

TEST(Attributes, WithLabel) {
  EXPECT_FALSE(attributes_with_label(std::nullopt, std::string("   ")));
  EXPECT_FALSE(attributes_with_label(JsonValue(JsonValue::Object{{"label", "a"}}), std::string("")));
  auto moved = attributes_with_label(JsonValue(JsonValue::Object{{"label", "a"}, {"x", 1}, {"y", 2}}), std::string(" "));
  ASSERT_TRUE(moved);
  EXPECT_EQ(json(*moved), R"({"y":2,"x":1})");
  auto appended = attributes_with_label(JsonValue(JsonValue::Object{{"x", 1}}), std::string("\t build box\xE3\x80\x80"));
  EXPECT_EQ(json(*appended), R"({"x":1,"label":"build box"})");
  EXPECT_EQ(attribute_label(appended), "build box");
  auto from_string = attributes_with_label(JsonValue("text"), std::string("x"));
  EXPECT_EQ(json(*from_string), R"({"label":"x"})");
  EXPECT_FALSE(attributes_with_label(JsonValue::object(), std::nullopt));
  EXPECT_FALSE(attribute_label(JsonValue(JsonValue::Object{{"label", 5}})));
}

TEST(Attributes, SetPath) {
  AttributeMap m = JsonValue::object();
  set_attribute_path(m, {"tpm", "certify", "nonce"}, "n");
  set_attribute_path(m, {"tpm", "certify", "attest"}, "a");
  set_attribute_path(m, {}, "dropped");
  EXPECT_EQ(json(m), R"({"tpm":{"certify":{"nonce":"n","attest":"a"}}})");
  EXPECT_EQ(attribute_bytes(JsonValue(JsonValue::Object{{"b", "AQI="}}), "b"), (Bytes{1, 2}));
  EXPECT_FALSE(attribute_bytes(JsonValue(JsonValue::Object{{"b", "AQI"}}), "b"));
}

TEST(Extensions, FirstEntryWins) {
  auto ext = [](std::string id, JsonValue params) { return KeyExtension{std::move(id), std::move(params), false}; };
  std::optional<std::vector<KeyExtension>> list{{ext("com.quennel.key.create.selection", JsonValue::Object{{"mode", "lax"}}),
                                                 ext("com.quennel.key.create.selection", JsonValue::Object{{"mode", "strict"}})}};
  EXPECT_FALSE(key_create_selection_is_strict(list));
  EXPECT_TRUE(key_create_selection_is_strict(std::vector<KeyExtension>{
      ext("com.quennel.key.create.selection", JsonValue::Object{{"mode", "strict"}})}));
  EXPECT_FALSE(key_create_selection_is_strict(std::vector<KeyExtension>{
      ext("com.quennel.key.create.selection", JsonValue::Object{{"mode", "STRICT"}})}));
  auto ek = tpm_ek_policy(std::vector<KeyExtension>{
      ext("com.quennel.tpm.ek.policy", JsonValue::Object{{"enable_policy_activation", "true"}, {"verify_ek_cert", true}})});
  EXPECT_EQ(ek, (TpmEkPolicy{false, true}));
  EXPECT_FALSE(tpm_ek_policy(std::nullopt));
  EXPECT_EQ(tpm_primary_strategy(std::vector<KeyExtension>{
                ext("com.quennel.tpm.primary.strategy", JsonValue::Object{{"strategy", "ek"}})}),
            "ek");
  EXPECT_EQ(KeyCreationResult::make("pem", "{}").version, (SemVer{2024, 3, 20}));
  EXPECT_EQ(parse_semver("0.1.52"), (SemVer{0, 1, 52}));
  EXPECT_FALSE(parse_semver("0.1"));
}

// A provider that supplies nothing beyond what it must.
class Bare final : public KeyProvider2 {
 public:
  std::string_view id() const override { return "bare"; }
  Task<KeyProviderResult<ProviderInfo>> info() const override { co_return ProviderInfo{}; }
  Task<KeyProviderResult<CreateKeyResult>> create_key(CreateKeyRequest, UsageSecrets, std::optional<AuthorizationPolicy>,
                                                      std::optional<ProviderData>) const override {
    co_return std::unexpected(KeyProviderError::resource_busy("x"));
  }
  Task<KeyProviderResult<AttestationEvidence>> attest(std::string_view, AttestationRequest) const override {
    co_return std::unexpected(KeyProviderError::resource_busy("x"));
  }
  Task<KeyProviderResult<KeyInfo>> get_key(std::string_view) const override {
    co_return std::unexpected(KeyProviderError::resource_busy("x"));
  }
  Task<KeyProviderResult<std::vector<KeyInfo>>> list_keys() const override { co_return std::vector<KeyInfo>{}; }
  Task<KeyProviderResult<Signature>> sign(std::string_view, const UsageSecrets&, SigningAlgorithm, ByteView) const override {
    co_return std::unexpected(KeyProviderError::resource_busy("x"));
  }
  Task<KeyProviderResult<KeyInfo>> set_label(std::string_view, std::optional<std::string>) const override {
    co_return std::unexpected(KeyProviderError::resource_busy("x"));
  }
  Task<KeyProviderResult<KeyInfo>> delete_key(std::string_view) const override {
    co_return std::unexpected(KeyProviderError::resource_busy("x"));
  }
};

class BareV1 final : public KeyProvider {
 public:
  Task<KeyProviderV1Result<ProviderInfoV1>> info() const override { co_return ProviderInfoV1{}; }
  Task<KeyProviderV1Result<CreateKeyResultV1>> create_key(KeySpec, KeyCreationContext, UsageSecrets,
                                                          std::optional<std::vector<KeyExtensionRequest>>,
                                                          std::optional<ProviderData>) const override {
    co_return std::unexpected(KeyProviderV1Error::unsupported_operation());
  }
  Task<KeyProviderV1Result<KeyInfo>> delete_key(std::string_view, std::optional<ProviderData>) const override {
    co_return std::unexpected(KeyProviderV1Error::unsupported_operation());
  }
  Task<KeyProviderV1Result<KeyInfo>> get_key(std::string_view) const override {
    co_return std::unexpected(KeyProviderV1Error::unsupported_operation());
  }
  Task<KeyProviderV1Result<std::vector<KeyInfo>>> list_keys() const override { co_return std::vector<KeyInfo>{}; }
  Task<KeyProviderV1Result<Signature>> sign(std::string_view, const UsageSecrets&, SigningAlgorithm,
                                            ByteView) const override {
    co_return std::unexpected(KeyProviderV1Error::unsupported_operation());
  }
  Task<KeyProviderV1Result<void>> put_certificates(std::string_view, std::optional<qnl_wire::JsonValue>,
                                                   std::optional<ProviderData>,
                                                   std::optional<KeyCertificate>) const override {
    co_return std::unexpected(KeyProviderV1Error::unsupported_operation());
  }
};

TEST(KeyProviderDefaults, InheritedBehaviour) {
  qnl_runtime::Runtime rt{1};
  auto p = std::make_shared<const Bare>();
  auto text = [](const auto& r) { return to_string(r.error()); };
  EXPECT_EQ(text(rt.block_on(p->encrypt("aws-lc://k", {}))), "unsupported extension: encrypt not supported by this provider");
  EXPECT_EQ(text(rt.block_on(p->decrypt("aws-lc://k", {}))), "unsupported extension: decrypt not supported by this provider");
  EXPECT_EQ(text(rt.block_on(p->put_symmetric_key("aws-lc://k", SymmetricKeyType::Aes256, SecretBytes(32)))),
            "unsupported extension: put_symmetric_key not supported by this provider");
  EXPECT_EQ(text(rt.block_on(p->import_key(ImportKeyRequest{}))),
            "unsupported extension: key import not supported by this provider");
  auto sym = rt.block_on(p->get_symmetric_key("aws-lc://k", SymmetricKeyType::Aes128));
  ASSERT_TRUE(sym);
  EXPECT_FALSE(*sym);
  EXPECT_EQ(rt.block_on(p->has_symmetric_key("aws-lc://k", SymmetricKeyType::Aes128)), false);

  auto v1 = std::make_shared<const BareV1>();
  EXPECT_EQ(text(rt.block_on(v1->change_secret(SecretBytes(Bytes{1}), SecretBytes(Bytes{2})))), "unsupported operation");
  EXPECT_EQ(text(rt.block_on(v1->reset_secret(SecretBytes(Bytes{1}), SecretBytes(Bytes{2})))), "unsupported operation");
}

TEST(UsageSecretsTest, PinCopies) {
  auto s = UsageSecrets::pin(SecretBytes(Bytes{'1', '2'}));
  EXPECT_TRUE(s.has_secrets());
  EXPECT_EQ(pin_from_usage_secrets(s)->view().size(), 2u);
  EXPECT_FALSE(pin_from_usage_secrets(UsageSecrets::pin(std::nullopt)));
  EXPECT_FALSE(UsageSecrets::none().has_secrets());
}

}  // namespace

#include "foundation/attestation_blob.hpp"

namespace {

TEST(AttestationBlobJson, StandardBase64InOrder) {
  using foundation::AttestationBlob;
  using foundation::AttestationKind;
  EXPECT_EQ(qnl_wire::to_json(AttestationBlob{AttestationKind::Piv, {0xFB, 0xFF}}), R"({"type":"piv","data":"+/8="})");
  EXPECT_EQ(qnl_wire::to_json(AttestationBlob{AttestationKind::Ase, {}}), R"({"type":"ase","data":""})");
  auto back = qnl_wire::from_json<AttestationBlob>(R"({"data":"AQI=","type":"tpm"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, (foundation::Bytes{1, 2}));
}

}  // namespace

#include "foundation/key_creation_properties.hpp"

namespace {

TEST(KeyCreationPropertiesJson, BuilderAndForm) {
  using namespace foundation;
  KeyCreationPropertiesBuilder b;
  EXPECT_EQ(to_string(b.build().error()), "`correlation_id` must be initialized");
  b.correlation_id("c-1").entity_id(qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"tenant", "tid:t1"}}));
  b.key_usage_policy(KeyUsagePolicy::with_pin_bio(FactorSource::Internal, FactorSource::External))
      .key_location(KeyLocation::Platform)
      .key_exportable(Exportability::NotExportable);
  EXPECT_EQ(to_string(b.build().error()), "`features` must be initialized");
  b.features({KeyFeature{{std::string("u@x")}}, KeyFeature{}});
  GeneratorProperties g;
  g.vendor = KeyVendor::Microsoft;
  g.name = "tpm";
  g.os = OsKind::Windows;
  b.generator_properties(g);
  auto built = b.build();
  ASSERT_TRUE(built);
  EXPECT_EQ(to_json(*built),
            R"({"correlation_id":"c-1","entity_id":{"tenant":"tid:t1"},"features":[{"wdl":{"upn":"u@x"}},)"
            R"({"wdl":{"upn":null}}],"key_usage_policy":{"pin_bio":{"pin":"Internal","bio":"External"}},)"
            R"("key_location":"platform","key_exportable":"not_exportable","generator_properties":{"vendor":"microsoft",)"
            R"("name":"tpm","os":"windows","mechanism":"tpm","hardware":"tpm","key_location":"platform"},)"
            R"("puk":null,"management_key":null,"chuid_hex":null,"cardholder_uuid":null})");
  AttestationProperties att{{AttestationKind::Tpm, {1}}, {}};
  b.attestation_properties(att);
  g.tpm_info = GeneratorTpmInfo{"IFX", "SLB", "7.85"};
  b.generator_properties(g);
  auto with_att = to_json(*b.build());
  EXPECT_NE(with_att.find(R"("attestation_properties":{"attestation":{"type":"tpm","data":"AQ=="},"attestation_parsed":{}},"generator_properties")"),
            std::string::npos)
      << with_att;
  EXPECT_NE(with_att.find(R"("tpm_info":{"manufacturer":"IFX","model":"SLB","firmware_version":"7.85"})"), std::string::npos);
  auto back = key_creation_properties_from_json(with_att);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key_usage_policy, KeyUsagePolicy::with_pin_bio(FactorSource::Internal, FactorSource::External));
}

}  // namespace
