#include <gtest/gtest.h>

#include "qnl_posture_evidence/attestation_records.hpp"
#include "qnl_posture_evidence/small_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);

TEST(AttestationRecords, Census) {
  unit_census<ValidationMethod>({"efi_vars", "wbcl", "registry", "pcr7", "iokit_nvram", "system_profiler", "unknown"});
  EXPECT_EQ(field_census<TpmQuote>(), "tpm2b_attest, tpmt_signature, pcr_selection, ak_name, ak_attributes");
  EXPECT_EQ(field_census<TpmCertify>(),
            "tpm2b_attest, tpmt_signature, ak_name, ak_attributes, certified_name, object_spki_der");
  EXPECT_EQ(field_census<TpmAkAttributes>(), "signature_family, digest_algorithm, attributes");
  EXPECT_EQ(field_census<TpmPcrSelection>(), "hash_alg, pcr_indexes");
  EXPECT_EQ(field_census<PcrSnapshot>(), "hash_alg, values");
  EXPECT_EQ(field_census<PcrValue>(), "index, digest");
  EXPECT_EQ(field_census<WbclSegments>(), "segments");
  EXPECT_EQ(field_census<ImaLog>(), "log_data");
  EXPECT_EQ(field_census<UefiLog>(), "log_data");
  EXPECT_EQ(field_census<SecureBootState>(), "enabled, setup_mode, validation_method");
  EXPECT_EQ(field_census<BootComponent>(), "name, pcr_index, path omitted, digest_hex, event_type");
  EXPECT_EQ(field_census<BootIntegrityEvidence>(), "platform, secure_boot null, boot_components omitted, collected_at");
  // One declaration of each: the evidence names are the qv-ai-domain types.
  static_assert(std::is_same_v<AlternateId, qv_ai_domain::AlternateId>);
  static_assert(std::is_same_v<TpmObjectAttribute, qv_ai_domain::TpmAkAttribute>);
}

TEST(AttestationRecords, TpmWriters) {
  TpmQuote q;
  q.ak_attributes.attributes = {qv_ai_domain::TpmAkAttribute::FixedTpm, qv_ai_domain::TpmAkAttribute::Restricted};
  EXPECT_EQ(qnl_wire::to_json(q),
            R"({"tpm2b_attest":"","tpmt_signature":"","pcr_selection":[],"ak_name":"","ak_attributes":)"
            R"({"signature_family":"null","digest_algorithm":"sha256","attributes":["fixed_tpm","restricted"]}})");
  auto c = qnl_wire::encode_cbor(q);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a5" "6c" + hex_encode(qnl_wire::Bytes{'t', 'p', 'm', '2', 'b', '_', 'a', 't', 't', 'e', 's', 't'}) +
                                "60" + t("tpmt_signature") + "60" + t("pcr_selection") + "80" + t("ak_name") + "60" +
                                t("ak_attributes") + "a3" + t("signature_family") + t("null") + t("digest_algorithm") +
                                t("sha256") + t("attributes") + "82" + t("fixed_tpm") + t("restricted"));
  struct Row {
    std::uint32_t index;
    const char* head;
  };
  for (auto [index, head] : {Row{23, "17"}, Row{24, "1818"}, Row{256, "190100"}}) {
    auto v = qnl_wire::encode_cbor(PcrValue{index, {}});
    ASSERT_TRUE(v);
    EXPECT_EQ(hex_encode(*v), "a2" + t("index") + head + t("digest") + "60") << index;
  }
  PcrValue digest{0, qnl_wire::Bytes(32, 0)};
  auto json = qnl_wire::to_json(digest);
  EXPECT_EQ(json, R"({"index":0,"digest":")" + std::string(43, 'A') + R"("})");
  auto sel = qnl_wire::encode_cbor(TpmPcrSelection{DigestAlgorithm::Sha1, {0, 7}});
  ASSERT_TRUE(sel);
  EXPECT_EQ(hex_encode(*sel), "a2" + t("hash_alg") + t("sha1") + t("pcr_indexes") + "820007");
}

TEST(AttestationRecords, BootIntegrityWriters) {
  BootIntegrityEvidence e{OsPlatform::Linux, std::nullopt, std::nullopt, kAt};
  EXPECT_EQ(qnl_wire::to_json(e), R"({"platform":"linux","secure_boot":null,"collected_at":"2025-03-01T12:00:00Z"})");
  e.boot_components.emplace();
  EXPECT_EQ(qnl_wire::to_json(e),
            R"({"platform":"linux","secure_boot":null,"boot_components":[],"collected_at":"2025-03-01T12:00:00Z"})");
  e.secure_boot = SecureBootState{SecureBootEnabled::Partially, true, ValidationMethod::IokitNvram};
  e.boot_components->push_back({"shim", 4, std::nullopt, "ab01", "EV_EFI_BOOT_SERVICES_APPLICATION"});
  EXPECT_EQ(qnl_wire::to_json(e),
            R"({"platform":"linux","secure_boot":{"enabled":"partially","setup_mode":true,"validation_method":)"
            R"("iokit_nvram"},"boot_components":[{"name":"shim","pcr_index":4,"digest_hex":"ab01","event_type":)"
            R"("EV_EFI_BOOT_SERVICES_APPLICATION"}],"collected_at":"2025-03-01T12:00:00Z"})");
  BootComponent with_path{"grub", 8, std::filesystem::path("/boot/efi/grub.efi"), "00", "EV_IPL"};
  auto c = qnl_wire::encode_cbor(with_path);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c).substr(0, 2), "a5");
  with_path.path = std::string("/boot/\xff");
  EXPECT_FALSE(qnl_wire::encode_cbor(with_path));

  // Logs: unpadded base64url, "-" and "_" for 0xFB and 0xFF, an empty log as "".
  EXPECT_EQ(qnl_wire::to_json(WbclSegments{{{0xfb, 0xff, 0x01}, {0x07}}}), R"({"segments":["-_8B","Bw"]})");
  EXPECT_EQ(qnl_wire::to_json(ImaLog{}), R"({"log_data":""})");
}

TEST(AttestationRecords, Reading) {
  using qnl_wire::read_mismatches;
  auto v = qnl_wire::from_json<PcrValue>(R"({"index":0,"digest":"AAEC"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->digest, (qnl_wire::Bytes{0, 1, 2}));
  EXPECT_EQ(read_mismatches<PcrValue>({
                {R"({"index":0,"digest":"AAE="})", "Invalid padding at line 1 column 27", "Invalid padding"},
                {R"({"index":0})", "missing field `digest` at line 1 column 11", "missing field `digest`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<TpmQuote>({
                {R"({"tpm2b_attest":"","tpmt_signature":"","pcr_selection":[],"ak_name":""})",
                 "missing field `ak_attributes` at line 1 column 71", "missing field `ak_attributes`"},
                {R"({})", "missing field `tpm2b_attest` at line 1 column 2", "missing field `tpm2b_attest`"},
                {R"({"tpm2b_attest":"","tpmt_signature":"","pcr_selection":null})",
                 "invalid type: null, expected a sequence at line 1 column 59", "invalid type: null, expected a sequence"},
            }),
            "");
  EXPECT_EQ(read_mismatches<WbclSegments>({
                {R"({"segments":["AA",""]})", "ok", "ok"},
                {R"([])", "invalid length 0, expected struct WbclSegments with 1 element at line 1 column 2",
                 "invalid length 0, expected struct WbclSegments with 1 element"},
            }),
            "");
  EXPECT_EQ(read_mismatches<ImaLog>({
                {R"({"log_data":""})", "ok", "ok"},
                {R"(7)", "invalid type: integer `7`, expected struct ImaLog at line 1 column 1",
                 "invalid type: integer `7`, expected struct ImaLog"},
            }),
            "");
  EXPECT_EQ(read_mismatches<SecureBootState>({
                {R"({"enabled":"enabled","setup_mode":false,"validation_method":"efivars"})",
                 "unknown variant `efivars`, expected one of `efi_vars`, `wbcl`, `registry`, `pcr7`, `iokit_nvram`, "
                 "`system_profiler`, `unknown` at line 1 column 69",
                 "unknown variant `efivars`, expected one of `efi_vars`, `wbcl`, `registry`, `pcr7`, `iokit_nvram`, "
                 "`system_profiler`, `unknown`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<BootIntegrityEvidence>({
                {R"({"platform":"windows","secure_boot":null,"collected_at":"2025-03-01T12:00:00Z"})", "ok", "ok"},
                {R"({"platform":"windows","collected_at":"2025-03-01T12:00:00Z"})", "ok", "ok"},
                {R"({"platform":"windows","boot_components":[{"name":"x","pcr_index":0,"digest_hex":"",)"
                 R"("event_type":""}]})",
                 "missing field `collected_at` at line 1 column 101", "missing field `collected_at`"},
            }),
            "");
}

// Boot integrity: which members may be left out or null, the array forms, and the value rules of
// the nested records.
TEST(AttestationRecords, BootIntegrityReading) {
  using qnl_wire::read_mismatches;
  const std::string at = R"("collected_at":"2025-03-01T12:00:00Z")";
  const auto component = [](const std::string& members) {
    return R"({"name":"bootmgr","digest_hex":"00","event_type":"EV_EFI_BOOT_SERVICES_APPLICATION",)" + members + "}";
  };
  const std::string rfc3339 = "invalid type: integer `5`, expected an RFC 3339 formatted date and time string";
  EXPECT_EQ(read_mismatches<BootIntegrityEvidence>({
                {R"({"platform":"linux","boot_components":[],)" + at + "}", "ok", "ok"},
                {R"({"platform":"linux","boot_components":null,)" + at + "}", "ok", "ok"},
                {R"(["linux",null,null,"2025-03-01T12:00:00Z"])", "ok", "ok"},
                {R"(["linux",null,null])",
                 "invalid length 3, expected struct BootIntegrityEvidence with 4 elements at line 1 column 19",
                 "invalid length 3, expected struct BootIntegrityEvidence with 4 elements"},
                {R"({"platform":"linux","collected_at":5})", rfc3339 + " at line 1 column 36", rfc3339},
                {R"({"platform":"linux","boot_components":[)" + component(R"("pcr_index":-1)") + "]," + at + "}",
                 "invalid value: integer `-1`, expected u32 at line 1 column 137",
                 "invalid value: integer `-1`, expected u32"},
            }),
            "");
  auto bare = qnl_wire::from_json<BootIntegrityEvidence>(R"({"platform":"linux",)" + at + "}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->secure_boot, std::nullopt);
  EXPECT_EQ(bare->boot_components, std::nullopt);
  auto empty = qnl_wire::from_json<BootIntegrityEvidence>(R"({"platform":"linux","boot_components":[],)" + at + "}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->boot_components, std::vector<BootComponent>{});

  EXPECT_EQ(read_mismatches<SecureBootState>({
                {R"({"enabled":"enabled","setup_mode":"true","validation_method":"wbcl"})",
                 R"(invalid type: string "true", expected a boolean at line 1 column 40)",
                 R"(invalid type: string "true", expected a boolean)"},
                {R"({"enabled":"enabled","setup_mode":false})",
                 "missing field `validation_method` at line 1 column 40", "missing field `validation_method`"},
            }),
            "");

  const std::string path_type = "invalid type: integer `5`, expected path string";
  EXPECT_EQ(read_mismatches<BootComponent>({
                {component(R"("pcr_index":4294967295)"), "ok", "ok"},
                {component(R"("pcr_index":4294967296)"),
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 106",
                 "invalid value: integer `4294967296`, expected u32"},
                {component(R"("pcr_index":7.5)"), "invalid type: floating point `7.5`, expected u32 at line 1 column 99",
                 "invalid type: floating point `7.5`, expected u32"},
                {component(R"("pcr_index":7,"path":5)"), path_type + " at line 1 column 106", path_type},
                {R"(["bootmgr",7,null,"00"])",
                 "invalid length 4, expected struct BootComponent with 5 elements at line 1 column 23",
                 "invalid length 4, expected struct BootComponent with 5 elements"},
            }),
            "");
  auto no_path = qnl_wire::from_json<BootComponent>(component(R"("pcr_index":7)"));
  ASSERT_TRUE(no_path);
  EXPECT_EQ(no_path->path, std::nullopt);
}

// The records declared in qv-ai-domain, proved against the evidence forms.
TEST(AttestationRecords, IdentityAndHardwareKeyRecords) {
  qv_ai_domain::AseAttestation ase;
  auto c = qnl_wire::encode_cbor(ase);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a2" "6a" + hex_encode(qnl_wire::Bytes{'a', 's', 'e', '_', 'r', 'e', 'p', 'o', 'r', 't'}) +
                                "80" + t("ase_key_info") + "a0");
  ase.ase_report = {1, 255};
  EXPECT_EQ(qnl_wire::to_json(ase), R"({"ase_report":[1,255],"ase_key_info":{}})");

  qv_ai_domain::DeviceIdentityClaim claim;
  claim.collected_at = kAt;
  EXPECT_EQ(qnl_wire::to_json(claim),
            R"({"device_id":"00000000-0000-0000-0000-000000000000","collected_at":"2025-03-01T12:00:00Z"})");
  EXPECT_EQ(field_census<qv_ai_domain::DeviceIdentityClaim>(),
            "device_id, alternate_ids omitted defaulted, key_binding omitted, collected_at");
  EXPECT_EQ(field_census<qv_ai_domain::DeviceIdKeyBinding>(), "key_fingerprint, signature, algorithm, generation");
  EXPECT_EQ(field_census<AlternateId>(), "name, value");
  EXPECT_EQ(qnl_wire::read_mismatches<qv_ai_domain::DeviceIdentityClaim>({
                {R"({"device_id":"00000000-0000-0000-0000-000000000000","collected_at":"2025-03-01T12:00:00Z"})", "ok",
                 "ok"},
                {R"({"device_id":"00000000-0000-0000-0000-000000000000","alternate_ids":null})",
                 "invalid type: null, expected a sequence at line 1 column 72",
                 "invalid type: null, expected a sequence"},
            }),
            "");
}

TEST(AttestationRecords, IndependentDecoderAgrees) {
  TpmQuote q{{1, 2, 3}, {4, 5}, {{DigestAlgorithm::Sha256, {0, 1, 7, 256}}}, {0, 11}, {}};
  q.ak_attributes.signature_family = qv_ai_domain::SignatureFamily::Ecdsa;
  q.ak_attributes.attributes = {qv_ai_domain::TpmAkAttribute::Restricted, qv_ai_domain::TpmAkAttribute::SignEncrypt};
  expect_cbor_matches_json(q, "quote");
  expect_cbor_matches_json(PcrSnapshot{DigestAlgorithm::Sha384, {{0, qnl_wire::Bytes(48, 1)}, {23, {}}}}, "snapshot");
  BootIntegrityEvidence e{OsPlatform::Windows, SecureBootState{SecureBootEnabled::Enabled, false, ValidationMethod::Wbcl},
                          std::vector<BootComponent>{{"bootmgfw", 4, std::filesystem::path("C:/EFI/bootmgfw.efi"),
                                                      "deadbeef", "EV_EFI_BOOT_SERVICES_APPLICATION"}},
                          kAt};
  expect_cbor_matches_json(e, "boot");
  expect_cbor_matches_json(WbclSegments{{{1, 2}, {}}}, "wbcl");
}

}  // namespace
