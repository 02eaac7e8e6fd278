#include <gtest/gtest.h>

#include <algorithm>

#include "claim_samples.hpp"
#include "qnl_posture_evidence/evidence_bundle.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::kReadPaths;
using qnl_wire::read_mismatches;
using qnl_wire::read_outcome;
using qnl_wire::ReadPath;

namespace {

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const std::string kDeviceHex = "6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b";

EvidenceBundle minimal_bundle(std::int64_t iat = 1700000000) {
  auto b = EvidenceBundleBuilder()
               .iat(iat)
               .eat_nonce({0x01, 0x02, 0x03})
               .attester_id(AttesterId::not_enrolled(NotEnrolledId(kDevice)))
               .cnf_public_key_spki_der({0x30, 0x59, 0xfb, 0xff})
               .build();
  EXPECT_TRUE(b);
  return *b;
}

// The JSON text of `json` with the members of every claim object in reverse order ("data" first).
std::string data_first(const EvidenceBundle& b) {
  auto v = qnl_wire::to_json_value_of(b);
  for (auto& [key, value] : v.as_object()) {
    if (key != "submods") continue;
    for (auto& [k, claims] : value.as_object())
      for (auto& claim : claims.as_array()) std::reverse(claim.as_object().begin(), claim.as_object().end());
  }
  return qnl_wire::to_json(v);
}

// A profile authority for one test, restored after it.
struct ProfileAuthority {
  explicit ProfileAuthority(std::string a) { set_eat_profile_authority(std::move(a)); }
  ~ProfileAuthority() { set_eat_profile_authority(std::string(kDefaultEatProfileAuthority)); }
};

TEST(EvidenceBundle, Census) {
  EXPECT_EQ(field_census<EvidenceBundle>(),
            "iat, eat_nonce, eat_profile omitted, attester_id, cnf_public_key_spki_der, submods");
  EXPECT_EQ(variant_census<AttesterId>(), "not_enrolled, enrolled_device, enrolled_with_entity, enrolled_custom");
  EXPECT_EQ(variant_census<EatProfile>(), "Custom");  // the first name is the configured URI, read at run time
  EXPECT_EQ(qnl_wire::schema<NotEnrolledId>.tagging, qnl_wire::Tagging::Untagged);
  EXPECT_EQ(variant_census<SubmodKey>(),
            "tpm, ase, piv, process-security, system-security, volume-encryption, network, boot-integrity, firewall, "
            "antivirus, elam, driver-signature, driver-signing-policy, process-info, user-context, environment, "
            "system-info, cpu-info, hardware-info, gpu-info, local-users, logged-in-users, domain-users, "
            "running-processes, running-processes-by-pattern, linux-integrity, linux-boot, windows-boot, "
            "code-integrity, endorsements, mdm, application-notarization, device-identity, exec-events, yara-scan, "
            "sigma-matches, detected-entities, process-sessions, device-check, ios-system-security, configuration, "
            "file-contents, registry-query, conf-configuration, installed-services");
  EXPECT_EQ(variant_census<SubmodClaim>(),
            "tpm_quote, tpm_certify, pcr_snapshot, ase_key_attestation, process_security, system_security, "
            "volume_encryption, firewall, application_notarization, antivirus, elam, driver_signature, "
            "driver_signing_policy, ima, uefi_log, wbcl, executable_signature, file_info, network_interfaces, "
            "network_connections, process_network, boot_integrity, process_info, user_context, environment, "
            "environment_variables, system_info, cpu_info, hardware_info, gpu_info, local_users, logged_in_users, "
            "domain_users, running_processes, running_processes_by_pattern, tpm_ek_chain, vendor_chain, mdm, "
            "device_identity, exec_event, yara_scan, sigma_match, exec_coverage, detected_entities, process_sessions, "
            "device_check_token, plist_configuration, file_contents, registry_query, conf_configuration, "
            "installed_services");
  EXPECT_EQ(kSubmodClaimKinds, 51u);
  EXPECT_EQ(qnl_wire::schema<SubmodClaim>.tag, "claim_type");
  EXPECT_EQ(qnl_wire::schema<SubmodClaim>.content, "data");
}

TEST(EvidenceBundle, MinimalBundleInCborAndJson) {
  auto b = minimal_bundle();
  // 0xa5; "iat" 1,700,000,000; nonce and key as base64url text; the UUID as 16 bytes; no claims.
  EXPECT_EQ(cbor_hex(b), "a5" + t("iat") + "1a6553f100" + t("eat_nonce") + t("AQID") + t("attester_id") + "a1" +
                             t("not_enrolled") + "50" + kDeviceHex + t("cnf_public_key_spki_der") + t("MFn7_w") +
                             t("submods") + "a0");
  EXPECT_EQ(t("attester_id").substr(0, 2), "6b");
  EXPECT_EQ(t("cnf_public_key_spki_der").substr(0, 2), "77");
  const std::string json = R"({"iat":1700000000,"eat_nonce":"AQID","attester_id":{"not_enrolled":")"
                           "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b" R"("},"cnf_public_key_spki_der":"MFn7_w","submods":{}})";
  EXPECT_EQ(*b.to_json(), json);
  EXPECT_EQ(qnl_wire::to_json(qnl_wire::to_json_value_of(b)), json);
  expect_reads_back(b, json);
  EXPECT_EQ(*EvidenceBundle::deserialize(json), b);
  EXPECT_EQ(qnl_wire::to_json(b, qnl_wire::JsonWriter::Style::Pretty),
            "{\n  \"iat\": 1700000000,\n  \"eat_nonce\": \"AQID\",\n  \"attester_id\": {\n    \"not_enrolled\": "
            "\"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b\"\n  },\n  \"cnf_public_key_spki_der\": \"MFn7_w\",\n  "
            "\"submods\": {}\n}");

  // Integers in their shortest form, negative ones too; empty byte strings as empty texts.
  struct Row {
    std::int64_t iat;
    const char* cbor;
  };
  for (auto [iat, cbor] : {Row{-1, "20"}, Row{0, "00"}, Row{23, "17"}, Row{24, "1818"}, Row{-1700000000, "3a6553f0ff"}}) {
    auto v = minimal_bundle(iat);
    EXPECT_EQ(cbor_hex(v).substr(2 + t("iat").size(), std::string(cbor).size()), cbor) << iat;
  }
  auto neg = minimal_bundle(-5);
  EXPECT_EQ(b.to_json()->find("\"iat\":-5"), std::string::npos);
  EXPECT_NE(neg.to_json()->find("\"iat\":-5,"), std::string::npos);
  neg.eat_nonce.clear();
  neg.cnf_public_key_spki_der.clear();
  EXPECT_NE(neg.to_json()->find(R"("eat_nonce":"",)"), std::string::npos);
  EXPECT_NE(neg.to_json()->find(R"("cnf_public_key_spki_der":"",)"), std::string::npos);
  EXPECT_NE(cbor_hex(neg).find(t("cnf_public_key_spki_der") + "60" + t("submods")), std::string::npos);
  neg.eat_nonce = qnl_wire::Bytes(32, 0);
  EXPECT_NE(neg.to_json()->find("\"eat_nonce\":\"" + std::string(43, 'A') + "\","), std::string::npos);
}

TEST(EvidenceBundle, ClaimsAreFiledInKeyOrderAndKeepTheirOrderUnderAKey) {
  auto b = minimal_bundle();
  CpuInfo first, second;
  first.model_name = "a";
  second.model_name = "b";
  b.add_claim(SubmodKey::Firewall, first);
  b.add_claim(SubmodKey::Tpm, PcrSnapshot{});
  b.add_claim(SubmodKey::Firewall, second);
  b.add_claim(SubmodKey::YaraScan, ImaLog{});
  b.add_claim(SubmodKey::Network, UefiLog{});
  auto json = *b.to_json();
  auto submods = json.substr(json.find("\"submods\""));
  EXPECT_EQ(submods,
            R"("submods":{"tpm":[{"claim_type":"pcr_snapshot","data":{"hash_alg":"sha256","values":[]}}],)"
            R"("network":[{"claim_type":"uefi_log","data":{"log_data":""}}],)"
            R"("firewall":[{"claim_type":"cpu_info","data":{"model_name":"a","collected_at":"1970-01-01T00:00:00Z"}},)"
            R"({"claim_type":"cpu_info","data":{"model_name":"b","collected_at":"1970-01-01T00:00:00Z"}}],)"
            R"("yara-scan":[{"claim_type":"ima","data":{"log_data":""}}]}})");
  auto cbor = cbor_hex(b);
  auto at = cbor.find(t("submods"));
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(cbor.substr(at + t("submods").size(), 2), "a4");
  EXPECT_NE(cbor.find(t("firewall") + "82a2" + t("claim_type") + t("cpu_info") + t("data")), std::string::npos);
  expect_reads_back(b, json);

  // A key given twice keeps its later list; an empty list stays and is written back as [] (0x80).
  auto read = EvidenceBundle::deserialize(
      R"({"iat":1,"eat_nonce":"","attester_id":{"enrolled_custom":"x"},"cnf_public_key_spki_der":"",)"
      R"("submods":{"tpm":[{"claim_type":"ima","data":{"log_data":"AQ"}}],"elam":[],"tpm":[]}})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->submods.size(), 2u);
  EXPECT_TRUE(read->submods.at(SubmodKey::Tpm).empty());
  EXPECT_NE(read->to_json()->find(R"("submods":{"tpm":[],"elam":[]})"), std::string::npos);
  EXPECT_NE(cbor_hex(*read).find(t("submods") + "a2" + t("tpm") + "80" + t("elam") + "80"), std::string::npos);
}

TEST(EvidenceBundle, BuilderNamesTheFirstUnsetSlot) {
  auto attester = AttesterId::enrolled_device(kDevice);
  auto all_but_iat = EvidenceBundleBuilder().eat_nonce({}).attester_id(attester).cnf_public_key_spki_der({}).build();
  ASSERT_FALSE(all_but_iat);
  EXPECT_EQ(all_but_iat.error().text(), "`iat` must be initialized");
  auto two = EvidenceBundleBuilder().iat(1).eat_nonce({1}).build();
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text(), "`attester_id` must be initialized");
  EXPECT_EQ(EvidenceBundleBuilder().iat(1).build().error().text(), "`eat_nonce` must be initialized");
  EXPECT_EQ(EvidenceBundleBuilder().iat(1).eat_nonce({}).attester_id(attester).build().error().text(),
            "`cnf_public_key_spki_der` must be initialized");
  EXPECT_EQ((EvidenceBundleBuilderError{EvidenceBundleBuilderError::Kind::ValidationError, "bad nonce"}.text()),
            "bad nonce");

  // Setters replace; build copies and may run again; profile and claims are optional.
  Submods claims;
  claims[SubmodKey::Elam].push_back(ImaLog{{9}});
  EvidenceBundleBuilder builder;
  builder.iat(5).iat(6).eat_nonce({1}).attester_id(attester).cnf_public_key_spki_der({2});
  auto plain = builder.build();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->iat, 6);
  EXPECT_FALSE(plain->eat_profile);
  EXPECT_TRUE(plain->submods.empty());
  builder.submods(claims).eat_profile(EatProfile::custom("p"));
  auto full = builder.build();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->submods, claims);
  EXPECT_EQ(full->eat_profile, EatProfile::custom("p"));
  EXPECT_EQ(*builder.build(), *full);
}

TEST(EvidenceBundle, ProfileIsTheConfiguredUriOrCustom) {
  EXPECT_EQ(eat_profile_uri(), "tag:quennel.com,2025:rats-multi-platform-v1");
  ProfileAuthority authority("attest.example.test");  // a 51-byte URI
  const std::string uri = "tag:attest.example.test,2025:rats-multi-platform-v1";
  ASSERT_EQ(eat_profile_uri(), uri);
  ASSERT_EQ(uri.size(), 51u);

  auto b = minimal_bundle();
  b.eat_profile = EatProfile::rats_multi_platform_v1();
  auto cbor = cbor_hex(b);
  EXPECT_EQ(cbor.substr(0, 2), "a6");
  EXPECT_NE(cbor.find(t("AQID") + t("eat_profile") + "7833" + hex_encode(qnl_wire::Bytes(uri.begin(), uri.end())) +
                      t("attester_id")),
            std::string::npos);
  auto json = *b.to_json();
  EXPECT_NE(json.find(R"("eat_nonce":"AQID","eat_profile":")" + uri + R"(","attester_id")"), std::string::npos);
  expect_reads_back(b, json);

  // Custom is always the one-key map, also when its text equals the URI.
  EXPECT_EQ(qnl_wire::to_json(EatProfile::custom(uri)), R"({"Custom":")" + uri + "\"}");
  EXPECT_EQ(qnl_wire::to_json(EatProfile::custom("")), R"({"Custom":""})");
  EXPECT_EQ(cbor_hex(EatProfile::custom("x")), "a1" + t("Custom") + t("x"));
  EXPECT_EQ(t("Custom").substr(0, 2), "66");

  const std::string unknown = "unknown variant `tag:quennel.com,2025:rats-multi-platform-v1`, expected `" + uri +
                              "` or `Custom`";
  EXPECT_EQ(read_mismatches<EatProfile>({
                {"\"" + uri + "\"", "ok", "ok"},
                {R"({")" + uri + R"(":null})", "ok", "ok"},
                {R"({"Custom":"p"})", "ok", "ok"},
                {"\"tag:quennel.com,2025:rats-multi-platform-v1\"", unknown + " at line 1 column 45", unknown},
                {"\"Custom\"", "invalid type: unit variant, expected newtype variant",
                 "invalid type: unit variant, expected newtype variant"},
                {R"({"Custom":5})", "invalid type: integer `5`, expected a string at line 1 column 11",
                 "invalid type: integer `5`, expected a string"},
            }),
            "");
}

TEST(EvidenceBundle, AttesterForms) {
  auto entity = qv_ai_domain::EntityId(std::in_place_index<2>, qv_ai_domain::UserId{"acme", "main", "a:b"});
  struct Row {
    AttesterId id;
    std::string json;
    std::string cbor;
  };
  const std::string uuid_text = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  for (const auto& r : {
           Row{AttesterId::not_enrolled(NotEnrolledId(kDevice)), R"({"not_enrolled":")" + uuid_text + "\"}",
               "a1" + t("not_enrolled") + "50" + kDeviceHex},
           Row{AttesterId::not_enrolled(NotEnrolledId(std::string("local-proxy-posture"))),
               R"({"not_enrolled":"local-proxy-posture"})", "a1" + t("not_enrolled") + t("local-proxy-posture")},
           Row{AttesterId::enrolled_device(kDevice), R"({"enrolled_device":")" + uuid_text + "\"}",
               "a1" + t("enrolled_device") + "50" + kDeviceHex},
           Row{AttesterId::enrolled_with_entity(entity), R"({"enrolled_with_entity":{"user":["tid:acme","rid:main","uid:a%3Ab"]}})",
               "a1" + t("enrolled_with_entity") + "a1" + t("user") + "83" + t("tid:acme") + t("rid:main") +
                   t("uid:a%3Ab")},
           Row{AttesterId::enrolled_custom(""), R"({"enrolled_custom":""})", "a1" + t("enrolled_custom") + "60"},
       }) {
    EXPECT_EQ(qnl_wire::to_json(r.id), r.json);
    EXPECT_EQ(cbor_hex(r.id), r.cbor);
    expect_reads_back(r.id, r.json);
  }
  EXPECT_EQ(t("not_enrolled").substr(0, 2), "6c");
  EXPECT_EQ(t("enrolled_device").substr(0, 2), "6f");
  EXPECT_EQ(t("enrolled_custom").substr(0, 2), "6f");
  EXPECT_EQ(t("enrolled_with_entity").substr(0, 2), "74");

  // A text that reads as a UUID is the UUID form (written back in lower case).
  for (auto path : kReadPaths) {
    auto upper = qnl_wire::read_over<AttesterId>(R"({"not_enrolled":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"})", path);
    ASSERT_TRUE(upper) << upper.error().text();
    EXPECT_EQ(*upper, AttesterId::not_enrolled(NotEnrolledId(kDevice)));
  }

  const std::string four = "expected one of `not_enrolled`, `enrolled_device`, `enrolled_with_entity`, `enrolled_custom`";
  EXPECT_EQ(read_mismatches<AttesterId>({
                {R"({"not_enrolled":5})", "data did not match any variant of untagged enum NotEnrolledId",
                 "data did not match any variant of untagged enum NotEnrolledId"},
                {R"({"enrolled_device":"local-proxy-posture"})",
                 "UUID parsing failed: invalid character: found `l` at 1 at line 1 column 40",
                 "UUID parsing failed: invalid character: found `l` at 1"},
                {R"({"enrolled_device":7})",
                 "invalid type: integer `7`, expected a formatted UUID string at line 1 column 20",
                 "invalid type: integer `7`, expected a formatted UUID string"},
                {R"("enrolled_device")", "invalid type: unit variant, expected newtype variant",
                 "invalid type: unit variant, expected newtype variant"},
                {R"({"enrolled":"x"})", "unknown variant `enrolled`, " + four + " at line 1 column 11",
                 "unknown variant `enrolled`, " + four},
                {R"({"enrolled-custom":"x"})", "unknown variant `enrolled-custom`, " + four + " at line 1 column 18",
                 "unknown variant `enrolled-custom`, " + four},
                {R"({"enrolled_custom":"x","not_enrolled":"y"})", "expected value at line 1 column 23",
                 "invalid value: map, expected map with a single key"},
                {"[]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
            }),
            "");
}

TEST(EvidenceBundle, ReaderRules) {
  const std::string head = R"({"iat":1,"eat_nonce":"AQ","attester_id":{"enrolled_custom":"c"},)";
  const std::string tail = R"("cnf_public_key_spki_der":"","submods":{}})";
  const std::string k45 =
      "expected one of `tpm`, `ase`, `piv`, `process-security`, `system-security`, `volume-encryption`, `network`, "
      "`boot-integrity`, `firewall`, `antivirus`, `elam`, `driver-signature`, `driver-signing-policy`, "
      "`process-info`, `user-context`, `environment`, `system-info`, `cpu-info`, `hardware-info`, `gpu-info`, "
      "`local-users`, `logged-in-users`, `domain-users`, `running-processes`, `running-processes-by-pattern`, "
      "`linux-integrity`, `linux-boot`, `windows-boot`, `code-integrity`, `endorsements`, `mdm`, "
      "`application-notarization`, `device-identity`, `exec-events`, `yara-scan`, `sigma-matches`, "
      "`detected-entities`, `process-sessions`, `device-check`, `ios-system-security`, `configuration`, "
      "`file-contents`, `registry-query`, `conf-configuration`, `installed-services`";
  EXPECT_EQ(read_mismatches<EvidenceBundle>({
                {head + tail, "ok", "ok"},
                // Unknown keys, near misses of the member names included, are skipped with their values.
                {R"({"IAT":"x","iat ":[1],"submod":{},)" + head.substr(1) + tail, "ok", "ok"},
                {head + R"("eat_profile":null,)" + tail, "ok", "ok"},
                {R"({"iat":1,"iat":2,"eat_nonce":"AQ"})", "duplicate field `iat` at line 1 column 14",
                 "duplicate field `iat`"},
                {R"({"eat_nonce":"AQ","submods":{}})", "missing field `iat` at line 1 column 31", "missing field `iat`"},
                {R"({"iat":1,"submods":{},"cnf_public_key_spki_der":""})",
                 "missing field `eat_nonce` at line 1 column 51", "missing field `eat_nonce`"},
                {R"({"iat":1,"eat_nonce":"","cnf_public_key_spki_der":""})",
                 "missing field `attester_id` at line 1 column 53", "missing field `attester_id`"},
                {head + R"("submods":{}})", "missing field `cnf_public_key_spki_der` at line 1 column 77",
                 "missing field `cnf_public_key_spki_der`"},
                {head + R"("cnf_public_key_spki_der":""})", "missing field `submods` at line 1 column 93",
                 "missing field `submods`"},
                {R"({"iat":1,"eat_nonce":"AQ=="})", "Invalid padding at line 1 column 28", "Invalid padding"},
                {R"({"iat":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 10",
                 "invalid type: floating point `1.5`, expected i64"},
                {head + R"("cnf_public_key_spki_der":"","submods":{"TPM":[]}})",
                 "unknown variant `TPM`, " + k45 + " at line 1 column 109", "unknown variant `TPM`, " + k45},
                {head + R"("cnf_public_key_spki_der":"","submods":{"process_security":[]}})",
                 "unknown variant `process_security`, " + k45 + " at line 1 column 122",
                 "unknown variant `process_security`, " + k45},
                {R"("bundle")", "invalid type: string \"bundle\", expected struct EvidenceBundle at line 1 column 8",
                 "invalid type: string \"bundle\", expected struct EvidenceBundle"},
                // The array form: six values, the profile as null.
                {R"([1,"AQ",null,{"enrolled_custom":"c"},"",{}])", "ok", "ok"},
                {R"([1,"AQ",null,{"enrolled_custom":"c"},""])",
                 "invalid length 5, expected struct EvidenceBundle with 6 elements at line 1 column 40",
                 "invalid length 5, expected struct EvidenceBundle with 6 elements"},
            }),
            "");
  auto obj = EvidenceBundle::deserialize(head + tail);
  auto arr = EvidenceBundle::deserialize(R"([1,"AQ",null,{"enrolled_custom":"c"},"",{}])");
  ASSERT_TRUE(obj && arr);
  EXPECT_EQ(*obj, *arr);
  EXPECT_FALSE(obj->eat_profile);
}

// Every kind, written and read back with "claim_type" first and with "data" first (the buffered
// path); its CBOR decoded independently matches the JSON form.
TEST(EvidenceBundle, EveryClaimKindTravelsWhole) {
  auto b = minimal_bundle();
  auto claims = qnl_posture_evidence::testing::one_claim_of_each_kind();
  for (std::size_t i = 0; i < claims.size(); ++i) {
    ASSERT_EQ(claims[i].index(), i);
    b.add_claim(static_cast<SubmodKey>(i % 45), claims[i]);
  }
  auto json = b.to_json();
  ASSERT_TRUE(json) << json.error().text();
  auto tag_first = EvidenceBundle::deserialize(*json);
  ASSERT_TRUE(tag_first) << tag_first.error().text();
  EXPECT_EQ(*tag_first, b);
  auto reversed = data_first(b);
  ASSERT_NE(reversed, *json);
  ASSERT_NE(reversed.find(R"({"data":{"log_data":"AQID"},"claim_type":"uefi_log"})"), std::string::npos);
  auto content_first = EvidenceBundle::deserialize(reversed);
  ASSERT_TRUE(content_first) << content_first.error().text();
  EXPECT_EQ(*content_first, b);
  for (auto path : {ReadPath::Consume, ReadPath::Inspect}) {
    auto buffered = qnl_wire::read_over<EvidenceBundle>(reversed, path);
    ASSERT_TRUE(buffered) << buffered.error().text();
    EXPECT_EQ(*buffered, b);
  }
  // Each claim is a two-entry map in CBOR.
  for (const auto& c : claims) EXPECT_EQ(cbor_hex(c).substr(0, 2 + t("claim_type").size()), "a2" + t("claim_type"));
  // CBOR carries UUIDs and 32-byte digests as byte strings and flag sets as their bits.
  auto json_form = *json;
  for (auto flags : {std::string(R"("binary_access":"")"), std::string(R"("layers_ran":"")")}) {
    for (auto at = json_form.find(flags); at != std::string::npos; at = json_form.find(flags))
      json_form.replace(at, flags.size(), flags.substr(0, flags.size() - 2) + "0");
  }
  expect_cbor_matches_json(b, "every_kind", {"not_enrolled", "device_id", "rule_set_hash"}, json_form);
}

}  // namespace
