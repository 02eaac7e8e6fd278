// The TPM key record: its exact JSON form, what the reader accepts and refuses, the builder,
// soft deletion and the store keys.

#include <gtest/gtest.h>

#include "foundation/crypto_vocabulary.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "support.hpp"

namespace {

using namespace qnl_tpm_prov;
using foundation::FactorSource;
using foundation::KeyType;
using foundation::KeyUsagePolicy;
using foundation::SigningAlgorithm;

constexpr std::string_view kRequiredOnly =
    R"({"version":1,"record_version":4,"created_at":"2025-01-31T09:30:12Z","state":"active","key_type":"p256",)"
    R"("signing_algorithm":"ecdsa-sha256","key_usage_policy":"none","id_hex":"ab01","out_priv_b64":"AAEC",)"
    R"("out_pub_b64":"AwQF"})";

TEST(TpmKeyRecord, RequiredMembersOnlyReadBackAndWriteTheSameText) {
  auto r = parse_tpm_key_record(kRequiredOnly);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->persistent_handle);
  EXPECT_FALSE(r->metadata);
  EXPECT_FALSE(r->root_priv_b64);
  EXPECT_EQ(tpm_key_record_to_json(*r), kRequiredOnly);
}

TEST(TpmKeyRecord, EveryMemberIsWrittenInItsOrder) {
  TpmKeyRecord r;
  r.version = 7;
  r.created_at = qnl_wire::UtcTimestamp{1738315812, 500'000'000};
  r.state = TpmKeyState::Deleted;
  r.key_type = KeyType::Rsa4096;
  r.signing_algorithm = SigningAlgorithm::RsaWithSha512;
  r.key_usage_policy = KeyUsagePolicy::with_pin(FactorSource::External);
  r.id_hex = "ff";
  r.persistent_handle = "srk";
  r.attestation_data_b64 = "YQ";
  r.attestation_parsed = qnl_wire::JsonValue(true);
  r.metadata = qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"label", "a"}});
  r.sealed_aes_pub_b64 = "Yg";
  r.sealed_aes_priv_b64 = "Yw";
  r.root_pub_b64 = "ZA";
  r.root_priv_b64 = "ZQ";
  EXPECT_EQ(tpm_key_record_to_json(r),
            R"({"version":7,"record_version":4,"created_at":"2025-01-31T09:30:12.500Z","state":"deleted",)"
            R"("key_type":"rsa4096","signing_algorithm":"rsa512","key_usage_policy":{"pin":{"pin":"External"}},)"
            R"("id_hex":"ff","out_priv_b64":"","out_pub_b64":"","persistent_handle":"srk",)"
            R"("attestation_data_b64":"YQ","attestation_parsed":true,"metadata":{"label":"a"},)"
            R"("sealed_aes_pub_b64":"Yg","sealed_aes_priv_b64":"Yw","root_pub_b64":"ZA","root_priv_b64":"ZQ"})");
}

TEST(TpmKeyRecord, TimestampsCarryAFractionOnlyWhenNeeded) {
  struct Case {
    std::uint32_t nanos;
    std::string_view text;
  };
  for (auto c : {Case{0, "2025-01-31T09:30:12Z"}, Case{500'000'000, "2025-01-31T09:30:12.500Z"},
                 Case{1'000, "2025-01-31T09:30:12.000001Z"}, Case{123'456'789, "2025-01-31T09:30:12.123456789Z"}}) {
    auto r = *parse_tpm_key_record(kRequiredOnly);
    r.created_at.nanos = c.nanos;
    const std::string json = tpm_key_record_to_json(r);
    EXPECT_NE(json.find(std::string("\"created_at\":\"") + std::string(c.text) + "\""), std::string::npos) << json;
    EXPECT_EQ(parse_tpm_key_record(json)->created_at, r.created_at);
    EXPECT_EQ(tpm_key_tombstone_json(r.created_at), "{\"deleted_at\":\"" + std::string(c.text) + "\"}");
  }
}

TEST(TpmKeyRecord, ReaderRulesAndRefusals) {
  auto with = [](std::string_view from, std::string_view to) {
    std::string s(kRequiredOnly);
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // Accepted forms.
  auto reordered = parse_tpm_key_record(
      R"({"out_pub_b64":"AwQF","label":"x","extra":{"a":[1]},"version":1,"record_version":4,"state":{"deleted":null},)"
      R"("created_at":"2025-01-31T09:30:12Z","key_type":"p384","signing_algorithm":"ecdsa-sha384",)"
      R"("key_usage_policy":{"pin_bio":{"pin":"External","bio":"Internal"}},"id_hex":"ab","out_priv_b64":"",)"
      R"("metadata":null,"persistent_handle":null})");
  ASSERT_TRUE(reordered) << reordered.error().message();
  EXPECT_EQ(reordered->state, TpmKeyState::Deleted);
  EXPECT_FALSE(reordered->metadata);
  EXPECT_FALSE(reordered->persistent_handle);
  EXPECT_EQ(tpm_key_record_to_json(*reordered).find("label"), std::string::npos);  // unknown members are not written back

  struct Refused {
    std::string text;
    std::string expected;  // a part of the reader's message
  };
  const std::vector<Refused> refused{
      {with(R"("state":"active",)", ""), "missing field `state`"},
      {with(R"("version":1,)", ""), "missing field `version`"},
      {with(R"("record_version":4,)", ""), "missing field `record_version`"},
      {with(R"("created_at":"2025-01-31T09:30:12Z",)", ""), "missing field `created_at`"},
      {with(R"("version":1,)", R"("version":1,"version":1,)"), "duplicate field `version`"},
      {with(R"("state":"active")", R"("state":"gone")"), "unknown variant `gone`, expected `active` or `deleted`"},
      {with(R"("key_type":"p256")", R"("key_type":"P256")"), "unknown variant `P256`"},
      {with(R"("signing_algorithm":"ecdsa-sha256")", R"("signing_algorithm":"ES256")"), "unknown variant `ES256`"},
      {std::string("\"text\""), "invalid type: string \"text\", expected struct TpmKeyRecord"},
  };
  for (const auto& c : refused) {
    auto r = parse_tpm_key_record(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.expected), std::string::npos) << r.error().message();
  }
}

TEST(TpmKeyRecord, BuilderDefaultsAndTheFirstMissingField) {
  const auto before = qnl_wire::utc_now();
  auto r = TpmKeyRecordBuilder()
               .key_type(KeyType::EccP256)
               .signing_algorithm(SigningAlgorithm::EcdsaWithSha256)
               .key_usage_policy(KeyUsagePolicy::none())
               .id_hex("ab")
               .out_priv_b64("AA")
               .out_pub_b64("AQ")
               .build();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, 1);
  EXPECT_EQ(r->record_version, 4);
  EXPECT_EQ(r->state, TpmKeyState::Active);
  EXPECT_GE(r->created_at, before);
  EXPECT_FALSE(r->persistent_handle || r->attestation_data_b64 || r->attestation_parsed || r->metadata ||
               r->sealed_aes_pub_b64 || r->sealed_aes_priv_b64 || r->root_pub_b64 || r->root_priv_b64);

  auto missing = TpmKeyRecordBuilder().key_type(KeyType::EccP256).key_usage_policy(KeyUsagePolicy::none()).build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(to_string(missing.error()), "`signing_algorithm` must be initialized");
  EXPECT_EQ(to_string(TpmKeyRecordBuilder().build().error()), "`key_type` must be initialized");
}

TEST(TpmKeyRecord, SoftDeletion) {
  auto r = *parse_tpm_key_record(kRequiredOnly);
  r.attestation_data_b64 = "YQ";
  r.metadata = qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"label", "a"}});
  r.root_pub_b64 = "ZA";
  mark_deleted(r);
  EXPECT_EQ(r.state, TpmKeyState::Deleted);
  EXPECT_EQ(r.version, 2);
  EXPECT_FALSE(r.attestation_data_b64);
  EXPECT_EQ(r.out_pub_b64, "AwQF");
  EXPECT_TRUE(r.metadata && r.root_pub_b64);
  EXPECT_NE(tpm_key_record_to_json(r).find(R"("out_priv_b64":"",)"), std::string::npos);
  mark_deleted(r);  // already deleted: nothing changes
  EXPECT_EQ(r.version, 2);

  auto top = *parse_tpm_key_record(kRequiredOnly);
  top.version = 255;
  mark_deleted(top);
  EXPECT_EQ(top.version, 255);
}

TEST(TpmKeyRecord, StoreKeysAndByteMembers) {
  EXPECT_EQ(tpm_key_record_key("abc"), "kp.tpm.keys.abc");
  EXPECT_EQ(tpm_key_tombstone_key("abc"), "kp.tpm.tomb.abc");
  EXPECT_EQ(tpm_key_certs_key("abc"), "kp.tpm.certs.abc");
  EXPECT_EQ(tpm_prov_test::hex(decode_record_b64("AAEC")->view()), "000102");
  EXPECT_FALSE(decode_record_b64("AAE="));  // padding is refused
  EXPECT_FALSE(decode_record_b64("AA+/"));  // the standard alphabet too
  // SHA-256 of "abc" split over the three parts.
  using tpm_prov_test::bytes_of;
  EXPECT_EQ(*tpm_key_id(bytes_of("a"), bytes_of("b"), bytes_of("c")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TpmKeyRecord, WriteGoesUnderTheRecordKey) {
  tpm_prov_test::StoreFile f;
  auto r = *parse_tpm_key_record(kRequiredOnly);
  ASSERT_TRUE(tpm_prov_test::await(write_tpm_key_record(*f.store, "ab01", r)));
  auto stored = tpm_prov_test::await(f.store->get_string("kp.tpm.keys.ab01"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, kRequiredOnly);
}

// Rows of the stored record: what reads (written back), or the start of the reader's message.
TEST(TpmKeyRecord, FieldRows) {
  const auto read = [](std::string_view text) -> std::string {
    auto r = parse_tpm_key_record(text);
    return r ? tpm_key_record_to_json(*r) : "error: " + r.error().message();
  };
  const auto with = [](std::string_view from, std::string_view to) {
    std::string s(kRequiredOnly);
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const std::string policy = R"("key_usage_policy":"none")";
  const std::string all_nulls =
      with(R"("out_pub_b64":"AwQF"})",
           R"("out_pub_b64":"AwQF","persistent_handle":null,"attestation_data_b64":null,"attestation_parsed":null,)"
           R"("metadata":null,"sealed_aes_pub_b64":null,"sealed_aes_priv_b64":null,"root_pub_b64":null,)"
           R"("root_priv_b64":null})");
  const std::string array17 =
      R"([1,4,"2025-01-31T09:30:12Z","active","p256","ecdsa-sha256","none","ab01","AAEC","AwQF",)"
      R"(null,null,null,null,null,null,null)";
  const std::string algorithms =
      "`rsa256`, `rsa224`, `rsa384`, `rsa512`, `rsa-pss-sha224`, `rsa-pss-sha256`, `rsa-pss-sha384`, "
      "`rsa-pss-sha512`, `ecdsa-sha256`, `ecdsa-sha384`, `ecdsa-sha512`, `ecdaa-sha256`, `ecdaa-sha384`, "
      "`ecdaa-sha512`, `sm2-sm3`, `hmac-sha1`, `hmac-sha256`, `hmac-sha384`, `hmac-sha512`, `ml-dsa-44`, "
      "`ml-dsa-65`, `ml-dsa-87`";
  std::string deleted = with(R"("state":"active")", R"("state":"deleted")");
  deleted.replace(deleted.find("AAEC"), 4, "");
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {read(all_nulls), std::string(kRequiredOnly)},
      {read(array17 + ",null]"), std::string(kRequiredOnly)},
      {read(array17 + "]"), "error: invalid length 17, expected struct TpmKeyRecord with 18 elements"},
      {read(with(R"("version":1,"record_version":4)", R"("version":255,"record_version":65535)")),
       with(R"("version":1,"record_version":4)", R"("version":255,"record_version":65535)")},
      {read(with(R"("version":1,)", R"("version":256,)")), "error: invalid value: integer `256`, expected u8"},
      {read(with(R"("version":1,)", R"("version":-1,)")), "error: invalid value: integer `-1`, expected u8"},
      {read(with(R"("version":1,)", R"("version":1.0,)")), "error: invalid type: floating point `1.0`, expected u8"},
      {read(with(R"("record_version":4,)", R"("record_version":65536,)")),
       "error: invalid value: integer `65536`, expected u16"},
      {read(with(R"("state":"active")", R"("state":"Active")")),
       "error: unknown variant `Active`, expected `active` or `deleted`"},
      {read(with(R"("signing_algorithm":"ecdsa-sha256")", R"("signing_algorithm":"rsa-pss-sha1")")),
       "error: unknown variant `rsa-pss-sha1`, expected one of " + algorithms},
      {read(with(policy, R"("key_usage_policy":{"none":null})")), std::string(kRequiredOnly)},
      {read(with(policy, R"("key_usage_policy":{"pin":["Internal"]})")),
       with(policy, R"("key_usage_policy":{"pin":{"pin":"Internal"}})")},
      {read(with(policy, R"("key_usage_policy":{"pin":{"x":1,"pin":"Internal"}})")),
       with(policy, R"("key_usage_policy":{"pin":{"pin":"Internal"}})")},
      {read(with(policy, R"("key_usage_policy":{"pin":{}})")), "error: missing field `pin`"},
      {read(with(policy, R"("key_usage_policy":{"pin_bio":{"bio":"External"}})")), "error: missing field `pin`"},
      {read(with(policy, R"("key_usage_policy":{"bio":{"bio":"External","bio":"External"}})")),
       "error: duplicate field `bio`"},
      {read(with(policy, R"("key_usage_policy":{"pin":{"pin":"internal"}})")),
       "error: unknown variant `internal`, expected `Internal` or `External`"},
      {read(with(policy, R"("key_usage_policy":"pin")")),
       "error: invalid type: unit variant, expected struct variant"},
      {read(with(policy, R"("key_usage_policy":{"pin_bio":["Internal"]})")),
       "error: invalid length 1, expected struct variant KeyUsagePolicy::PinBio with 2 elements"},
      {read(with(policy, R"("key_usage_policy":{"bio":[]})")),
       "error: invalid length 0, expected struct variant KeyUsagePolicy::Bio with 1 element"},
      {read(with(policy, R"("key_usage_policy":{"pin":"Internal"})")),
       "error: invalid type: string \"Internal\", expected struct variant KeyUsagePolicy::Pin"},
      {read(with(R"("out_pub_b64":"AwQF"})", R"("out_pub_b64":"AwQF","metadata":[1,"a"]})")),
       with(R"("out_pub_b64":"AwQF"})", R"("out_pub_b64":"AwQF","metadata":[1,"a"]})")},
      {read(with(R"("out_pub_b64":"AwQF"})", R"("out_pub_b64":"AwQF","metadata":5})")),
       with(R"("out_pub_b64":"AwQF"})", R"("out_pub_b64":"AwQF","metadata":5})")},
      {read(deleted), deleted},
      {read(std::string(kRequiredOnly) + " {}"), "error: trailing characters"},
      {read("null"), "error: invalid type: null, expected struct TpmKeyRecord"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;

  // Every required key, taken out on its own, is named.
  for (const char* key : {"version", "record_version", "created_at", "state", "key_type", "signing_algorithm",
                          "key_usage_policy", "id_hex", "out_priv_b64", "out_pub_b64"}) {
    std::string text(kRequiredOnly);
    const auto at = text.find(std::string("\"") + key + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    auto end = text.find(",\"", at);
    if (end == std::string::npos) {
      text.erase(text.rfind(',', at), text.size() - 1 - text.rfind(',', at));
    } else {
      text.erase(at, end + 1 - at);
    }
    EXPECT_TRUE(read(text).starts_with(std::string("error: missing field `") + key + "`")) << read(text);
  }
}

}  // namespace
