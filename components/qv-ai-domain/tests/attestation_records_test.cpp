#include <gtest/gtest.h>

#include "qv_ai_domain/attestation_records.hpp"

using namespace qv_ai_domain;

namespace {

template <class T>
T read(std::string_view json) {
  auto r = qnl_wire::from_json<T>(json);
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

TEST(AttestationRecords, AseKeyInfoOmissionsAndSortedMap) {
  AseKeyInfo k;
  EXPECT_EQ(qnl_wire::to_json(k), "{}");
  k.key_id = "k";
  EXPECT_EQ(qnl_wire::to_json(k), R"({"key_id":"k"})");
  k.additional_info["z"] = "1";
  k.additional_info["a"] = "2";
  k.algorithm = SigningAlgorithm::EcdsaWithSha384;
  k.curve = EccCurve::P384;
  k.attestation_version = 0;
  const std::string full =
      R"({"algorithm":"ecdsa-sha384","curve":"P384","key_id":"k","attestation_version":0,)"
      R"("additional_info":{"a":"2","z":"1"}})";
  EXPECT_EQ(qnl_wire::to_json(k), full);
  EXPECT_EQ(read<AseKeyInfo>(full), k);
  EXPECT_EQ(read<AseKeyInfo>("{}"), AseKeyInfo{});

  AseAttestation a{{}, {}};
  EXPECT_EQ(qnl_wire::to_json(a), R"({"ase_report":[],"ase_key_info":{}})");
  a.ase_report = {0, 255};
  EXPECT_EQ(qnl_wire::to_json(a), R"({"ase_report":[0,255],"ase_key_info":{}})");
  EXPECT_EQ(read<AseAttestation>(R"([[0,255],{}])"), a);
  EXPECT_EQ(qnl_wire::to_json(a, qnl_wire::JsonWriter::Style::Pretty),
            "{\n  \"ase_report\": [\n    0,\n    255\n  ],\n  \"ase_key_info\": {}\n}");
  EXPECT_EQ(qnl_wire::to_json_text(qnl_wire::to_json_value_of(a)), qnl_wire::to_json(a));
}

TEST(AttestationRecords, ChainsAndBase64Bytes) {
  EXPECT_EQ(qnl_wire::to_json(TpmEkChain{}), R"({"chain_der":[]})");
  VendorChain v{{{0xfb, 0xff}, {}}};
  EXPECT_EQ(qnl_wire::to_json(v), R"({"chain_der":["-_8",""]})");
  EXPECT_EQ(read<VendorChain>(R"({"chain_der":["-_8",""]})"), v);
  for (const char* bad : {R"({"chain_der":["-_8="]})", R"({"chain_der":["ok","+/8"]})", R"({"chain_der":["-_9"]})"}) {
    EXPECT_FALSE(qnl_wire::from_json<VendorChain>(bad)) << bad;
  }

  std::string out;
  qnl_wire::JsonWriter w(out, qnl_wire::JsonWriter::Style::Pretty);
  serialize_base64_bytes_list(w, {{1}, {2}});
  EXPECT_EQ(out, "[\n  \"AQ\",\n  \"Ag\"\n]");
}

TEST(AttestationRecords, TpmCertifyForms) {
  TpmCertify c{{1}, {2}, {3}, {SignatureFamily::Ecdsa, DigestAlgorithm::Sha256,
                              {TpmAkAttribute::Restricted, TpmAkAttribute::NoDa}},
               {4}, {5}};
  const std::string golden =
      R"({"tpm2b_attest":"AQ","tpmt_signature":"Ag","ak_name":"Aw","ak_attributes":{"signature_family":"ecdsa",)"
      R"("digest_algorithm":"sha256","attributes":["restricted","no_da"]},"certified_name":"BA","object_spki_der":"BQ"})";
  EXPECT_EQ(qnl_wire::to_json(c), golden);
  EXPECT_EQ(read<TpmCertify>(golden), c);

  EXPECT_EQ(qnl_wire::to_json(TpmCertifyBundle{{1}, {2}, {3}, {4}, {5}, {6}}),
            R"({"attest":"AQ","signature":"Ag","certified_name":"Aw","object_spki":"BA","ak_name":"BQ","nonce":"Bg"})");

  TpmCertifyBundle1 b1{{1}, {2}, {3}, {4}, {5}, tpm_name_alg_text(DigestAlgorithm::Sha256), 0, Bytes(32, 7)};
  const std::string json1 = qnl_wire::to_json(b1);
  EXPECT_EQ(json1,
            R"({"attest":"AQ","signature":"Ag","certified_name":"Aw","object_spki":"BA","ak_name":"BQ",)"
            R"("name_alg":"sha256","ak_attributes":0,"nonce":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"})");
  EXPECT_EQ(read<TpmCertifyBundle1>(json1).nonce.size(), 32u);
  EXPECT_EQ(tpm_name_alg_text(DigestAlgorithm::Sm3_256), "unknown(Sm3_256)");
  EXPECT_EQ(tpm_name_alg_text(DigestAlgorithm::Sha3_384), "unknown(Sha3_384)");
  EXPECT_EQ(tpm_name_alg_text(DigestAlgorithm::None), "unknown(Null)");
  EXPECT_EQ(tpm_name_alg_text(DigestAlgorithm::Sha1), "sha1");
}

TEST(AttestationRecords, DeviceIdentityClaim) {
  DeviceIdentityClaim c;
  c.device_id = *qnl_wire::parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  c.collected_at = {1735787045, 0};
  EXPECT_EQ(qnl_wire::to_json(c),
            R"({"device_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","collected_at":"2025-01-02T03:04:05Z"})");
  EXPECT_EQ(read<DeviceIdentityClaim>(qnl_wire::to_json(c)), c);
  c.collected_at.nanos = 500'000'000;
  c.alternate_ids = {{"serial", "S1"}};
  c.key_binding = DeviceIdKeyBinding{"fp", {1, 2}, "ecdsa-sha256", 0};
  const std::string full =
      R"({"device_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","alternate_ids":[{"name":"serial","value":"S1"}],)"
      R"("key_binding":{"key_fingerprint":"fp","signature":"AQI","algorithm":"ecdsa-sha256","generation":0},)"
      R"("collected_at":"2025-01-02T03:04:05.500Z"})";
  EXPECT_EQ(qnl_wire::to_json(c), full);
  EXPECT_EQ(read<DeviceIdentityClaim>(full), c);
}

TEST(AttestationRecords, EnrollCompleteRequest) {
  EnrollCompleteRequest r{"a.b.c", std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(r), R"({"enrollment_jwt":"a.b.c"})");
  r.acme = AcmeEnrollmentResult{"MFkw", "-----BEGIN CERTIFICATE-----\n", std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(r),
            R"({"enrollment_jwt":"a.b.c","acme":{"public_key_der":"MFkw","certificate_pem":"-----BEGIN CERTIFICATE-----\n"}})");
  r.acme->acme_challenge_token = "t";
  EXPECT_EQ(read<EnrollCompleteRequest>(qnl_wire::to_json(r)), r);
}

}  // namespace
