#include <gtest/gtest.h>


#include "qv_ai_domain/credstore_records.hpp"

using qv_ai_domain::DigestAlgorithm;
using qv_ai_domain::DigestData;
using qv_ai_domain::EntityId;
using qv_ai_domain::TenantId;
using qv_ai_domain::KeyType;
using qv_ai_domain::KeyLocation;
using qv_ai_domain::KeyExportability;
using qv_ai_domain::AttestationCapability;
using namespace qv_ai_domain::credstore;

namespace {

constexpr std::string_view kUlid = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

UtcTimestamp at(std::int64_t s, std::uint32_t nanos = 0) { return UtcTimestamp{s, nanos}; }

template <class T>
std::string read_result(std::string_view json) {
  auto r = qnl_wire::from_json<T>(json);
  return r ? std::string("ok") : r.error().text();
}

// Reads `json` as T and writes it back.
template <class T>
std::string round_trip(std::string_view json) {
  auto r = qnl_wire::from_json<T>(json);
  return r ? qnl_wire::to_json(*r) : "error: " + r.error().text();
}

KeyReference sample_key() {
  return KeyReference{"aws-lc://key?v=1&id=ab",       KeyState::Active,          KeyUsage::unit(KeyUsage::Signing),
                      KeyType::EccP256,               KeyLocation::Software,     KeyExportability::NotExportable,
                      AttestationCapability::Attested, at(1735787045, 120'000'000), std::nullopt};
}

TEST(CredstoreRecords, NewCredentialGolden) {
  auto id = CredentialId{*qnl_wire::parse_ulid(kUlid)};
  auto c = Credential::create(id, CredentialIdentity{EntityId{TenantId{"acme"}}}, {sample_key()}, at(1735787045));
  const std::string golden =
      R"({"id":{"type":"uuid_v7","value":"01ARZ3NDEKTSV4RRFFQ69G5FAV"},)"
      R"("identity":{"type":"entity","value":{"tenant":"tid:acme"}},"generation":0,)"
      R"("key_refs":[{"key_id":"aws-lc://key?v=1&id=ab","state":"active","usage":{"type":"signing"},)"
      R"("key_type":"p256","key_location":"software","key_exportable":"not_exportable",)"
      R"("attestation_capability":"Attested","created_at":"2025-01-02T03:04:05.120Z","rotated_at":null}],)"
      R"("cert_refs":[],"evidence_ref":null,"attestation_ref":null,"enrollment_protocol":null,)"
      R"("enrollment_metadata":{},"state":"pending","created_at":"2025-01-02T03:04:05Z","activated_at":null,)"
      R"("suspended_at":null,"revoked_at":null,"revocation_reason":null,"expires_at":null,"correlation_id":null,)"
      R"("metadata":{},"version":0})";
  auto bytes = to_json_bytes(c);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), golden);
  auto back = credential_from_json(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c);
  EXPECT_EQ(to_string(c.id), kUlid);
  EXPECT_EQ(to_string(CredentialId{std::string("legacy")}), "legacy");
}

TEST(CredstoreRecords, OptionalMembersMayBeMissingAndRequiredOnesMayNot) {
  const std::string minimal =
      R"({"id":{"type":"string","value":"c1"},"identity":{"type":"custom","value":"x"},"generation":3,)"
      R"("key_refs":[],"cert_refs":[],"enrollment_metadata":{"b":"2","a":"1"},"state":"active",)"
      R"("created_at":"2025-01-02T04:04:05+01:00","metadata":{},"version":7,"extra":[1,2]})";
  auto c = qnl_wire::from_json<Credential>(minimal);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_FALSE(c->evidence_ref || c->attestation_ref || c->enrollment_protocol || c->activated_at ||
               c->suspended_at || c->revoked_at || c->revocation_reason || c->expires_at || c->correlation_id);
  const std::string out = qnl_wire::to_json(*c);
  EXPECT_NE(out.find(R"("evidence_ref":null,"attestation_ref":null,"enrollment_protocol":null,)"
                     R"("enrollment_metadata":{"a":"1","b":"2"},"state":"active","created_at":"2025-01-02T03:04:05Z",)"
                     R"("activated_at":null)"),
            std::string::npos)
      << out;

  for (const char* member : {"metadata", "version"}) {
    std::string json = minimal;
    auto pos = json.find(std::string("\"") + member + "\"");
    auto end = json.find(',', pos);
    json.erase(pos, end - pos + 1);
    EXPECT_TRUE(read_result<Credential>(json).starts_with(std::string("missing field `") + member + "` at "))
        << read_result<Credential>(json);
  }
  std::string dup = minimal;
  dup.insert(1, R"("version":1,)");
  EXPECT_EQ(read_result<Credential>(dup).substr(0, 25), "duplicate field `version`");
}

TEST(CredstoreRecords, CredentialIdContent) {
  EXPECT_EQ(round_trip<CredentialId>(R"({"type":"uuid_v7","value":"01arz3ndektsv4rrffq69g5fav"})"),
            R"({"type":"uuid_v7","value":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})");
  EXPECT_EQ(read_result<CredentialId>(R"({"type":"uuid_v7","value":"01ARZ3NDEKTSV4RRFFQ69G5FA"})").substr(0, 14),
            "invalid length");
  EXPECT_EQ(read_result<CredentialId>(R"({"type":"uuid_v7","value":"01ARZ3NDEKTSV4RRFFQ69G5FAVV"})").substr(0, 14),
            "invalid length");
  EXPECT_EQ(read_result<CredentialId>(R"({"type":"uuid_v7","value":"01ARZ3NDEKTSV4RRFFQ69G5FAI"})").substr(0, 17),
            "invalid character");
  EXPECT_EQ(round_trip<CredentialId>(R"(["string","s"])"), R"({"type":"string","value":"s"})");
  EXPECT_TRUE(read_result<CredentialId>(R"({"type":"uuid","value":"x"})")
                  .starts_with("unknown variant `uuid`, expected `uuid_v7` or `string` at line 1 "));
}

TEST(CredstoreRecords, CredentialIdentityForms) {
  EXPECT_EQ(round_trip<CredentialIdentity>(
                R"({"value":{"kind":"user","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"},"type":"uuid"})"),
            R"({"type":"uuid","value":{"kind":"user","id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"}})");
  const char* tenant = R"({"type":"entity","value":{"tenant":"tid:acme"}})";
  EXPECT_EQ(round_trip<CredentialIdentity>(tenant), tenant);
  EXPECT_EQ(round_trip<CredentialIdentity>(R"({"type":"ulid","value":{"kind":"device","id":"01ARZ3NDEKTSV4RRFFQ69G5FAV"}})"),
            R"({"type":"ulid","value":{"kind":"device","id":"01ARZ3NDEKTSV4RRFFQ69G5FAV"}})");
  EXPECT_EQ(read_result<CredentialIdentity>(R"({"type":"uuid","value":{"kind":"user","id":"nope"}})").substr(0, 21),
            "UUID parsing failed: ");
  EXPECT_EQ(read_result<CredentialIdentity>(R"({"type":"uuid","type":"uuid"})").substr(0, 22),
            "duplicate field `type`");
  EXPECT_EQ(read_result<CredentialIdentity>(R"({"value":"x"})").substr(0, 20), "missing field `type`");
  EXPECT_EQ(read_result<CredentialIdentity>(R"({"type":"custom"})").substr(0, 21), "missing field `value`");
}

TEST(CredstoreRecords, ReaderNamesWhatItExpected) {
  EXPECT_EQ(read_result<CredentialIdentity>("1"),
            "invalid type: integer `1`, expected adjacently tagged enum CredentialIdentity at line 1 column 1");
  EXPECT_EQ(read_result<CredentialIdentity>(R"({"type":"uuid","value":"x"})"),
            R"(invalid type: string "x", expected struct UuidIdentity at line 1 column 26)");
  EXPECT_EQ(read_result<CredentialIdentity>(R"({"type":"ulid","value":7})"),
            "invalid type: integer `7`, expected struct UlidIdentity at line 1 column 24");
}

TEST(CredstoreRecords, KeyUsageAndReferences) {
  EXPECT_EQ(round_trip<KeyUsage>(R"({"type":"general","value":null})"), R"({"type":"general"})");
  EXPECT_EQ(round_trip<KeyUsage>(R"({"type":"custom","value":"tls"})"), R"({"type":"custom","value":"tls"})");
  EXPECT_EQ(read_result<KeyUsage>(R"({"type":"custom"})"), "missing field `value` at line 1 column 17");
  EXPECT_EQ(read_result<KeyUsage>(R"({"type":"general","value":"x"})"),
            R"(invalid type: string "x", expected unit variant KeyUsage::General at line 1 column 29)");
  EXPECT_EQ(read_result<KeyUsage>(R"(["general"])"),
            "invalid length 1, expected adjacently tagged enum KeyUsage at line 1 column 11");
  EXPECT_EQ(round_trip<KeyUsage>(R"(["general",null])"), R"({"type":"general"})");
  EXPECT_NE(read_result<KeyUsage>(R"({"type":"other"})"), "ok");
  EXPECT_EQ(debug_string(KeyUsage::unit(KeyUsage::AcmeAccount)), "AcmeAccount");
  EXPECT_EQ(debug_string(KeyUsage::custom("tls")), R"(Custom("tls"))");

  EXPECT_EQ(round_trip<KeyReference>(qnl_wire::to_json(sample_key())), qnl_wire::to_json(sample_key()));
  std::string lower = qnl_wire::to_json(sample_key());
  lower.replace(lower.find("Attested"), 8, "attested");
  EXPECT_NE(read_result<KeyReference>(lower), "ok");

  EXPECT_EQ(read_result<CertificateId>(R"({"type":"thumbprint","value":{"algorithm":"sha256"}})").substr(0, 22),
            "missing field `digest`");
  EXPECT_EQ(round_trip<CertificateId>(R"({"type":"thumbprint","value":{"digest":"ab","algorithm":"sha256"}})"),
            R"({"type":"thumbprint","value":{"algorithm":"sha256","digest":"ab"}})");

  EXPECT_EQ(round_trip<DigestData>(R"({"algorithm":"sha256","digest":[1,171,255]})"),
            R"({"algorithm":"sha256","digest":[1,171,255]})");
  EXPECT_EQ(round_trip<DigestData>(R"({"digest":[],"algorithm":{"md5":null}})"), R"({"algorithm":"md5","digest":[]})");
  EXPECT_NE(read_result<DigestData>(R"({"algorithm":"sha256","digest":"AQID"})"), "ok");
  EXPECT_NE(read_result<DigestData>(R"({"algorithm":"sha256","digest":[256]})"), "ok");
  EXPECT_NE(read_result<DigestData>(R"({"algorithm":"sha256"})"), "ok");

  const std::string cert =
      R"({"cert_id":{"type":"serial_number","value":"01"},"key_id":"k","digest":{"algorithm":"sha1","digest":[9]},)"
      R"("location":null,"issued_at":"2025-01-01T00:00:00Z","expires_at":"2026-01-01T00:00:00.000001Z",)"
      R"("revoked":false,"revoked_at":null})";
  EXPECT_EQ(round_trip<CertificateReference>(cert), cert);
  const std::string att =
      R"({"result_id":"r","digest":{"algorithm":"sha384","digest":[]},"location":"l",)"
      R"("evaluated_at":"2025-01-01T00:00:00Z","status":"indeterminate","expires_at":null})";
  EXPECT_EQ(round_trip<AttestationReference>(att), att);
  EXPECT_EQ(round_trip<EvidenceReference>(R"({"digest":{"algorithm":"sha256","digest":[1]},"created_at":"2025-01-01T00:00:00Z"})"),
            R"({"digest":{"algorithm":"sha256","digest":[1]},"location":null,"created_at":"2025-01-01T00:00:00Z",)"
            R"("format":null,"provider_id":null})");
}

TEST(CredstoreRecords, TombstoneCopiesTheCredential) {
  auto c = Credential::create(CredentialId{std::string("c1")}, CredentialIdentity{std::string("who")},
                              {sample_key(), sample_key()}, at(10));
  c.state = CredentialState::Revoked;
  c.generation = 2;
  c.correlation_id = "corr";
  c.evidence_ref = EvidenceReference{};
  c.metadata = {{"k", "v"}};
  auto t = CredentialTombstone::of(c, std::nullopt, DigestData{DigestAlgorithm::Sha256, {1, 2}}, at(20, 5000));
  auto bytes = to_json_bytes(t);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            R"({"credential_id":{"type":"string","value":"c1"},"identity":{"type":"custom","value":"who"},)"
            R"("final_state":"revoked","generation":2,"created_at":"1970-01-01T00:00:10Z",)"
            R"("deleted_at":"1970-01-01T00:00:20.000005Z","deletion_reason":null,"correlation_id":"corr",)"
            R"("credential_digest":{"algorithm":"sha256","digest":[1,2]},"key_count":2,"cert_count":0,)"
            R"("had_attestation":false,"had_evidence":true,"metadata":{"k":"v"}})");
  EXPECT_EQ(to_string(CredentialState::Suspended), "suspended");
}

}  // namespace
