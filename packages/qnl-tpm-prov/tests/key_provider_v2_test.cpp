// The second-generation TPM key provider against a scripted TPM: its description, the checks of
// creation and signing (and that they send nothing), the TPM policy of new keys, what the record
// keeps, the authorization a signature presents, and that everything loaded is flushed.

#include <gtest/gtest.h>

#include "fake_tpm.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "v2/policy.hpp"

namespace {

using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::AuthorizationPolicy;
using foundation::CreateKeyRequest;
using foundation::FactorSource;
using foundation::KeyOperation;
using foundation::KeyType;
using foundation::KeyUsagePolicy;
using foundation::SecretBytes;
using foundation::SigningAlgorithm;
using foundation::UsageSecrets;
using qnl_tpm::TpmReply;
using qnl_tpm::TpmWorkerCommand;
namespace cmd = qnl_tpm::cmd;
namespace resp = qnl_tpm::resp;

constexpr std::string_view kV2Target = "qnl_tpm_prov::key_provider_v2";

using Fixture = ProviderFixture;

CreateKeyRequest p256(KeyUsagePolicy usage = KeyUsagePolicy::none()) {
  CreateKeyRequest r;
  r.key_type = KeyType::EccP256;
  r.usage_policy = usage;
  return r;
}

// ---------------------------------------------------------------- info

TEST(TpmKeyProvider2Info, KeyTypesAlgorithmsAndDigestsFollowTheTpm) {
  struct Case {
    std::string name;
    std::optional<std::set<std::uint16_t>> curves;  // nothing: the query fails
    std::vector<std::string> algorithms;
    std::vector<KeyType> types;
    std::vector<SigningAlgorithm> signing;
    std::vector<foundation::DigestAlgorithm> digests;
  };
  using D = foundation::DigestAlgorithm;
  const std::vector<Case> cases{
      {"only P-384", std::set<std::uint16_t>{4}, {"Rsa", "Sha256"}, {KeyType::EccP384, KeyType::Rsa2048, KeyType::Rsa4096},
       {SigningAlgorithm::EcdsaWithSha384, SigningAlgorithm::RsaWithSha256, SigningAlgorithm::RsaWithSha384,
        SigningAlgorithm::RsaWithSha512},
       {D::Sha256}},
      {"curves fail", std::nullopt, {"RSA", "ECC", "SHA256", "SHA384"},
       {KeyType::EccP256, KeyType::EccP384, KeyType::Rsa2048, KeyType::Rsa4096},
       {SigningAlgorithm::EcdsaWithSha256, SigningAlgorithm::EcdsaWithSha384, SigningAlgorithm::RsaWithSha256,
        SigningAlgorithm::RsaWithSha384, SigningAlgorithm::RsaWithSha512},
       {D::Sha256, D::Sha384}},
      {"empty curve set", std::set<std::uint16_t>{}, {"Ecc", "Sha512"}, {}, {}, {D::Sha256, D::Sha512}},
      {"no names", std::nullopt, {}, {}, {}, {D::Sha256}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tpm.on("GetTpmInfo", [&](TpmWorkerCommand&) -> TpmReply {
      qnl_tpm::TpmInfo info;
      info.algorithms = c.algorithms;
      info.firmware_version.version = "1.2.3";
      return resp::TpmInfo{info};
    });
    f.tpm.on("GetSupportedEccCurves", [&](TpmWorkerCommand&) -> TpmReply {
      if (!c.curves) return fail("tpm: TPM_RC_FAILURE");
      std::set<qnl_tpm::EccCurve> set;
      for (auto id : *c.curves) set.insert(qnl_tpm::EccCurve{id});
      return resp::SupportedEccCurves{set};
    });
    auto info = await(f.provider->info());
    ASSERT_TRUE(info) << c.name << ": " << error_text(info);
    EXPECT_EQ(info->key_types, c.types) << c.name;
    EXPECT_EQ(info->signing_algorithms, c.signing) << c.name;
    ASSERT_EQ(info->quote_support.size(), 1u);
    EXPECT_EQ(info->quote_support[0].digests, c.digests) << c.name;
    EXPECT_EQ(info->quote_support[0].highest_pcr, 23);
    ASSERT_TRUE(info->hardware);
    EXPECT_EQ(info->hardware->manufacturer, "unknown") << c.name;  // neither vendor string nor manufacturer
    EXPECT_EQ(info->hardware->firmware_version, "1.2.3");
    EXPECT_FALSE(info->hardware->model);
  }
}

TEST(TpmKeyProvider2Info, FixedMembersAndTheVendor) {
  Fixture f;
  f.tpm.on("GetTpmInfo", [](TpmWorkerCommand&) -> TpmReply {
    qnl_tpm::TpmInfo info;
    info.manufacturer = qnl_tpm::TpmManufacturer{0x49424D00};
    return resp::TpmInfo{info};
  });
  f.tpm.on("GetSupportedEccCurves", [](TpmWorkerCommand&) -> TpmReply { return resp::SupportedEccCurves{}; });
  auto info = await(f.provider->info());
  ASSERT_TRUE(info);
  EXPECT_EQ(f.provider->id(), "com.quennel.tpm.key-provider-v2");
  EXPECT_EQ(info->id, "com.quennel.tpm.key-provider-v2");
  EXPECT_EQ(info->package_version, (foundation::SemVer{0, 1, 52}));
  EXPECT_EQ(info->hardware->manufacturer, "WellKnown(IBM)");
  ASSERT_EQ(info->extensions.size(), 2u);
  EXPECT_EQ(info->extensions[0].id, "com.quennel.tpm.quote");
  EXPECT_EQ(info->extensions[0].description, "Request TPM quotes with PCR values for attestation");
  EXPECT_EQ(info->extensions[1].id, "com.quennel.tpm.ek.policy");
  EXPECT_EQ(info->extensions[1].description, "Enable EK-based credential activation for remote attestation");
  EXPECT_TRUE(info->extensions[1].supported && info->extensions[1].min_version == 1 && info->extensions[1].max_version == 1);
  EXPECT_EQ(info->capability_flags + info->capability_flags2 * 2 + info->capability_flags3 * 4, 3);

  // A vendor string wins, even an empty one; a failing description ends info at once.
  f.tpm.on("GetTpmInfo", [](TpmWorkerCommand&) -> TpmReply {
    qnl_tpm::TpmInfo info;
    info.manufacturer = qnl_tpm::TpmManufacturer{0x49424D00};
    info.vendor_string = "";
    return resp::TpmInfo{info};
  });
  EXPECT_EQ(await(f.provider->info())->hardware->manufacturer, "");
  f.tpm.clear();
  f.tpm.on("GetTpmInfo", [](TpmWorkerCommand&) -> TpmReply { return resp::Flushed{}; });
  EXPECT_EQ(error_text(await(f.provider->info())), "internal error: unexpected worker response for GetTpmInfo: Flushed");
  EXPECT_EQ(f.tpm.sent(), std::vector<std::string>{"GetTpmInfo"});
}

// ---------------------------------------------------------------- creation

TEST(TpmKeyProvider2Create, RefusalsComeBeforeTheTpm) {
  using UV = foundation::UserVerification::Kind;
  auto policy_with = [](UV kind) {
    AuthorizationPolicy p;
    p.user_verification.kind = kind;
    return p;
  };
  auto rsa1024 = p256(KeyUsagePolicy::with_pin(FactorSource::External));
  rsa1024.key_type = KeyType::Rsa1024;
  auto exportable = p256();
  exportable.exportability = foundation::Exportability::Exportable;
  AuthorizationPolicy nv;
  nv.nv_state = qnl_wire::JsonValue::object();
  struct Case {
    std::string name;
    CreateKeyRequest request;
    UsageSecrets secrets;
    std::optional<AuthorizationPolicy> policy;
    bool provider_data = false;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"provider data first", exportable, {}, {}, true, "unsupported provider: provider_data not supported"});
  cases.push_back({"exportable", exportable, {}, {}, false, "policy violation: exportable keys not supported"});
  cases.push_back({"nv state", p256(), {}, nv, false,
                   "policy violation: TPM provider does not yet support nv_state binding. This will be implemented in a "
                   "future phase."});
  cases.push_back({"secrets without a secret", p256(), pin("1234"), {}, false,
                   "policy violation: auth_policy requires no secrets, but usage_secrets provided"});
  cases.push_back({"pin missing", p256(KeyUsagePolicy::with_pin(FactorSource::External)), UsageSecrets::pin(std::nullopt),
                   {}, false, "policy violation: missing required PIN secret"});
  cases.push_back({"bio", p256(), {}, policy_with(UV::Bio), false,
                   "policy violation: TPM provider does not support biometric authentication"});
  cases.push_back({"pin and bio", p256(), {}, policy_with(UV::PinBio), false,
                   "policy violation: TPM provider does not support combined PIN+Bio authentication"});
  cases.push_back({"several paths", p256(), {}, policy_with(UV::MultiPath), false,
                   "policy violation: TPM provider does not yet support multi-path policies (PolicyOR). This will be "
                   "implemented in a future phase."});
  cases.push_back({"rsa1024 after the policy", rsa1024, UsageSecrets::none(), {}, false,
                   "policy violation: missing required PIN secret"});
  cases.push_back({"rsa1024", rsa1024, pin("1234"), {}, false,
                   "unsupported key type: Unsupported key type for signing algorithm: rsa1024"});
  cases.push_back({"pin of 65 bytes", p256(KeyUsagePolicy::with_pin(FactorSource::External)), pin(std::string(65, 'p')),
                   {}, false, "invalid argument: PIN longer than 64 bytes"});
  for (auto& c : cases) {
    Fixture f;
    std::optional<foundation::ProviderData> data;
    if (c.provider_data) data = foundation::ProviderData{};
    auto r = await(f.provider->create_key(c.request, std::move(c.secrets), c.policy, std::move(data)));
    EXPECT_EQ(error_text(r), c.error) << c.name;
    EXPECT_TRUE(f.tpm.sent().empty()) << c.name;
  }
}

TEST(TpmKeyProvider2Create, TheKeysTpmPolicy) {
  using P = qnl_tpm::KeyPolicy;
  struct Case {
    std::string name;
    std::optional<std::vector<KeyOperation>> ops;
    std::optional<std::vector<std::uint8_t>> pcrs;
    bool with_pin = false;
    std::size_t variant;                    // the KeyPolicy alternative sent with CreateSigningChild
    std::vector<std::uint32_t> branch_codes;  // one ComputePolicyCommandCodeDigest per code
    std::string error;                      // for refusals
  };
  constexpr auto kSign = qnl_tpm::kCommandCodeSign;
  constexpr auto kCertify = qnl_tpm::kCommandCodeCertify;
  constexpr auto kQuote = qnl_tpm::kCommandCodeQuote;
  const std::vector<Case> cases{
      {"none", {}, {}, false, 0, {}, ""},
      {"pin", {}, {}, true, 1, {}, ""},
      {"sign", std::vector{KeyOperation::Sign}, {}, false, 4, {}, ""},
      {"sign and all", std::vector{KeyOperation::Sign, KeyOperation::All}, {}, true, 4, {}, ""},
      {"derive and all", std::vector{KeyOperation::Derive, KeyOperation::All}, {}, false, 0, {}, ""},
      {"sign twice", std::vector{KeyOperation::Sign, KeyOperation::Sign}, {}, true, 5, {kSign, kSign}, ""},
      {"pcr 0 and 7", {}, std::vector<std::uint8_t>{0, 7}, false, 6, {}, ""},
      {"pcr with pin", {}, std::vector<std::uint8_t>{7}, true, 6, {}, ""},
      {"pcr 32", {}, std::vector<std::uint8_t>{32}, false, 0, {}, "invalid argument: PCR index 32 out of range (0-31)"},
      {"no pcr", {}, std::vector<std::uint8_t>{}, false, 0, {},
       "invalid argument: PCR binding requires at least one PCR index"},
      {"pcr and sign", std::vector{KeyOperation::Sign}, std::vector<std::uint8_t>{7}, true, 0, {},
       "policy violation: PCR + CommandCode requires PolicyOr with branches (not yet supported)"},
      {"sign and attest", std::vector{KeyOperation::Sign, KeyOperation::Attest}, {}, false, 5, {kSign, kCertify, kQuote},
       "policy violation: Multi-command keys (PolicyOr) are not yet supported for immediate certify. To work around: "
       "specify a single operation (e.g., ops=attest for certify support) or remove operation restrictions."},
  };
  for (const auto& c : cases) {
    Fixture f;
    AuthorizationPolicy policy;
    policy.user_verification.kind =
        c.with_pin ? foundation::UserVerification::Kind::Pin : foundation::UserVerification::Kind::NoSecrets;
    policy.operation_restrictions = c.ops;
    if (c.pcrs) policy.platform_state = foundation::PlatformStateBinding{c.pcrs, false, {}};
    auto r = f.create(p256(c.with_pin ? KeyUsagePolicy::with_pin(FactorSource::External) : KeyUsagePolicy::none()),
                      c.with_pin ? pin("1234") : UsageSecrets::none(), policy);
    EXPECT_EQ(error_text(r), c.error.empty() ? "(success)" : c.error) << c.name;
    auto digests = f.tpm.requests<cmd::ComputePolicyCommandCodeDigest>();
    ASSERT_EQ(digests.size(), c.branch_codes.size()) << c.name;
    for (std::size_t i = 0; i < digests.size(); ++i) {
      EXPECT_EQ(digests[i].commands, std::vector<std::uint32_t>{c.branch_codes[i]}) << c.name;
      EXPECT_EQ(digests[i].auth_value.has_value(), c.with_pin) << c.name;
    }
    auto children = f.tpm.requests<cmd::CreateSigningChild>();
    if (!c.error.empty() && c.branch_codes.empty()) {
      EXPECT_TRUE(children.empty()) << c.name;
    } else {
      ASSERT_EQ(children.size(), 1u) << c.name;
      const P& sent = children[0].request.policy;
      EXPECT_EQ(sent.value.index(), c.variant) << c.name;
      if (auto* cc = std::get_if<P::PolicyCommandCode>(&sent.value)) {
        EXPECT_EQ(cc->allowed_commands, std::vector<std::uint32_t>{kSign});
        EXPECT_EQ(cc->auth_value.has_value(), c.with_pin);
      }
      if (auto* o = std::get_if<P::PolicyOr>(&sent.value)) {
        EXPECT_EQ(o->auth_value.has_value(), c.with_pin);
      }
      if (auto* p = std::get_if<P::PolicyPcr>(&sent.value)) {
        EXPECT_EQ(p->pcr_selection.value.pcrSelections[0].hash, TPM2_ALG_SHA256);
        EXPECT_EQ(p->auth_value.has_value(), c.with_pin);
      }
      if (auto* a = std::get_if<P::AuthValue>(&sent.value)) {
        EXPECT_EQ(a->auth_value, SecretBytes(std::string_view("1234")));
      }
    }
    // Whatever happened, nothing stays loaded.
    EXPECT_TRUE(f.tpm.still_loaded().empty()) << c.name;
    if (!c.error.empty()) {
      auto listed = await(f.store.store->list_all({}));
      ASSERT_TRUE(listed);
      EXPECT_TRUE(listed->empty()) << c.name;  // no record is written
    }
  }
}

TEST(TpmKeyProvider2Create, RecordAndResult) {
  Fixture f;
  auto request = p256(KeyUsagePolicy::with_pin(FactorSource::External));
  request.label = "  device key ";
  request.extensions = std::vector<foundation::KeyExtension>{
      {"com.quennel.tpm.ek.policy", qnl_wire::JsonValue::Object{{"enable_policy_activation", true}}, false}};
  AuthorizationPolicy policy;
  policy.user_verification.kind = foundation::UserVerification::Kind::Pin;
  policy.operation_restrictions = std::vector{KeyOperation::Derive};
  policy.platform_state = foundation::PlatformStateBinding{std::nullopt, true, {}};
  fresh_log();
  auto r = f.create(request, pin("1234"), policy);
  ASSERT_TRUE(r) << error_text(r);
  // A platform binding skips the certification, with its warning.
  EXPECT_EQ(proxy_utils::LogCapture::lines("WARN qnl_tpm_prov::key_provider_v2: Skipping immediate certify: key policy "
                                           "does not allow Certify operations.").size(),
            1u);
  EXPECT_FALSE(r->attestation);

  auto record = f.record_of(r->info.key_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(qnl_wire::to_json(*record->metadata),
            R"({"ek_policy_activation":true,"verify_ek_cert":false,"auth_policy_secret":true,)"
            R"("auth_policy_operations":["derive"],"auth_policy_platform":"secure-boot","label":"device key"})");
  EXPECT_EQ(r->info.label, "device key");
  EXPECT_EQ(record->persistent_handle, "srk");
  EXPECT_EQ(r->info.key_id, "tpm://key?v=1&id=" + record->id_hex + "&ph=srk");
  EXPECT_EQ(record->key_usage_policy, KeyUsagePolicy::with_pin(FactorSource::External));
  EXPECT_EQ(record->signing_algorithm, SigningAlgorithm::EcdsaWithSha256);
  EXPECT_EQ(r->info.location, foundation::KeyLocation::Platform);
  EXPECT_EQ(r->info.exportability, foundation::Exportability::NotExportable);
  // The key id: SHA-256 of name ‖ public blob ‖ private blob.
  auto priv = decode_record_b64(record->out_priv_b64);
  auto pub = decode_record_b64(record->out_pub_b64);
  const auto name = name_of(3);
  EXPECT_EQ(record->id_hex, *tpm_key_id(foundation::ByteView(name.value.name, 34), pub->view(), priv->view()));
  EXPECT_EQ(record->id_hex.size(), 64u);
  EXPECT_TRUE(f.tpm.still_loaded().empty());
}

TEST(TpmKeyProvider2Create, TheRecordNamesThePrimaryTheKeyReallyHas) {
  struct Case {
    std::string name;
    std::optional<std::string> strategy;
    bool srk_present;
    bool ph;
    bool warns;
  };
  const std::vector<Case> cases{
      {"srk present", std::nullopt, true, true, false},
      {"no srk: transient fallback", std::nullopt, false, false, false},
      {"always-create", "always-create", true, false, false},
      {"unrecognised text", "Always-Create", true, true, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tpm.persistent_srk = c.srk_present;
    auto request = p256();
    request.label = "   ";
    if (c.strategy) {
      request.extensions = std::vector<foundation::KeyExtension>{
          {"com.quennel.tpm.primary.strategy", qnl_wire::JsonValue::Object{{"strategy", *c.strategy}}, false}};
    }
    fresh_log();
    auto r = f.create(request);
    ASSERT_TRUE(r) << c.name << ": " << error_text(r);
    auto record = f.record_of(r->info.key_id);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->persistent_handle.has_value(), c.ph) << c.name;
    EXPECT_EQ(r->info.key_id.ends_with("&ph=srk"), c.ph) << c.name;
    EXPECT_FALSE(record->metadata) << c.name;  // a blank label and no policy leave no attributes
    EXPECT_TRUE(record->attestation_data_b64) << c.name;
    EXPECT_TRUE(f.tpm.still_loaded().empty()) << c.name;
    EXPECT_EQ(proxy_utils::LogCapture::lines("WARN qnl_tpm_prov::key_provider_v2: unrecognized TPM primary strategy in "
                                             "extension, using config default strategy=Always-Create")
                  .size(),
              c.warns ? 1u : 0u)
        << c.name;
  }
}

TEST(TpmKeyProvider2Create, CertificationEvidenceAndItsFailures) {
  Fixture f;
  auto r = f.create(p256(KeyUsagePolicy::with_pin(FactorSource::External)), pin("1234"));
  ASSERT_TRUE(r) << error_text(r);
  auto record = f.record_of(r->info.key_id);
  auto evidence = decode_record_b64(*record->attestation_data_b64);
  const std::string json(evidence->view().begin(), evidence->view().end());
  EXPECT_EQ(json.rfind(R"({"attest":"_wAA","signature":"ABQACwAA","certified_name":"AAsDAwMD)", 0), 0u) << json;
  EXPECT_NE(json.find(R"(","object_spki":"MAA","ak_name":"AAsEBAQE)"), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with(R"(","nonce":"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo"})")) << json;
  ASSERT_TRUE(r->attestation);
  EXPECT_EQ(qnl_wire::to_json(*r->attestation), json);
  // The key's PIN authorizes the certification.
  auto certifies = f.tpm.requests<cmd::Certify>();
  ASSERT_EQ(certifies.size(), 1u);
  ASSERT_TRUE(certifies[0].object_auth);
  EXPECT_EQ(std::get<qnl_tpm::SignAuth::AuthValue>(certifies[0].object_auth->value).auth_value,
            SecretBytes(std::string_view("1234")));

  struct Failure {
    std::string command;
    std::string error;
  };
  for (const auto& c : {Failure{"CreateAk", "attestation failure: create AK: boom"},
                        Failure{"RandomBytes", "attestation failure: nonce: boom"},
                        Failure{"Certify", "attestation failure: certify: boom"}}) {
    Fixture g;
    g.tpm.on(c.command, [](TpmWorkerCommand&) { return fail("boom"); });
    EXPECT_EQ(error_text(g.create(p256())), c.error);
    EXPECT_TRUE(g.tpm.still_loaded().empty()) << c.command;
    EXPECT_TRUE(await(g.store.store->list_all({}))->empty()) << c.command;
  }
}

TEST(TpmKeyProvider2Create, AFailedPrimaryFlushIsOnlyADebugEvent) {
  Fixture f;
  f.tpm.on("FlushObject", [&](TpmWorkerCommand& c) -> TpmReply {
    if (std::get<cmd::FlushObject>(c).handle.value == FakeTpm::kPersistentSrk) return fail("tpm: TPM_RC_HANDLE");
    return resp::Flushed{};
  });
  fresh_log();
  auto r = f.create(p256());
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(proxy_utils::LogCapture::lines("primary handle flush skipped"),
            std::vector<std::string>{"DEBUG qnl_tpm_prov::key_provider_v2: primary handle flush skipped (likely a "
                                     "persistent handle) error=tpm: TPM_RC_HANDLE"});
}

// ---------------------------------------------------------------- signing

TEST(TpmKeyProvider2Sign, RefusalsComeBeforeTheTpm) {
  Fixture f;
  const std::string plain = f.stored_key();
  const std::string deleted = f.stored_key([](TpmKeyRecord& r) { mark_deleted(r); });
  const std::string with_pin =
      f.stored_key([](TpmKeyRecord& r) { r.key_usage_policy = KeyUsagePolicy::with_pin(FactorSource::External); });
  const std::string internal_pin =
      f.stored_key([](TpmKeyRecord& r) { r.key_usage_policy = KeyUsagePolicy::with_pin(FactorSource::Internal); });
  const std::string decrypt_only = f.stored_key([](TpmKeyRecord& r) {
    r.metadata = qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"auth_policy_operations", qnl_wire::JsonValue::Array{"decrypt"}}});
  });
  const std::string bad_blob = f.stored_key([](TpmKeyRecord& r) { r.out_pub_b64 += "="; });
  struct Case {
    std::string key;
    UsageSecrets secrets;
    SigningAlgorithm alg;
    std::string error;
  };
  const std::string unknown = "tpm://key?v=1&id=ffff&ph=srk";
  std::vector<Case> cases;
  cases.push_back({"aws-lc://key?v=1&id=ab", {}, SigningAlgorithm::EcdsaWithSha256, "unsupported provider: scheme aws-lc"});
  cases.push_back({"tpm://key?v=2&id=ab", {}, SigningAlgorithm::EcdsaWithSha256, "invalid argument: invalid key id: unsupported operation"});
  cases.push_back({unknown, {}, SigningAlgorithm::EcdsaWithSha256, "key not found: " + unknown});
  cases.push_back({deleted, {}, SigningAlgorithm::EcdsaWithSha256, "key not found: " + deleted});
  cases.push_back({plain, {}, SigningAlgorithm::RsaWithSha256,
                   "signing failure: algorithm mismatch stored ecdsa-sha256 requested rsa256"});
  cases.push_back({plain, UsageSecrets::pin(std::nullopt), SigningAlgorithm::EcdsaWithSha256,
                   "policy violation: unexpected secrets"});
  cases.push_back({with_pin, {}, SigningAlgorithm::EcdsaWithSha256, "policy violation: missing pin"});
  cases.push_back({with_pin, UsageSecrets::bio(), SigningAlgorithm::EcdsaWithSha256, "policy violation: missing pin"});
  cases.push_back({with_pin, pin(std::string(65, 'x')), SigningAlgorithm::EcdsaWithSha256,
                   "invalid argument: PIN longer than 64 bytes"});
  cases.push_back({internal_pin, pin("1"), SigningAlgorithm::EcdsaWithSha256,
                   "unsupported usage policy: Pin { pin: Internal }"});
  cases.push_back({decrypt_only, {}, SigningAlgorithm::EcdsaWithSha256,
                   "policy violation: key restrictions do not allow signing"});
  cases.push_back({bad_blob, {}, SigningAlgorithm::EcdsaWithSha256, "internal error: Invalid padding"});
  for (auto& c : cases) {
    f.tpm.clear();
    EXPECT_EQ(error_text(f.sign(c.key, c.secrets, c.alg)), c.error) << c.key;
    EXPECT_TRUE(f.tpm.sent().empty()) << c.key;
  }
}

TEST(TpmKeyProvider2Sign, SequencesAndFlushes) {
  Fixture f;
  auto root_blobs = qnl_tpm::marshal_tpm_key_blobs(qnl_tpm::TpmObjectBlob{SecretBytes(std::string_view("root")), p256_public()});
  auto three_level = [&](TpmKeyRecord& r) {
    r.root_pub_b64 = qnl_wire::base64url_encode(root_blobs->second);
    r.root_priv_b64 = qnl_wire::base64url_encode(root_blobs->first);
  };

  // Two-level under the SRK: the whole sequence, everything flushed, a DER signature converted.
  const std::string plain = f.stored_key();
  fresh_log();
  auto sig = f.sign(plain, {});
  ASSERT_TRUE(sig) << error_text(sig);
  EXPECT_EQ(f.tpm.sent(), (std::vector<std::string>{"CheckPersistent", "ComputeHash", "LoadObject", "SignDigest",
                                                    "FlushObject", "FlushObject"}));
  EXPECT_TRUE(f.tpm.still_loaded().empty());
  EXPECT_TRUE(proxy_utils::LogCapture::lines(kV2Target).empty());

  // Without `ph` the primary is created (and flushed); a three-level key loads its root first.
  f.tpm.clear();
  const std::string rooted = f.stored_key(three_level, false);
  ASSERT_TRUE(f.sign(rooted, {}));
  EXPECT_EQ(f.tpm.sent(), (std::vector<std::string>{"CreatePrimary", "ComputeHash", "LoadObject", "LoadObject",
                                                    "SignDigest", "FlushObject", "FlushObject", "FlushObject"}));
  auto loads = f.tpm.requests<cmd::LoadObject>();
  EXPECT_EQ(loads[0].parent_handle.value, FakeTpm::kTransientPrimary);
  EXPECT_EQ(loads[1].parent_handle.value, 0x80000001u + 0);  // under the root key
  EXPECT_EQ(f.tpm.flush_order(), (std::vector<std::uint32_t>{0x80000002, 0x80000001, FakeTpm::kTransientPrimary}));
  EXPECT_EQ(proxy_utils::LogCapture::lines(kV2Target),
            std::vector<std::string>{
                "DEBUG qnl_tpm_prov::key_provider_v2: Three-level key hierarchy detected, loading root key under primary"});

  // Only one root field: two levels.
  f.tpm.clear();
  const std::string half = f.stored_key([&](TpmKeyRecord& r) { r.root_pub_b64 = "AA"; });
  ASSERT_TRUE(f.sign(half, {}));
  EXPECT_EQ(f.tpm.requests<cmd::LoadObject>().size(), 1u);

  // The child fails to load under its root: the root, then the primary are flushed.
  f.tpm.clear();
  int loads_seen = 0;
  f.tpm.on("LoadObject", [&](TpmWorkerCommand&) -> TpmReply {
    if (++loads_seen == 2) return fail("tpm: TPM_RC_INTEGRITY");
    return resp::ObjectLoaded{qnl_tpm::KeyHandle{0x80000042}};
  });
  EXPECT_EQ(error_text(f.sign(rooted, {})), "signing failure: load child: tpm: TPM_RC_INTEGRITY");
  EXPECT_EQ(f.tpm.flush_order(), (std::vector<std::uint32_t>{0x80000042, FakeTpm::kTransientPrimary}));
}

TEST(TpmKeyProvider2Sign, AlgorithmsWithoutASignatureFormAndBadReplies) {
  Fixture f;
  // hmac: refused after the primary, without a hash; the primary is flushed.
  const std::string hmac = f.stored_key([](TpmKeyRecord& r) { r.signing_algorithm = SigningAlgorithm::HmacWithSha256; });
  EXPECT_EQ(error_text(f.sign(hmac, {}, SigningAlgorithm::HmacWithSha256)),
            "signing failure: compute digest: TPM digest error (UnsupportedDigest): Unsupported signing algorithm: "
            "unsupported signing algorithm mapping: hmac-sha256");
  EXPECT_EQ(f.tpm.sent(), (std::vector<std::string>{"CheckPersistent", "FlushObject"}));

  // rsa-pss: signed and flushed, then refused.
  f.tpm.clear();
  const std::string pss = f.stored_key([](TpmKeyRecord& r) { r.signing_algorithm = SigningAlgorithm::RsaPssWithSha256; });
  EXPECT_EQ(error_text(f.sign(pss, {}, SigningAlgorithm::RsaPssWithSha256)),
            "unsupported provider: unsupported algorithm rsa-pss-sha256");
  EXPECT_EQ(f.tpm.requests<cmd::SignDigest>().size(), 1u);
  EXPECT_TRUE(f.tpm.still_loaded().empty());

  // An ECDSA answer that is no DER.
  f.tpm.clear();
  const std::string plain = f.stored_key();
  f.tpm.on("SignDigest", [](TpmWorkerCommand&) -> TpmReply { return resp::Signature{foundation::Bytes{1, 2, 3}}; });
  auto r = f.sign(plain, {});
  EXPECT_EQ(error_text(r).rfind("signing failure: ecdsa sec1: ", 0), 0u) << error_text(r);
  EXPECT_TRUE(f.tpm.still_loaded().empty());

  // A failed signature flushes the key and the primary.
  f.tpm.clear();
  f.tpm.on("SignDigest", [](TpmWorkerCommand&) -> TpmReply { return fail("tpm: TPM_RC_AUTH_FAIL"); });
  EXPECT_EQ(error_text(f.sign(plain, {})), "signing failure: sign: tpm: TPM_RC_AUTH_FAIL");
  EXPECT_EQ(f.tpm.sent().back(), "FlushObject");
  EXPECT_TRUE(f.tpm.still_loaded().empty());

  // An empty message is hashed by the TPM like any other.
  f.tpm.clear();
  f.tpm.on("SignDigest", [](TpmWorkerCommand&) -> TpmReply { return resp::Signature{der_signature()}; });
  EXPECT_TRUE(await(f.provider->sign(plain, {}, SigningAlgorithm::EcdsaWithSha256, {})));
  EXPECT_EQ(f.tpm.requests<cmd::ComputeHash>().at(0).data.size(), 0u);
}

TEST(TpmKeyProvider2Sign, PolicyKeysPresentTheirPolicy) {
  using A = qnl_tpm::SignAuth;
  struct Case {
    std::string name;
    std::vector<std::string> ops;
    std::vector<std::string> pcrs;
    bool with_pin;
    std::size_t variant;  // the SignAuth alternative, or 0 for none
    std::size_t digests;  // ComputePolicyCommandCodeDigest requests
  };
  const std::vector<Case> cases{
      {"plain", {}, {}, false, 0, 0},
      {"pin", {}, {}, true, 1, 0},
      {"sign with pin", {"sign"}, {}, true, 3, 0},
      {"derive only", {"derive"}, {}, false, 0, 0},
      {"decrypt and sign", {"decrypt", "sign"}, {}, true, 4, 2},
      {"pcr 7", {}, {"7"}, false, 5, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The scripted worker takes SignDigest (its authorization holds a branch); look at it as sent.
    std::optional<A> seen;
    std::mutex m;
    f.tpm.on("SignDigest", [&](TpmWorkerCommand& cmd) -> TpmReply {
      std::lock_guard l(m);
      auto& sd = std::get<cmd::SignDigest>(cmd);
      if (sd.auth) seen = std::move(*sd.auth);
      return resp::Signature{der_signature()};
    });
    const std::string key = f.stored_key([&](TpmKeyRecord& r) {
      auto attrs = qnl_wire::JsonValue::object();
      if (!c.ops.empty()) {
        auto list = qnl_wire::JsonValue::array();
        for (auto& o : c.ops) list.push_back(o);
        attrs.insert("auth_policy_operations", std::move(list));
      }
      if (!c.pcrs.empty()) {
        auto list = qnl_wire::JsonValue::array();
        for (auto& p : c.pcrs) list.push_back(p);
        attrs.insert("auth_policy_pcrs", std::move(list));
      }
      r.metadata = attrs;
      if (c.with_pin) r.key_usage_policy = KeyUsagePolicy::with_pin(FactorSource::External);
    });
    auto r = f.sign(key, c.with_pin ? pin("1234") : UsageSecrets::none());
    ASSERT_TRUE(r) << c.name << ": " << error_text(r);
    EXPECT_EQ(f.tpm.requests<cmd::ComputePolicyCommandCodeDigest>().size(), c.digests) << c.name;
    std::lock_guard l(m);
    EXPECT_EQ(seen.has_value(), c.variant != 0) << c.name;
    if (!seen) continue;
    EXPECT_EQ(seen->value.index(), c.variant) << c.name;
    if (auto* o = std::get_if<A::PolicyOr>(&seen->value)) {
      EXPECT_EQ(o->branch_index, 1u);  // the Sign branch
      ASSERT_EQ(o->branches.size(), 2u);
      EXPECT_EQ(o->branches[1].data()[0], static_cast<std::uint8_t>(qnl_tpm::kCommandCodeSign));
      ASSERT_TRUE(o->branch_auth);
      EXPECT_TRUE(std::get<A::PolicyCommandCode>(o->branch_auth->value).auth_value);
    }
    if (auto* p = std::get_if<A::PolicyPcr>(&seen->value)) {
      EXPECT_FALSE(p->auth_value);
    }
    if (auto* cc = std::get_if<A::PolicyCommandCode>(&seen->value)) {
      EXPECT_TRUE(cc->auth_value);
    }
  }
}

}  // namespace
