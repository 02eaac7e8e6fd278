#include <gtest/gtest.h>

#include "qnl_wire/read_paths.hpp"
#include "qv_ai_domain/attestation_records.hpp"

using namespace qv_ai_domain;

namespace {

template <class T>
T read(std::string_view json) {
  auto r = qnl_wire::from_json<T>(json);
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

using qnl_wire::Content;

Content one_entry(Content key, Content value) { return Content::keyed_map({{std::move(key), std::move(value)}}); }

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

// The sequence form needs the first four elements; variants by name or, as a map key, by position;
// the text map is held ordered by key with the last of a repeated key.
TEST(AttestationRecords, AseKeyInfoReading) {
  const std::string all22 =
      "`rsa256`, `rsa224`, `rsa384`, `rsa512`, `rsa-pss-sha224`, `rsa-pss-sha256`, `rsa-pss-sha384`, "
      "`rsa-pss-sha512`, `ecdsa-sha256`, `ecdsa-sha384`, `ecdsa-sha512`, `ecdaa-sha256`, `ecdaa-sha384`, "
      "`ecdaa-sha512`, `sm2-sm3`, `hmac-sha1`, `hmac-sha256`, `hmac-sha384`, `hmac-sha512`, `ml-dsa-44`, "
      "`ml-dsa-65`, `ml-dsa-87`";
  const std::string es256 = "unknown variant `ES256`, expected one of " + all22;
  EXPECT_EQ(qnl_wire::read_mismatches<AseKeyInfo>({
                {"{}", "ok", "ok"},
                {"[null,null,null,null]", "ok", "ok"},
                {"[null,null,null]", "invalid length 3, expected struct AseKeyInfo with 5 elements at line 1 column 16",
                 "invalid length 3, expected struct AseKeyInfo with 5 elements"},
                {"[null,null,null,null,{},1]", "trailing characters at line 1 column 25",
                 "invalid length 6, expected 5 elements in sequence"},
                {R"("x")", R"(invalid type: string "x", expected struct AseKeyInfo at line 1 column 3)",
                 R"(invalid type: string "x", expected struct AseKeyInfo)"},
                {R"({"curve":"p256"})", "unknown variant `p256`, expected `P256` or `P384` at line 1 column 15",
                 "unknown variant `p256`, expected `P256` or `P384`"},
                {R"({"curve":1})", "expected value at line 1 column 10",
                 "invalid type: integer `1`, expected string or map"},
                {R"({"algorithm":"ES256"})", es256 + " at line 1 column 20", es256},
                {R"({"algorithm":8})", "expected value at line 1 column 14",
                 "invalid type: integer `8`, expected string or map"},
                {R"({"additional_info":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 25",
                 "invalid type: integer `1`, expected a string"},
                {R"({"additional_info":null})", "invalid type: null, expected a map at line 1 column 23",
                 "invalid type: null, expected a map"},
                {R"({"attestation_version":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 33",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"({"attestation_version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 25",
                 "invalid value: integer `-1`, expected u32"},
                {R"({"key_id":null,"key_id":"k"})", "duplicate field `key_id` at line 1 column 23",
                 "duplicate field `key_id`"},
            }),
            "");

  AseKeyInfo nulls = read<AseKeyInfo>(R"({"algorithm":null,"attestation_version":null,"curve":"P256"})");
  EXPECT_EQ(nulls.algorithm, std::nullopt);
  EXPECT_EQ(nulls.attestation_version, std::nullopt);
  EXPECT_EQ(nulls.curve, EccCurve::P256);
  using Info = std::map<std::string, std::string>;
  EXPECT_EQ(read<AseKeyInfo>(R"({"additional_info":{"b":"2","a":"1"}})").additional_info, (Info{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(read<AseKeyInfo>(R"({"additional_info":{"a":"1","a":"2"}})").additional_info, (Info{{"a", "2"}}));

  // As the key of a one-entry map a variant may be given by its position.
  const auto with = [](const char* key, Content variant) {
    return Content(Content::Map{{key, one_entry(std::move(variant), Content())}});
  };
  using qnl_wire::buffered_outcome;
  EXPECT_EQ(buffered_outcome<AseKeyInfo>(with("curve", Content(std::uint64_t{1}))), R"(ok {"curve":"P384"})");
  EXPECT_EQ(buffered_outcome<AseKeyInfo>(with("curve", Content(std::uint64_t{2}))),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(buffered_outcome<AseKeyInfo>(with("algorithm", Content::u8(8))), R"(ok {"algorithm":"ecdsa-sha256"})");
  EXPECT_EQ(buffered_outcome<AseKeyInfo>(with("algorithm", Content::u8(22))),
            "invalid value: integer `22`, expected variant index 0 <= i < 22");
}

TEST(AttestationRecords, DeviceIdKeyBindingAndAlternateIdReading) {
  const auto binding = [](const std::string& signature, const std::string& generation) {
    return R"({"key_fingerprint":"f","signature":)" + signature + R"(,"algorithm":"a","generation":)" + generation + "}";
  };
  const auto at = [](int column) { return " at line 1 column " + std::to_string(column); };
  const std::string decoder[] = {"Invalid padding", "Invalid input length: 1", "Invalid symbol 43, offset 1.",
                                 "Invalid symbol 47, offset 1.", "Invalid last symbol 74, offset 2."};
  const std::string too_big = "invalid value: integer `4294967296`, expected u32";
  const std::string negative = "invalid value: integer `-1`, expected u32";
  const std::string text = R"(invalid type: string "1", expected u32)";
  EXPECT_EQ(qnl_wire::read_mismatches<DeviceIdKeyBinding>({
                {R"(["fp","AQI","alg",7])", "ok", "ok"},
                {R"(["fp","AQI","alg"])",
                 "invalid length 3, expected struct DeviceIdKeyBinding with 4 elements at line 1 column 18",
                 "invalid length 3, expected struct DeviceIdKeyBinding with 4 elements"},
                {R"(["fp","AQI","alg",7,8])", "trailing characters at line 1 column 21",
                 "invalid length 5, expected 4 elements in sequence"},
                {R"({"algorithm":"a","generation":1})", "missing field `key_fingerprint` at line 1 column 32",
                 "missing field `key_fingerprint`"},
                {"true", "invalid type: boolean `true`, expected struct DeviceIdKeyBinding at line 1 column 4",
                 "invalid type: boolean `true`, expected struct DeviceIdKeyBinding"},
                {binding(R"("")", "0"), "ok", "ok"},
                {binding(R"("AQI")", "4294967295"), "ok", "ok"},
                {binding(R"("AQI=")", "0"), decoder[0] + at(41), decoder[0]},
                {binding(R"("A")", "0"), decoder[1] + at(38), decoder[1]},
                {binding(R"("A+I")", "0"), decoder[2] + at(40), decoder[2]},
                {binding(R"("A/I")", "0"), decoder[3] + at(40), decoder[3]},
                {binding(R"("AQJ")", "0"), decoder[4] + at(40), decoder[4]},
                {binding(R"("AQI")", "4294967296"), too_big + at(80), too_big},
                {binding(R"("AQI")", "-1"), negative + at(72), negative},
                {binding(R"("AQI")", R"("1")"), text + at(73), text},
                // A value that fails fails the record before a missing field is noticed.
                {R"({"key_fingerprint":1})", "invalid type: integer `1`, expected a string at line 1 column 20",
                 "invalid type: integer `1`, expected a string"},
            }),
            "");
  EXPECT_EQ(read<DeviceIdKeyBinding>(R"(["fp","AQI","alg",7])"), (DeviceIdKeyBinding{"fp", {1, 2}, "alg", 7}));

  // Integer keys select fields by position; one past the last is skipped like an unknown key.
  const Content by_position = Content::keyed_map({{Content(std::uint64_t{0}), Content(std::string("fp"))},
                                                  {Content(std::uint64_t{1}), Content(std::string("AQI"))},
                                                  {Content(std::uint64_t{2}), Content(std::string("alg"))},
                                                  {Content(std::uint64_t{3}), Content(std::uint64_t{9})},
                                                  {Content(std::uint64_t{4}), Content(std::string("x"))}});
  EXPECT_EQ(qnl_wire::buffered_outcome<DeviceIdKeyBinding>(by_position),
            R"(ok {"key_fingerprint":"fp","signature":"AQI","algorithm":"alg","generation":9})");
  // Bytes holding UTF-8 are text; other bytes are not.
  const Content utf8_bytes = Content(Content::Seq{Content::bytes({'f'}), Content(std::string("AQI")),
                                                  Content(std::string("a")), Content::u8(1)});
  EXPECT_EQ(qnl_wire::buffered_outcome<DeviceIdKeyBinding>(utf8_bytes),
            R"(ok {"key_fingerprint":"f","signature":"AQI","algorithm":"a","generation":1})");
  const Content foreign_bytes = Content(Content::Seq{Content::bytes({0xff}), Content(std::string("AQI")),
                                                     Content(std::string("a")), Content::u8(1)});
  EXPECT_EQ(qnl_wire::buffered_outcome<DeviceIdKeyBinding>(foreign_bytes),
            "invalid value: byte array, expected a string");

  EXPECT_EQ(qnl_wire::read_mismatches<AlternateId>({
                {R"(["qv-user","u"])", "ok", "ok"},
                {R"({"name":"a","value":"b","kind":"c"})", "ok", "ok"},
                {R"({"name":"qv-user"})", "missing field `value` at line 1 column 18", "missing field `value`"},
                {"3", "invalid type: integer `3`, expected struct AlternateId at line 1 column 1",
                 "invalid type: integer `3`, expected struct AlternateId"},
            }),
            "");
  EXPECT_EQ(read<AlternateId>(R"(["qv-user","u"])"), (AlternateId{"qv-user", "u"}));

  // In the claim: a null key binding is none; one failing alternate id fails the claim.
  const std::string claim_head = R"({"device_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)";
  EXPECT_EQ(read<DeviceIdentityClaim>(claim_head + R"("key_binding":null,"collected_at":"2025-01-02T03:04:05Z"})")
                .key_binding,
            std::nullopt);
  EXPECT_FALSE(qnl_wire::from_json<DeviceIdentityClaim>(
      claim_head + R"("alternate_ids":[{"name":"a","value":"b"},{"name":"c"}],"collected_at":"2025-01-02T03:04:05Z"})"));
}

// Every element of a chain is read as text before any is decoded; then the first text that does
// not decode fails the whole record.
TEST(AttestationRecords, ChainReading) {
  const std::string not_text = "invalid type: integer `1`, expected a string";
  EXPECT_EQ(qnl_wire::read_mismatches<TpmEkChain>({
                {R"({"chain_der":[]})", "ok", "ok"},
                {R"({"chain_der":["A","AQ=",1]})", not_text + " at line 1 column 25", not_text},
                {R"({"chain_der":["AQ","A","+"]})", "Invalid input length: 1 at line 1 column 28",
                 "Invalid input length: 1"},
                {R"({"chain_der":"AQ"})", R"(invalid type: string "AQ", expected a sequence at line 1 column 17)",
                 R"(invalid type: string "AQ", expected a sequence)"},
                {"{}", "missing field `chain_der` at line 1 column 2", "missing field `chain_der`"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<VendorChain>({
                {R"({"chain_der":null})", "invalid type: null, expected a sequence at line 1 column 17",
                 "invalid type: null, expected a sequence"},
                {R"({"chain_der":["AQ=="]})", "Invalid padding at line 1 column 22", "Invalid padding"},
            }),
            "");
  EXPECT_EQ(read<VendorChain>(R"({"chain_der":["-_8","AQ"]})"), (VendorChain{{{0xfb, 0xff}, {0x01}}}));
  const Content utf8_bytes = Content(Content::Map{{"chain_der", Content(Content::Seq{Content::bytes({'A', 'Q'})})}});
  EXPECT_EQ(qnl_wire::buffered_outcome<TpmEkChain>(utf8_bytes), R"(ok {"chain_der":["AQ"]})");
}

}  // namespace
