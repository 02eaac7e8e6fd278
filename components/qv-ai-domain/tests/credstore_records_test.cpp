#include <gtest/gtest.h>

#include <type_traits>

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

// Each row: a JSON text read as one record and written back, or the start of the error.
TEST(CredstoreRecords, ReferenceAndIdentifierRows) {
  const auto as = []<class T>(std::type_identity<T>, std::string_view json) -> std::string {
    auto r = qnl_wire::from_json<T>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().text();
  };
  constexpr std::type_identity<AttestationReference> attestation;
  constexpr std::type_identity<DigestData> digest;
  constexpr std::type_identity<CertificateId> cert_id;
  constexpr std::type_identity<CertificateReference> cert;
  constexpr std::type_identity<KeyUsage> usage;
  constexpr std::type_identity<KeyReference> key;
  constexpr std::type_identity<CredentialId> id;
  constexpr std::type_identity<UuidIdentity> uuid_identity;
  constexpr std::type_identity<UlidIdentity> ulid_identity;
  const std::string att_tail = R"("evaluated_at":"2025-01-01T00:00:00Z","status":"allow"})";
  const std::string att = R"({"result_id":"r","digest":{"algorithm":"sha256","digest":[1]},)";
  const std::string cert_tail =
      R"("key_id":"k","digest":{"algorithm":"sha1","digest":[9]},"issued_at":"2025-01-01T00:00:00Z",)"
      R"("expires_at":"2026-01-01T00:00:00Z")";
  const std::string key_head =
      R"({"key_id":"k","state":"active","usage":{"type":"signing"},"key_type":"p256","key_location":"platform",)"
      R"("key_exportable":"exportable","attestation_capability":"Attested","created_at":"2025-01-01T02:00:00+02:00")";
  const std::string key_out =
      R"({"key_id":"k","state":"active","usage":{"type":"signing"},"key_type":"p256","key_location":"platform",)"
      R"("key_exportable":"exportable","attestation_capability":"Attested","created_at":"2025-01-01T00:00:00Z",)";
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {as(attestation, att + att_tail),
       att + R"("location":null,"evaluated_at":"2025-01-01T00:00:00Z","status":"allow","expires_at":null})"},
      {as(attestation, att + R"("location":null,)" + att_tail),
       att + R"("location":null,"evaluated_at":"2025-01-01T00:00:00Z","status":"allow","expires_at":null})"},
      {as(attestation, att + R"("evaluated_at":5,"status":"allow"})"),
       "error: invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {as(attestation, att + R"("evaluated_at":"2025-01-01T00:00:00Z","status":"permit"})"),
       "error: unknown variant `permit`, expected one of `allow`, `deny`, `indeterminate`"},
      {as(digest, R"({"algorithm":"sha256","digest":[0,255]})"), R"({"algorithm":"sha256","digest":[0,255]})"},
      {as(digest, R"({"algorithm":"sha256","digest":[256]})"), "error: invalid value: integer `256`, expected u8"},
      {as(digest, R"({"algorithm":"sha256","digest":"AQID"})"),
       R"(error: invalid type: string "AQID", expected a sequence)"},
      {as(digest, R"(["sha256"])"), "error: invalid length 1, expected struct DigestData with 2 elements"},
      {as(cert_id, R"({"type":"opaque","value":"x"})"), R"({"type":"opaque","value":"x"})"},
      {as(cert_id, R"({"value":"x","type":"opaque"})"), R"({"type":"opaque","value":"x"})"},
      {as(cert_id, R"({"value":"01","type":"serial_number"})"), R"({"type":"serial_number","value":"01"})"},
      {as(cert_id, R"(["serial_number","01"])"), R"({"type":"serial_number","value":"01"})"},
      {as(cert_id, R"({"type":"thumbprint","value":["sha256","ab"]})"),
       "error: invalid type: sequence, expected struct variant CertificateId::Thumbprint"},
      {as(cert_id, R"({"type":"thumbprint","value":{"algorithm":"a","algorithm":"a","digest":"d"}})"),
       "error: duplicate field `algorithm`"},
      {as(cert_id, R"({"type":"thumbprint","value":{}})"), "error: missing field `algorithm`"},
      {as(cert_id, R"({"type":"serial_number"})"), "error: missing field `value`"},
      {as(cert_id, R"({"type":"thumbprint"})"), "error: missing field `value`"},
      {as(cert_id, R"({"value":"x"})"), "error: missing field `type`"},
      {as(cert_id, R"({"type":"sha","value":"x"})"),
       "error: unknown variant `sha`, expected one of `thumbprint`, `serial_number`, `opaque`"},
      {as(cert, R"({"cert_id":{"type":"opaque","value":"o"},)" + cert_tail + R"(,"revoked":true})"),
       R"({"cert_id":{"type":"opaque","value":"o"},)" + cert_tail.substr(0, cert_tail.find(R"("issued_at")")) +
           R"("location":null,"issued_at":"2025-01-01T00:00:00Z","expires_at":"2026-01-01T00:00:00Z","revoked":true,"revoked_at":null})"},
      {as(cert, R"({"cert_id":{"type":"opaque","value":"o"},)" + cert_tail + "}"), "error: missing field `revoked`"},
      {as(cert, R"({"cert_id":{"type":"opaque","value":"o"},)" + cert_tail + R"(,"revoked":null})"),
       "error: invalid type: null, expected a boolean"},
      {as(cert, R"({"digest":{"algorithm":"sha1","digest":[9]},"revoked":false})"), "error: missing field `cert_id`"},
      {as(usage, R"({"type":"signing"})"), R"({"type":"signing"})"},
      {as(usage, R"({"type":"signing","value":null})"), R"({"type":"signing"})"},
      {as(usage, R"(["signing"])"), "error: invalid length 1, expected adjacently tagged enum KeyUsage"},
      {as(usage, R"(["signing",null])"), R"({"type":"signing"})"},
      {as(usage, R"({"type":"custom","value":"backup"})"), R"({"type":"custom","value":"backup"})"},
      {as(usage, R"("signing")"), R"(error: invalid type: string "signing", expected adjacently tagged enum KeyUsage)"},
      {as(key, key_head + "}"), key_out + R"("rotated_at":null})"},
      {as(key, key_head + R"(,"rotated_at":null})"), key_out + R"("rotated_at":null})"},
      {as(key, key_head + R"(,"rotated_at":null,"rotated_at":"2025-01-01T00:00:00Z"})"),
       "error: duplicate field `rotated_at`"},
      {as(key, R"({"key_id":"k","usage":{"type":"signing"},"key_type":{"p384":null},"key_location":"software",)"
               R"("key_exportable":"exportable","attestation_capability":"Unattested"})"),
       "error: missing field `state`"},
      {as(key, R"({"key_id":null})"), "error: invalid type: null, expected a string"},
      {as(key, R"({"attestation_capability":"attested"})"),
       "error: unknown variant `attested`, expected `Attested` or `Unattested`"},
      {as(key, R"(["k","active",{"type":"signing"},"p256","platform","exportable","Attested","2025-01-01T00:00:00Z"])"),
       "error: invalid length 8, expected struct KeyReference with 9 elements"},
      {as(key, R"(["k","active",{"type":"signing"},"p256","platform","exportable","Attested","2025-01-01T00:00:00Z",null,1])"),
       "error: trailing characters"},
      {as(key, R"("k")"), R"(error: invalid type: string "k", expected struct KeyReference)"},
      {as(id, R"("01ARZ3NDEKTSV4RRFFQ69G5FAV")"),
       R"(error: invalid type: string "01ARZ3NDEKTSV4RRFFQ69G5FAV", expected adjacently tagged enum CredentialId)"},
      {as(id, R"({"type":"uuid_v7","value":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})"), "error: invalid length"},
      {as(id, R"({"type":"uuid_v7","value":"01ARZ3NDEKTSV4RRFFQ69G5FAU"})"), "error: invalid character"},
      {as(id, R"({"type":"string","value":""})"), R"({"type":"string","value":""})"},
      {as(uuid_identity, R"({"kind":"user","id":"0189c6a2-7f3e-7a10-8000-00000000abcd"})"),
       R"({"kind":"user","id":"0189c6a2-7f3e-7a10-8000-00000000abcd"})"},
      {as(uuid_identity, R"(["device","0189C6A27F3E7A10800000000000ABCD"])"),
       R"({"kind":"device","id":"0189c6a2-7f3e-7a10-8000-00000000abcd"})"},
      {as(uuid_identity, R"({"kind":"device","id":"{0189C6A2-7F3E-7A10-8000-00000000ABCD}"})"),
       R"({"kind":"device","id":"0189c6a2-7f3e-7a10-8000-00000000abcd"})"},
      {as(uuid_identity, R"({"kind":"device","id":"urn:uuid:0189c6a2-7f3e-7a10-8000-00000000abcd"})"),
       R"({"kind":"device","id":"0189c6a2-7f3e-7a10-8000-00000000abcd"})"},
      {as(uuid_identity, R"({"id":"0189c6a2-7f3e-7a10-8000-00000000abcd"})"), "error: missing field `kind`"},
      {as(uuid_identity, R"({"kind":"device","id":5})"),
       "error: invalid type: integer `5`, expected a formatted UUID string"},
      {as(uuid_identity, R"({"kind":"device","id":"0189c6a2-7f3e-7a10-8000-00000000abc"})"),
       "error: UUID parsing failed: "},
      {as(uuid_identity, R"({"kind":"tenant","id":"0189c6a2-7f3e-7a10-8000-00000000abcd"})"),
       "error: unknown variant `tenant`, expected `device` or `user`"},
      {as(uuid_identity, R"({"kind":"Device","id":"0189c6a2-7f3e-7a10-8000-00000000abcd"})"),
       "error: unknown variant `Device`, expected `device` or `user`"},
      {as(uuid_identity, R"(["user"])"), "error: invalid length 1, expected struct UuidIdentity with 2 elements"},
      {as(uuid_identity, R"({"kind":"user"})"), "error: missing field `id`"},
      {as(uuid_identity, "{}"), "error: missing field `kind`"},
      {as(ulid_identity, R"({"kind":"user","id":"01arz3ndektsv4rrffq69g5fav"})"),
       R"({"kind":"user","id":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})"},
      {as(ulid_identity, R"({"kind":"tenant","id":"01arz3ndektsv4rrffq69g5fav"})"),
       "error: unknown variant `tenant`, expected `device` or `user`"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;

  // Buffered: a sequence longer than the record names the element count; a variant index.
  using qnl_wire::Content;
  const auto buffered_identity = [](Content c) {
    auto r = qnl_wire::from_content<UuidIdentity>(std::move(c));
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().text();
  };
  const Content uuid_text(std::string("0189c6a2-7f3e-7a10-8000-00000000abcd"));
  EXPECT_EQ(buffered_identity(Content(Content::Seq{Content(std::string("user")), uuid_text, uuid_text})),
            "error: invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(buffered_identity(Content(Content::Seq{Content(std::string("user")), Content::bytes(std::vector<std::uint8_t>(16, 0xab))})),
            R"({"kind":"user","id":"abababab-abab-abab-abab-abababababab"})");
}

// The stored credential: every member in any order, the array form, and the rows that must fail.
TEST(CredstoreRecords, CredentialRows) {
  const std::string members[] = {
      R"("id":{"type":"string","value":"c1"})",
      R"("identity":{"value":"x","type":"custom"})",
      R"("generation":3)",
      R"("key_refs":[])",
      R"("cert_refs":[])",
      R"("evidence_ref":null)",
      R"("attestation_ref":null)",
      R"("enrollment_protocol":null)",
      R"("enrollment_metadata":{})",
      R"("state":"active")",
      R"("created_at":"2025-01-02T04:04:05+01:00")",
      R"("activated_at":null)",
      R"("suspended_at":null)",
      R"("revoked_at":null)",
      R"("revocation_reason":null)",
      R"("expires_at":null)",
      R"("correlation_id":null)",
      R"("metadata":{"k":"1","k":"2"})",
      R"("version":18446744073709551615)",
  };
  const auto object = [&](std::initializer_list<int> order, std::string extra = "") {
    std::string out = "{";
    for (int i : order) out += members[i] + ",";
    out += extra;
    if (out.back() == ',') out.pop_back();
    return out + "}";
  };
  const auto read = [](const std::string& json) {
    auto r = qnl_wire::from_json<Credential>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().text();
  };
  const std::string written =
      R"({"id":{"type":"string","value":"c1"},"identity":{"type":"custom","value":"x"},"generation":3,"key_refs":[],)"
      R"("cert_refs":[],"evidence_ref":null,"attestation_ref":null,"enrollment_protocol":null,"enrollment_metadata":{},)"
      R"("state":"active","created_at":"2025-01-02T03:04:05Z","activated_at":null,"suspended_at":null,)"
      R"("revoked_at":null,"revocation_reason":null,"expires_at":null,"correlation_id":null,"metadata":{"k":"2"},)"
      R"("version":18446744073709551615})";
  const std::string array =
      R"([{"type":"string","value":"c1"},{"type":"custom","value":"x"},3,[],[],null,null,null,{},"active",)"
      R"("2025-01-02T03:04:05Z",null,null,null,null,null,null,{"k":"2"},18446744073709551615])";
  const auto without_last = [](std::string a) {
    a.erase(a.rfind(','));
    return a + "]";
  };
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {read(object({18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0})), written},
      {read(array), written},
      {read(object({0, 1, 2, 3, 4, 8, 9, 10, 17, 18})), written},
      {read("{}"), "error: missing field `id`"},
      {read(object({0, 1, 2, 3, 4, 8, 9, 10, 17})), "error: missing field `version`"},
      {read(object({0, 1, 2, 3, 4, 10, 17, 18})), "error: missing field `enrollment_metadata`"},
      {read(object({0, 1, 3, 4, 8, 9, 10, 17, 18}, R"("generation":4294967296)")),
       "error: invalid value: integer `4294967296`, expected u32"},
      {read(object({0, 1, 2, 3, 4, 8, 9, 10, 17}, R"("version":-1)")),
       "error: invalid value: integer `-1`, expected u64"},
      {read(object({0, 1, 2, 3, 4, 8, 9, 10, 18}, R"("metadata":null)")), "error: invalid type: null, expected a map"},
      {read(object({0, 1, 2, 3, 4, 8, 9, 10, 18}, R"("metadata":{"k":1})")),
       "error: invalid type: integer `1`, expected a string"},
      {read(object({0, 1, 2, 3, 4, 8, 10, 17, 18}, R"("state":{"revoked":null})")),
       written.substr(0, written.find(R"("state")")) + R"("state":"revoked")" +
           written.substr(written.find(R"(,"created_at")"))},
      {read(object({0, 1, 2, 3, 4, 8, 10, 17, 18}, R"("state":"Active")")),
       "error: unknown variant `Active`, expected one of `pending`, `active`, `suspended`, `revoked`, `expired`"},
      {read(without_last(array)), "error: invalid length 18, expected struct Credential with 19 elements"},
      {read(object({1, 2, 3, 4, 8, 9, 10, 17, 18}, R"("id":"c1")")),
       R"(error: invalid type: string "c1", expected adjacently tagged enum CredentialId)"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;
}

}  // namespace
