// First-generation key creation against a scripted TPM and a store file: the checks before the
// TPM, the sequence of TPM commands, the record written, the creation properties and their
// certification and quote evidence, the quote extension's parameters and failures, and what is
// released when a step fails.

#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_tpm_prov/csr.hpp"
#include "qnl_wire/json_reader.hpp"
#include "v1/creation.hpp"
#include "v1_fixture.hpp"

namespace {

using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::FactorSource;
using foundation::KeyExtensionRequest;
using foundation::KeySpec;
using foundation::KeyType;
using foundation::KeyUsagePolicy;
using foundation::SigningAlgorithm;
using foundation::UsageSecrets;
using qnl_tpm::TpmReply;
using qnl_tpm::TpmWorkerCommand;
using qnl_wire::JsonValue;
namespace cmd = qnl_tpm::cmd;
namespace resp = qnl_tpm::resp;

KeySpec spec(KeyType type = KeyType::EccP256, KeyUsagePolicy usage = KeyUsagePolicy::none()) {
  return {"com.quennel.tpm.key-provider", usage, foundation::Exportability::NotExportable,
          foundation::AttestationCapability::Attested, foundation::KeyLocation::Platform, type};
}

foundation::KeyCreationContext context(std::string subject = "CN=dev,O=x") {
  foundation::KeyCreationContext c;
  c.entity_id = JsonValue::Object{{"device", "d-1"}};
  c.correlation_id = "corr-1";
  c.subject = std::move(subject);
  return c;
}

KeyExtensionRequest quote(JsonValue params, bool critical = false, std::uint32_t version = 1) {
  return {"com.quennel.tpm.quote", std::move(params), version, critical};
}

std::vector<std::string> member_names(const JsonValue& v) {
  std::vector<std::string> names;
  if (v.is_object()) {
    for (const auto& [name, value] : v.as_object()) names.push_back(name);
  }
  return names;
}

struct Created {
  foundation::KeyProviderV1Result<foundation::CreateKeyResultV1> result;
  std::string text() const { return v1_text(result); }
};

Created create(V1Fixture& f, KeySpec s = spec(), UsageSecrets secrets = {},
               std::optional<std::vector<KeyExtensionRequest>> extensions = std::nullopt,
               std::optional<foundation::ProviderData> data = std::nullopt, foundation::KeyCreationContext ctx = context()) {
  return {await(f.v1->create_key(std::move(s), std::move(ctx), std::move(secrets), std::move(extensions), std::move(data)))};
}

// The quote entries of the creation properties a successful creation returned.
JsonValue quotes_of(const foundation::CreateKeyResultV1& r) {
  auto props = foundation::key_creation_properties_from_json(r.creation.properties_json);
  if (!props || !props->attestation_properties) return JsonValue();
  const auto& parsed = props->attestation_properties->attestation_parsed;
  auto tpm = parsed.find("tpm");
  if (tpm == parsed.end()) return JsonValue();
  const JsonValue* q = tpm->second.find("quote");
  return q ? *q : JsonValue();
}

TEST(TpmKeyProviderCreate, RefusalsComeBeforeTheTpm) {
  auto with = [](auto change) {
    KeySpec s = spec();
    change(s);
    return s;
  };
  struct Case {
    std::string name;
    KeySpec spec;
    UsageSecrets secrets;
    std::optional<std::vector<KeyExtensionRequest>> extensions;
    bool provider_data = false;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"extension version before the provider",
                   with([](KeySpec& s) { s.provider_id = "com.quennel.tpm.key-provider-v2"; }), {},
                   std::vector{quote(JsonValue::object(), false, 2)}, false,
                   "unsupported extension request: com.quennel.tpm.quote@2"});
  cases.push_back({"other extension", spec(), {}, std::vector{KeyExtensionRequest{"com.example.x", JsonValue::object(), 1, false}},
                   false, "unsupported extension request: com.example.x"});
  cases.push_back({"second generation's id", with([](KeySpec& s) { s.provider_id = "com.quennel.tpm.key-provider-v2"; }), {},
                   std::nullopt, false, "unsupported key provider: com.quennel.tpm.key-provider-v2"});
  cases.push_back({"provider data", spec(), {}, std::nullopt, true, ""});
  cases.push_back({"secrets for a key without", spec(), pin("1234"), std::nullopt, false, "unsupported usage secret"});
  cases.push_back({"pin missing", spec(KeyType::EccP256, KeyUsagePolicy::with_pin(FactorSource::External)),
                   UsageSecrets::pin(std::nullopt), std::nullopt, false, "unsupported usage secret"});
  cases.push_back({"internal pin", spec(KeyType::EccP256, KeyUsagePolicy::with_pin(FactorSource::Internal)), pin("1"),
                   std::nullopt, false, "unsupported key usage: Pin { pin: Internal }"});
  cases.push_back({"pin and bio", spec(KeyType::EccP256, KeyUsagePolicy::with_pin_bio(FactorSource::External, FactorSource::External)),
                   pin("1"), std::nullopt, false, "unsupported key usage: PinBio { pin: External, bio: External }"});
  cases.push_back({"unattested", with([](KeySpec& s) { s.attestation = foundation::AttestationCapability::Unattested; }), {},
                   std::nullopt, false, "unsupported key attestation capability: Unattested"});
  cases.push_back({"software", with([](KeySpec& s) { s.location = foundation::KeyLocation::Software; }), {}, std::nullopt,
                   false, "unsupported key location: Software"});
  cases.push_back({"exportable", with([](KeySpec& s) { s.exportability = foundation::Exportability::Exportable; }), {},
                   std::nullopt, false, "unsupported export type: Exportable"});
  cases.push_back({"rsa1024", spec(KeyType::Rsa1024), {}, std::nullopt, false,
                   "unsupported algorithm: Unsupported key type for signing algorithm: rsa1024"});
  for (auto& c : cases) {
    V1Fixture f;
    std::optional<foundation::ProviderData> data;
    if (c.provider_data) data = foundation::ProviderData{};
    auto r = create(f, c.spec, std::move(c.secrets), c.extensions, std::move(data));
    if (c.error.empty()) {
      EXPECT_EQ(r.text().rfind("unsupported provider data: ", 0), 0u) << c.name << ": " << r.text();
    } else {
      EXPECT_EQ(r.text(), c.error) << c.name;
    }
    EXPECT_TRUE(f.tpm.sent().empty()) << c.name;
  }
  // An empty extension list passes and runs no extension.
  V1Fixture f;
  ASSERT_EQ(create(f, spec(), {}, std::vector<KeyExtensionRequest>{}).text(), "(success)");
  const auto sent = f.tpm.sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "CreateAk"), 1);
}

TEST(TpmKeyProviderCreate, SequenceRecordAndResult) {
  V1Fixture f;
  auto r = create(f);
  ASSERT_TRUE(r.result) << r.text();
  EXPECT_EQ(f.tpm.sent(),
            (std::vector<std::string>{"CreatePrimary", "CreateSigningChild", "LoadObject", "ReadPublicName", "FlushObject",
                                      "LoadObject", "ReadPublicName", "FlushObject", "GetTpmInfo", "CreateAk", "LoadObject",
                                      "RandomBytes", "Certify", "FlushObject", "FlushObject", "ComputeHash", "LoadObject",
                                      "SignDigest", "FlushObject", "FlushObject"}));
  EXPECT_TRUE(f.tpm.still_loaded().empty());
  EXPECT_EQ(f.tpm.flush_order().back(), FakeTpm::kTransientPrimary);
  EXPECT_FALSE(f.tpm.requests<cmd::CreateSigningChild>()[0].request.rsa_key_bits);

  const auto& info = r.result->info;
  auto record = f.record_of(info.key_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(info.key_id, "tpm://key?v=1&id=" + record->id_hex);
  EXPECT_EQ(record->id_hex.size(), 64u);
  EXPECT_FALSE(info.label);
  EXPECT_FALSE(info.certificate);
  EXPECT_EQ(info.location, foundation::KeyLocation::Platform);
  EXPECT_EQ(record->signing_algorithm, SigningAlgorithm::EcdsaWithSha256);
  EXPECT_EQ(record->key_type, KeyType::EccP256);
  EXPECT_FALSE(record->persistent_handle);
  EXPECT_FALSE(record->metadata);
  EXPECT_EQ(r.result->creation.version, (foundation::SemVer{2024, 3, 20}));
  EXPECT_FALSE(r.result->extra);

  // The evidence in the record: the JSON text with its eight members in order, and the same values
  // under "tpm"."certify" of the parsed copy.
  auto evidence = decode_record_b64(*record->attestation_data_b64);
  const std::string evidence_text(evidence->view().begin(), evidence->view().end());
  auto evidence_json = qnl_wire::parse_json(evidence_text);
  ASSERT_TRUE(evidence_json);
  EXPECT_EQ(member_names(*evidence_json), (std::vector<std::string>{"attest", "signature", "certified_name", "object_spki",
                                                                    "ak_name", "name_alg", "ak_attributes", "nonce"}));
  EXPECT_EQ(evidence_json->find("name_alg")->as_string(), "sha256");
  EXPECT_EQ(evidence_json->find("ak_attributes")->as_u64(), 0u);
  EXPECT_EQ(evidence_text.find('='), std::string::npos);
  ASSERT_TRUE(record->attestation_parsed);
  EXPECT_EQ(member_names(*record->attestation_parsed), std::vector<std::string>{"tpm"});
  const JsonValue& certify = *record->attestation_parsed->find("tpm")->find("certify");
  EXPECT_EQ(member_names(certify), (std::vector<std::string>{"nonce", "ak_name", "certified_name", "attest", "signature",
                                                             "object_spki", "name_alg", "ak_attributes"}));
  EXPECT_EQ(*certify.find("nonce"), *evidence_json->find("nonce"));
  EXPECT_EQ(member_names(*record->attestation_parsed->find("tpm")), std::vector<std::string>{"certify"});

  // The creation properties: the context, the TPM as generator, the evidence; the request binds
  // their digest.
  auto props = foundation::key_creation_properties_from_json(r.result->creation.properties_json);
  ASSERT_TRUE(props) << props.error();
  EXPECT_EQ(props->correlation_id, "corr-1");
  EXPECT_EQ(props->generator_properties.name, "SW   TPM");
  EXPECT_EQ(props->generator_properties.vendor, foundation::KeyVendor::Unknown);
  EXPECT_EQ(props->generator_properties.os, foundation::OsKind::Windows);
  ASSERT_TRUE(props->generator_properties.tpm_info);
  EXPECT_EQ(props->generator_properties.tpm_info->manufacturer, "WellKnown(IBM)");
  ASSERT_TRUE(props->attestation_properties);
  EXPECT_EQ(props->attestation_properties->attestation.data, foundation::Bytes(evidence->view().begin(), evidence->view().end()));
  EXPECT_EQ(props->attestation_properties->attestation_parsed.at("tpm"), *record->attestation_parsed->find("tpm"));
  EXPECT_TRUE(r.result->creation.csr_pem.starts_with("-----BEGIN CERTIFICATE REQUEST-----\r\n"));
}

TEST(TpmKeyProviderCreate, TemplatesAndPins) {
  struct Case {
    KeyType type;
    SigningAlgorithm alg;
    std::optional<std::uint16_t> bits;
  };
  for (const auto& c : {Case{KeyType::Rsa2048, SigningAlgorithm::RsaWithSha256, 2048},
                        Case{KeyType::Rsa4096, SigningAlgorithm::RsaWithSha512, 4096},
                        Case{KeyType::EccP384, SigningAlgorithm::EcdsaWithSha384, std::nullopt}}) {
    auto t = v1::signing_child_template(c.alg, c.type, std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rsa_key_bits, c.bits);
    EXPECT_EQ(t->signing_alg, c.alg);
    EXPECT_TRUE(std::holds_alternative<qnl_tpm::KeyPolicy::None>(t->policy.value));
  }
  EXPECT_EQ(v1_text(v1::signing_child_template(SigningAlgorithm::RsaPssWithSha256, KeyType::Rsa2048, std::nullopt)),
            "unsupported algorithm: rsa-pss-sha256");

  // A PIN key: the PIN is the new key's authorization value, and it authorizes the certification
  // and the request's signature.
  V1Fixture f;
  auto r = create(f, spec(KeyType::EccP256, KeyUsagePolicy::with_pin(FactorSource::External)), pin("2468"));
  ASSERT_TRUE(r.result) << r.text();
  auto text = [](const foundation::SecretBytes& s) { return std::string(s.view().begin(), s.view().end()); };
  auto child = f.tpm.requests<cmd::CreateSigningChild>();
  EXPECT_EQ(text(std::get<qnl_tpm::KeyPolicy::AuthValue>(child[0].request.policy.value).auth_value), "2468");
  auto certify = f.tpm.requests<cmd::Certify>();
  EXPECT_EQ(text(std::get<qnl_tpm::SignAuth::AuthValue>(certify[0].object_auth->value).auth_value), "2468");
  auto signs = f.tpm.requests<cmd::SignDigest>();
  EXPECT_EQ(text(std::get<qnl_tpm::SignAuth::AuthValue>(signs[0].auth->value).auth_value), "2468");
  EXPECT_EQ(f.record_of(r.result->info.key_id)->key_usage_policy, KeyUsagePolicy::with_pin(FactorSource::External));
}

TEST(TpmKeyProviderCreate, QuoteParameters) {
  using D = foundation::DigestAlgorithm;
  struct Case {
    std::string name;
    JsonValue params;
    D bank;
    std::vector<std::uint32_t> pcrs;
    bool read;
    std::string error;
  };
  const std::vector<Case> cases{
      {"empty", JsonValue::object(), D::Sha256, {0}, false, ""},
      {"bank alone", JsonValue::Object{{"pcrs", "sha256"}}, D::Sha256, {0}, false, ""},
      {"colon and nothing", JsonValue::Object{{"pcrs", "sha1:"}}, D::Sha1, {0}, false, ""},
      {"commas only", JsonValue::Object{{"pcrs", "sha1:,,"}}, D::Sha1, {0}, false, ""},
      {"skipped pieces", JsonValue::Object{{"pcrs", "sha1:0, 7 ,x,-1,+2"}}, D::Sha1, {0, 7, 2}, false, ""},
      {"lenient bank", JsonValue::Object{{"pcrs", "SHA-384:3"}}, D::Sha384, {3}, false, ""},
      {"too large kept for the selection", JsonValue::Object{{"pcrs", "sha512:32,4294967296"}}, D::Sha512, {32}, false, ""},
      {"sha224", JsonValue::Object{{"pcrs", "sha224:1"}}, D::Sha256, {}, false, "unsupported PCR bank: sha224"},
      {"no bank", JsonValue::Object{{"pcrs", " blake:1"}}, D::Sha256, {}, false, "unsupported PCR bank:  blake"},
      {"empty text", JsonValue::Object{{"pcrs", ""}}, D::Sha256, {}, false, "unsupported PCR bank: "},
      {"a number", JsonValue::Object{{"pcrs", 7}, {"read_pcr_values", true}}, D::Sha256, {0}, true, ""},
      {"an array, read as text", JsonValue::Object{{"pcrs", JsonValue::Array{"sha1"}}, {"read_pcr_values", "true"}}, D::Sha256,
       {0}, false, ""},
  };
  for (const auto& c : cases) {
    auto p = v1::parse_quote_params(c.params);
    if (!c.error.empty()) {
      EXPECT_EQ(p ? std::string("(success)") : p.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(p) << c.name << ": " << p.error();
    EXPECT_EQ(p->bank, c.bank) << c.name;
    EXPECT_EQ(p->pcrs, c.pcrs) << c.name;
    EXPECT_EQ(p->read_values, c.read) << c.name;
  }
}

TEST(TpmKeyProviderCreate, QuoteEvidenceInThePropertiesOnly) {
  V1Fixture f;
  auto r = create(f, spec(), {}, std::vector{quote(JsonValue::object()), quote(JsonValue::Object{{"pcrs", "sha1:0,7"}, {"read_pcr_values", true}})});
  ASSERT_TRUE(r.result) << r.text();
  const JsonValue quotes = quotes_of(*r.result);
  EXPECT_EQ(member_names(quotes), (std::vector<std::string>{"0", "1"}));
  const JsonValue& first = *quotes.find("0");
  EXPECT_EQ(member_names(first), (std::vector<std::string>{"nonce", "attest", "signature", "pcr_bank", "pcr_selection",
                                                           "ak_name", "ak_attributes", "name_alg"}));
  EXPECT_EQ(qnl_wire::to_json(*first.find("pcr_selection")), "[0]");
  // The bank named is that of the attestation key, not the one asked for.
  const JsonValue& second = *quotes.find("1");
  EXPECT_EQ(second.find("pcr_bank")->as_string(), "sha256");
  EXPECT_EQ(second.find("name_alg")->as_string(), "sha256");
  EXPECT_EQ(qnl_wire::to_json(*second.find("pcr_selection")), "[0,7]");
  std::string sevens;
  for (int i = 0; i < 32; ++i) sevens += "07";
  EXPECT_EQ(qnl_wire::to_json(*second.find("pcr_values")), R"({"0":")" + std::string(64, '0') + R"(","7":")" + sevens + R"("})");
  EXPECT_EQ(f.tpm.requests<cmd::Quote>()[1].pcr_selection.value.pcrSelections[0].hash, TPM2_ALG_SHA1);
  // The record keeps the certification alone.
  EXPECT_EQ(member_names(*f.record_of(r.result->info.key_id)->attestation_parsed->find("tpm")),
            std::vector<std::string>{"certify"});
  EXPECT_TRUE(f.tpm.still_loaded().empty());

  // A quote entry goes after those already in the map.
  V1Fixture g;
  JsonValue map = JsonValue::Object{{"tpm", JsonValue::Object{{"quote", JsonValue::Object{{"a", 1}, {"b", 2}, {"c", 3}}}}}};
  ASSERT_TRUE(await(v1::collect_quote_evidence(g.tpm.record(), quote(JsonValue::object()), map)));
  EXPECT_EQ(member_names(*map.find("tpm")->find("quote")), (std::vector<std::string>{"a", "b", "c", "3"}));
}

TEST(TpmKeyProviderCreate, QuoteFailures) {
  struct Case {
    std::string name;
    JsonValue params;
    std::string failing;  // the command that fails ("" for none)
    std::string error;    // of the critical request
    std::vector<std::string> members;  // of entry "0" after the non-critical request
  };
  const std::vector<std::string> all{"nonce", "attest", "signature", "pcr_bank", "pcr_selection", "ak_name", "ak_attributes",
                                     "name_alg"};
  const std::vector<Case> cases{
      {"bank", JsonValue::Object{{"pcrs", "sha224"}}, "", "unsupported PCR bank: sha224", {}},
      {"index", JsonValue::Object{{"pcrs", "sha256:32"}}, "", "failed to build PCR selection: invalid argument: pcr index > 31", {}},
      {"attestation key", JsonValue::object(), "CreateAk", "failed to create AK: tpm: TPM_RC_FAILURE", {}},
      {"nonce", JsonValue::object(), "RandomBytes", "failed to generate nonce: tpm: TPM_RC_FAILURE", {}},
      {"quote", JsonValue::object(), "Quote", "TPM quote failed: tpm: TPM_RC_FAILURE", {}},
      {"values", JsonValue::Object{{"read_pcr_values", true}}, "ReadPcrs", "failed to read PCR values", all},
  };
  for (const auto& c : cases) {
    for (bool critical : {true, false}) {
      V1Fixture f;
      // The certification comes first with its own attestation key and nonce: the quote's are the
      // second ones.
      auto seen = std::make_shared<int>(0);
      const int nth = c.failing == "CreateAk" || c.failing == "RandomBytes" ? 2 : 1;
      if (!c.failing.empty()) {
        f.tpm.on(c.failing, [seen, nth](TpmWorkerCommand& command) -> TpmReply {
          if (++*seen == nth) return fail("tpm: TPM_RC_FAILURE");
          if (std::holds_alternative<cmd::CreateAk>(command)) return resp::AkCreated{qnl_tpm::KeyHandle{0x80000200}, {}};
          return resp::RandomBytes{foundation::Bytes(32, 0x5a)};
        });
      }
      auto r = create(f, spec(), {}, std::vector{quote(c.params, critical)});
      if (critical) {
        EXPECT_EQ(r.text(), "extension failed: com.quennel.tpm.quote - " + c.error) << c.name;
        EXPECT_TRUE(await(f.store.store->list_all({}))->empty()) << c.name;  // nothing stored
      } else {
        ASSERT_TRUE(r.result) << c.name << ": " << r.text();
        const JsonValue quotes = quotes_of(*r.result);
        const JsonValue* entry = quotes.find("0");
        EXPECT_EQ(entry ? member_names(*entry) : std::vector<std::string>{}, c.members) << c.name;
      }
      EXPECT_TRUE(f.tpm.still_loaded().empty()) << c.name;
    }
  }
}

TEST(TpmKeyProviderCreate, AFailedStepReleasesWhatIsLoaded) {
  struct Case {
    std::string name;
    std::string command;
    int nth;  // which sending of the command fails (1: the first)
    bool wrong_kind;
    std::string error;
  };
  const std::vector<Case> cases{
      {"child", "CreateSigningChild", 1, true, "underlying device error: Unexpected worker response for CreateSigningChild: Flushed"},
      {"read back", "ReadPublicName", 1, false, "underlying device error: tpm: TPM_RC_FAILURE"},
      {"naming", "ReadPublicName", 2, false, "internal error: tpm: TPM_RC_FAILURE"},
      {"description", "GetTpmInfo", 1, false, "underlying device error: tpm: TPM_RC_FAILURE"},
      {"certification", "Certify", 1, true, "underlying device error: Unexpected worker response for Certify: Flushed"},
      {"certification key", "LoadObject", 3, false, "underlying device error: tpm: TPM_RC_FAILURE"},
      {"request signature", "SignDigest", 1, false, "internal error: Remote key error"},
  };
  for (const auto& c : cases) {
    V1Fixture f;
    auto seen = std::make_shared<int>(0);
    f.tpm.on(c.command, [&c, seen](TpmWorkerCommand& command) -> TpmReply {
      ++*seen;
      if (*seen == c.nth) return c.wrong_kind ? TpmReply(resp::Flushed{}) : fail("tpm: TPM_RC_FAILURE");
      if (std::holds_alternative<cmd::LoadObject>(command)) {
        return resp::ObjectLoaded{qnl_tpm::KeyHandle{0x80000100u + static_cast<std::uint32_t>(*seen)}};
      }
      if (std::holds_alternative<cmd::ReadPublicName>(command)) return resp::ReadPublicName{p256_public(), name_of(3)};
      return fail("not scripted");
    });
    auto r = create(f);
    EXPECT_EQ(r.text(), c.error) << c.name;
    // Everything loaded on the way was flushed (the scripted loads of the override are counted by
    // their flushes); nothing was stored.
    EXPECT_EQ(f.tpm.flush_order().back(), FakeTpm::kTransientPrimary) << c.name;
    EXPECT_TRUE(f.tpm.still_loaded().empty()) << c.name;
    EXPECT_TRUE(await(f.store.store->list_all({}))->empty()) << c.name;
  }
  V1Fixture f;
  auto r = create(f, spec(), {}, std::nullopt, std::nullopt, context("CN=dev,UID=x"));
  EXPECT_EQ(r.text().rfind("internal error: Failed to parse subject DN: Unsupported DN attribute OID ", 0), 0u) << r.text();
  EXPECT_TRUE(f.tpm.still_loaded().empty());
  EXPECT_TRUE(await(f.store.store->list_all({}))->empty());
}

TEST(TpmKeyProviderCreate, AFailedPrimaryFlushIsOnlyADebugEvent) {
  V1Fixture f;
  f.tpm.on("FlushObject", [](TpmWorkerCommand& c) -> TpmReply {
    if (std::get<cmd::FlushObject>(c).handle.value == FakeTpm::kTransientPrimary) return fail("tpm: TPM_RC_HANDLE");
    return resp::Flushed{};
  });
  fresh_log();
  auto r = create(f);
  ASSERT_TRUE(r.result) << r.text();
  EXPECT_EQ(proxy_utils::LogCapture::lines("primary handle flush skipped"),
            std::vector<std::string>{"DEBUG qnl_tpm_prov::key_provider: primary handle flush skipped (likely a persistent "
                                     "handle) error=tpm: TPM_RC_HANDLE"});
}

TEST(TpmKeyProviderCreate, GeneratorProperties) {
  using V = foundation::KeyVendor;
  struct Case {
    std::optional<std::string> vendor;
    V expected;
    std::string name;
    std::string model;
  };
  for (const auto& c : {Case{"yubico", V::Yubico, "yubico", "yubico"}, Case{"Yubico", V::Unknown, "Yubico", "Yubico"},
                        Case{std::nullopt, V::Unknown, "TPM", "unknown"}, Case{"vadizo", V::Vadizo, "vadizo", "vadizo"}}) {
    qnl_tpm::TpmInfo info;
    info.vendor_string = c.vendor;
    info.firmware_version.version = "2.0";
    auto g = v1::tpm_generator_properties(info);
    EXPECT_EQ(g.vendor, c.expected);
    EXPECT_EQ(g.name, c.name);
    EXPECT_EQ(g.tpm_info->model, c.model);
    EXPECT_EQ(g.tpm_info->manufacturer, "unknown");
    EXPECT_EQ(g.tpm_info->firmware_version, "2.0");
    EXPECT_EQ(g.mechanism, foundation::KeyStorage::Tpm);
    EXPECT_EQ(g.key_location, foundation::KeyLocation::Platform);
  }
  EXPECT_EQ(v1::hash_algorithm_name(qnl_tpm::TpmHashAlgorithm::Sha384), "sha384");
  EXPECT_EQ(v1::hash_algorithm_name(qnl_tpm::TpmHashAlgorithm::Sm3_256), "unknown(Sm3_256)");
}

}  // namespace
