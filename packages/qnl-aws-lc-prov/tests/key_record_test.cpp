#include <gtest/gtest.h>
#include <sys/stat.h>

#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/key_record.hpp"
#include "qnl_aws_lc_prov/rsa.hpp"

namespace {

using namespace qnl_aws_lc_prov;
using crypto_test::ScratchDir;
using foundation::Bytes;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr std::string_view kStored =
    R"({"version":1,"created_at":"2026-12-15T21:37:24.123Z","state":"active","key_type":"p256",)"
    R"("signing_algorithm":"ecdsa-sha256","key_usage_policy":"none","pub_spki_b64":"AQ","priv_b64":"Ag",)"
    R"("salt_b64":"Aw"})";

TEST(AwsKeyRecordJson, WritesFieldsInOrderWithoutAbsentMetadata) {
  auto r = parse_aws_key_record(bytes_of(kStored));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(aws_key_record_to_json(*r), kStored);
  r->metadata = qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"label", "build box"}});
  r->key_usage_policy = foundation::KeyUsagePolicy::with_pin(foundation::FactorSource::External);
  auto json = aws_key_record_to_json(*r);
  EXPECT_NE(json.find(R"("key_usage_policy":{"pin":{"pin":"External"}})"), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with(R"("salt_b64":"Aw","metadata":{"label":"build box"}})")) << json;
}

TEST(AwsKeyRecordJson, ReadsLeniently) {
  // Members in another order, an unknown member, metadata null, an offset time, a trailing newline.
  auto r = parse_aws_key_record(bytes_of(
      R"({"comment":1,"salt_b64":"Aw","priv_b64":"","pub_spki_b64":"AQ","key_usage_policy":{"none":null},)"
      R"("signing_algorithm":"rsa256","key_type":{"rsa2048":null},"state":{"deleted":null},)"
      R"("created_at":"2026-12-15T22:37:24+01:00","version":7,"metadata":null})"
      "\n"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->version, 7);
  EXPECT_EQ(r->state, KeyRecordState::Deleted);
  EXPECT_EQ(r->key_type, foundation::KeyType::Rsa2048);
  EXPECT_FALSE(r->metadata);
  auto json = aws_key_record_to_json(*r);
  EXPECT_NE(json.find(R"("created_at":"2026-12-15T21:37:24Z")"), std::string::npos) << json;
  EXPECT_EQ(json.find("comment"), std::string::npos);
  EXPECT_EQ(json.find("metadata"), std::string::npos);

  auto array = parse_aws_key_record(bytes_of(
      R"([1,"2026-12-15T21:37:24Z","active","p384","ecdsa-sha384","none","AQ","Ag","Aw",null])"));
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(array->key_type, foundation::KeyType::EccP384);
}

TEST(AwsKeyRecordJson, RefusesBadRecords) {
  struct Case {
    std::string text;
    std::string_view expect;
  } cases[] = {
      {R"([1,"2026-12-15T21:37:24Z","active","p384","ecdsa-sha384","none","AQ","Ag","Aw"])", "invalid length 9"},
      {std::string(kStored).replace(std::string(kStored).find("\"active\""), 8, "\"Active\""), "unknown variant `Active`"},
      {std::string(kStored).replace(std::string(kStored).find(":1,"), 3, ":256,"), "256"},
      {std::string(kStored) + "x", "trailing characters"},
      {R"({"version":1})", "missing field `created_at`"},
      {"\"text\"", "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = parse_aws_key_record(bytes_of(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.expect), std::string::npos) << r.error().message();
  }
}

TEST(AwsKeyRecordJson, Tombstone) {
  auto t = key_tombstone_to_vec(qnl_wire::UtcTimestamp{0, 0});
  EXPECT_EQ(std::string(t.begin(), t.end()), R"({"deleted_at":"1970-01-01T00:00:00Z"})");
}

TEST(KeyUri, BuildAndParse) {
  EXPECT_EQ(aws_lc_key_uri("ABCDEF")->text(), "aws-lc://key?v=1&id=ABCDEF");
  EXPECT_FALSE(aws_lc_key_uri(""));
  EXPECT_FALSE(aws_lc_key_uri("xyz"));
  EXPECT_EQ(aws_lc_v2_key_record_key("ab"), "kp.aws-lc.v2.keys.ab");
  EXPECT_EQ(aws_lc_certs_key("ab"), "kp.aws-lc.certs.ab");

  struct Case {
    std::string_view uri;
    std::optional<std::string_view> id;
  } cases[] = {
      {"aws-lc://key?v=1&id=ab", "ab"},
      {"aws-lc://key?id=ab&v=1", "ab"},
      {"aws-lc://key?v=+1&id=ab", "ab"},
      {"aws-lc://key?v=1&id=zz&id=AB", "AB"},
      {"aws-lc://key?v=2&id=ab", std::nullopt},
      {"aws-lc://key?id=ab", std::nullopt},
      {"aws-lc://key?v=1&id=", std::nullopt},
      {"aws-lc://other?v=1&id=ab", std::nullopt},
      {"tpm://key?v=1&id=ab", std::nullopt},
      {"aws-lc://key?v=1&v=3&id=ab", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_aws_lc_key_uri(c.uri);
    if (c.id) {
      ASSERT_TRUE(r) << c.uri;
      EXPECT_EQ(*r, *c.id);
    } else {
      ASSERT_FALSE(r) << c.uri;
      EXPECT_EQ(to_string(r.error()), "unsupported operation");
    }
  }
}

TEST(Sealing, OnlyTheSameMasterKeyOpens) {
  ScratchDir dir;
  auto pkcs8 = rsa_generate_key_pair(2048);
  ASSERT_TRUE(pkcs8);
  std::filesystem::path mine = dir / "me/keys/seal.key";
  auto sealed = seal_private_key(pkcs8->private_key_pkcs8.view(), mine);
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_EQ(std::string(sealed->begin(), sealed->begin() + 8), "QNLSEAL1");
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), pkcs8->private_key_pkcs8.view().begin() + 30,
                        pkcs8->private_key_pkcs8.view().begin() + 60),
            sealed->end());

  struct stat st {};
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(mine.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto opened = open_private_key(*sealed, mine);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == pkcs8->private_key_pkcs8);

  // Another user's master key.
  std::filesystem::path other = dir / "other/keys/seal.key";
  ASSERT_TRUE(seal_private_key(Bytes{1}, other));
  EXPECT_FALSE(open_private_key(*sealed, other));
  // A damaged seal.
  Bytes damaged = *sealed;
  damaged.back() ^= 1;
  EXPECT_FALSE(open_private_key(damaged, mine));

  // Records written without sealing hold bare PKCS#8, which opens as it is.
  auto bare = open_private_key(pkcs8->private_key_pkcs8.view(), mine);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(*bare == pkcs8->private_key_pkcs8);
  EXPECT_FALSE(open_private_key(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, mine));
}

TEST(Sealing, DamagedMasterKeyIsRefused) {
  ScratchDir dir;
  std::filesystem::path key = dir / "seal.key";
  crypto_test::write_file(key, Bytes(5, 1));
  auto r = seal_private_key(Bytes{1}, key);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().alternate().find("damaged"), std::string::npos);
}

TEST(AwsKeyRecordJson, FieldRows) {
  const auto read = [](std::string_view text) -> std::string {
    auto r = parse_aws_key_record(bytes_of(text));
    return r ? aws_key_record_to_json(*r) : "error: " + r.error().message();
  };
  const auto with = [](std::string_view from, std::string_view to) {
    std::string s(kStored);
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  std::string deleted = with(R"("state":"active")", R"("state":"deleted")");
  deleted.replace(deleted.find(R"("Ag")"), 4, R"("")");
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {read(with(R"("salt_b64":"Aw"})", R"("salt_b64":"Aw","metadata":null})")), std::string(kStored)},
      {read(with(R"({"version":1,)", R"({"record_version":4,"id_hex":"ab","version":1,)")), std::string(kStored)},
      {read(deleted), deleted},
      {read(R"([1,"2026-12-15T21:37:24.123Z","active","p256","ecdsa-sha256","none","AQ","Ag","Aw",null])"),
       std::string(kStored)},
      {read(R"([1,"2026-12-15T21:37:24.123Z","active","p256","ecdsa-sha256","none","AQ","Ag","Aw"])"),
       "error: invalid length 9, expected struct AwsKeyRecord with 10 elements"},
      {read(with(R"("key_type":"p256")", R"("key_type":"P256")")),
       "error: unknown variant `P256`, expected one of `rsa1024`, `rsa2048`, `rsa4096`, `p256`, `p384`"},
      {read(R"({"version":1,"state":"active"})"), "error: missing field `created_at`"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;

  for (const char* key : {"version", "created_at", "state", "key_type", "signing_algorithm", "key_usage_policy",
                          "pub_spki_b64", "priv_b64", "salt_b64"}) {
    std::string text(kStored);
    const auto at = text.find(std::string("\"") + key + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    auto end = text.find(",\"", at);
    if (end == std::string::npos) {
      const auto comma = text.rfind(',', at);
      text.erase(comma, text.size() - 1 - comma);
    } else {
      text.erase(at, end + 1 - at);
    }
    EXPECT_TRUE(read(text).starts_with(std::string("error: missing field `") + key + "`")) << key << ": " << read(text);
  }
}

}  // namespace
