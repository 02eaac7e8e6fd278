#include <gtest/gtest.h>

#include <type_traits>

#include "qnl_wire/cbor.hpp"
#include "qv_ai_domain/entity_id.hpp"

using namespace qv_ai_domain;

namespace {

template <class T>
std::string read_error(std::string_view json) {
  auto r = qnl_wire::from_json<T>(json);
  return r ? std::string("ok") : r.error().text();
}

TEST(IdComponent, EscapingRoundTripsAndDecodesOnlyUpperCaseSequences) {
  EXPECT_EQ(escape_id_component("a:b,c"), "a%3Ab%2Cc");
  EXPECT_EQ(unescape_id_component("a%3Ab%2Cc"), "a:b,c");
  EXPECT_EQ(unescape_id_component("a%3ab%2c"), "a%3ab%2c");
  EXPECT_EQ(escape_id_component("100%"), "100%");
  // A value holding the escape text itself is written unchanged and reads back decoded.
  EXPECT_EQ(format_id_component(IdComponentKind::User, "x%3Ay"), "uid:x%3Ay");
  EXPECT_EQ(parse_prefixed_component(IdComponentKind::User, "uid:x%3Ay").value(), "x:y");
}

TEST(IdComponent, ParserMessages) {
  struct Case {
    IdComponentKind kind;
    const char* text;
    const char* result;  // value, or "!" + error
  } cases[] = {
      {IdComponentKind::Tenant, "tid:acme", "acme"},
      {IdComponentKind::Tenant, "tid:", ""},
      {IdComponentKind::Tenant, "tid", "!missing ':' in prefix"},
      {IdComponentKind::Tenant, "tidacme", "!missing ':' in prefix"},
      {IdComponentKind::Tenant, "tid:a:b", "!missing ':' in prefix"},
      {IdComponentKind::Tenant, "ti:acme", "!Unexpected prefix length (expected 3), got 'ti'"},
      {IdComponentKind::Tenant, ":acme", "!Unexpected prefix length (expected 3), got ''"},
      {IdComponentKind::Tenant, "TID:acme", "!unexpected prefix. expected 'tid'"},
      {IdComponentKind::Tenant, "uid:acme", "!unexpected prefix. expected 'tid'"},
      {IdComponentKind::Device, "did:a%2Cb", "a,b"},
  };
  for (const auto& c : cases) {
    auto r = parse_prefixed_component(c.kind, c.text);
    EXPECT_EQ(r ? *r : "!" + r.error(), c.result) << c.text;
  }
}

TEST(EntityId, TextAndJsonForms) {
  UserId user{"acme", "main", "alice:admin"};
  EXPECT_EQ(to_string(user), "tid:acme,rid:main,uid:alice%3Aadmin");
  EXPECT_EQ(qnl_wire::to_json(user), R"(["tid:acme","rid:main","uid:alice%3Aadmin"])");
  EXPECT_EQ(qnl_wire::to_json(TenantId{"a,b"}), R"("tid:a%2Cb")");
  EXPECT_EQ(to_string(RealmId{"t", "r"}), "tid:t,rid:r");
  EXPECT_EQ(to_string(DeviceId{"t", "r", "d"}), "tid:t,rid:r,did:d");

  EntityId realm{RealmId{"t", "r"}};
  EXPECT_EQ(qnl_wire::to_json(realm), R"({"realm":["tid:t","rid:r"]})");
  EXPECT_EQ(to_string(realm), "tid:t,rid:r");
  EXPECT_EQ(qnl_wire::to_json(realm, qnl_wire::JsonWriter::Style::Pretty),
            "{\n  \"realm\": [\n    \"tid:t\",\n    \"rid:r\"\n  ]\n}");

  for (const EntityId& id : {EntityId{TenantId{"x:y"}}, EntityId{RealmId{"t", "r"}}, EntityId{UserId{"t", "r", "u,v"}},
                             EntityId{DeviceId{"", "r", "d"}}}) {
    auto back = qnl_wire::from_json<EntityId>(qnl_wire::to_json(id));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(*back == id) << qnl_wire::to_json(id);
  }
}

TEST(EntityId, ReadingRefusesBadInput) {
  EXPECT_EQ(read_error<TenantId>(R"("tid")"), "failed to parse entity id: missing ':' in prefix at line 1 column 5");
  EXPECT_EQ(read_error<UserId>(R"(["tid:a","rid:b"])"),
            "invalid length 2, expected tuple struct UserId with 3 elements at line 1 column 17");
  EXPECT_EQ(read_error<UserId>(R"(["tid:a","rid:b","uid:c","uid:d"])"), "trailing characters at line 1 column 26");
  EXPECT_EQ(read_error<RealmId>(R"(["tid:a"])"),
            "invalid length 1, expected tuple struct RealmId with 2 elements at line 1 column 9");
  EXPECT_EQ(read_error<UserId>(R"(["tid:a","uid:b","uid:c"])"),
            "failed to parse entity id: unexpected prefix. expected 'rid' at line 1 column 16");
  EXPECT_NE(read_error<UserId>(R"({"tenant":"tid:a"})"), "ok");
  EXPECT_NE(read_error<EntityId>(R"({"tenant":"tid:a","realm":["tid:a","rid:b"]})"), "ok");
  EXPECT_NE(read_error<EntityId>(R"({"user":null})"), "ok");
  EXPECT_NE(read_error<EntityId>(R"("tenant")"), "ok");
  EXPECT_EQ(read_error<EntityId>(R"({"group":"tid:a"})"),
            "unknown variant `group`, expected one of `tenant`, `realm`, `user`, `device` at line 1 column 8");
}

TEST(CredentialId, TextFormIsLowerCaseHyphenated) {
  auto id = CredentialId::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  ASSERT_TRUE(id);
  EXPECT_EQ(to_string(*id), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(qnl_wire::to_json(*id), R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")");
  EXPECT_FALSE(CredentialId::parse("not-a-uuid"));
}

// The identifiers as read from JSON text, and as written compact and in CBOR.
TEST(EntityId, HandleRows) {
  struct Row {
    std::string got;
    std::string want;  // the value written back, or the error's start
  };
  const auto as = []<class T>(std::type_identity<T>, std::string_view json) -> std::string {
    auto r = qnl_wire::from_json<T>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().text();
  };
  constexpr std::type_identity<RealmId> realm;
  constexpr std::type_identity<UserId> user;
  constexpr std::type_identity<DeviceId> device;
  constexpr std::type_identity<TenantId> tenant;
  const Row rows[] = {
      {as(realm, R"(["tid:a","rid:b"])"), R"(["tid:a","rid:b"])"},
      {as(realm, R"({"tenant":"tid:a","realm":"rid:b"})"), "error: invalid type: map, expected tuple struct RealmId"},
      {as(realm, R"(["tid:a","rid:b","rid:c"])"), "error: trailing characters"},
      {as(realm, R"(["rid:a","rid:b"])"), "error: failed to parse entity id: unexpected prefix. expected 'tid'"},
      {as(realm, R"(["TID:a","rid:b"])"), "error: failed to parse entity id: unexpected prefix. expected 'tid'"},
      {as(realm, R"(["tenant:a","rid:b"])"),
       "error: failed to parse entity id: Unexpected prefix length (expected 3), got 'tenant'"},
      {as(realm, R"(["tid:a:b","rid:b"])"), "error: failed to parse entity id: missing ':' in prefix"},
      {as(realm, R"(["tid","rid:b"])"), "error: failed to parse entity id: missing ':' in prefix"},
      {as(realm, R"(["tid:a%3Ab","rid:a%2Cb"])"), R"(["tid:a%3Ab","rid:a%2Cb"])"},
      {as(realm, R"(["tid:","rid:%3a%25"])"), R"(["tid:","rid:%3a%25"])"},
      {as(realm, R"([5,"rid:b"])"), "error: invalid type: integer `5`, expected Handle with Prefix t"},
      {as(realm, R"(["tid:a",null])"), "error: invalid type: null, expected Handle with Prefix r"},
      {as(user, R"(["tid:acme","rid:main","uid:alice"])"), R"(["tid:acme","rid:main","uid:alice"])"},
      {as(user, R"(["tid:a","rid:b"])"), "error: invalid length 2, expected tuple struct UserId with 3 elements"},
      {as(user, R"(["tid:a","rid:b","did:c"])"), "error: failed to parse entity id: unexpected prefix. expected 'uid'"},
      {as(user, "7"), "error: invalid type: integer `7`, expected tuple struct UserId"},
      {as(device, R"(["tid:acme","rid:main","uid:alice"])"),
       "error: failed to parse entity id: unexpected prefix. expected 'did'"},
      {as(device, R"(["tid:a","rid:b","did:c"])"), R"(["tid:a","rid:b","did:c"])"},
      {as(device, R"({})"), "error: invalid type: map, expected tuple struct DeviceId"},
      {as(tenant, R"("tid:acme")"), R"("tid:acme")"},
      {as(tenant, "5"), "error: invalid type: integer `5`, expected Handle with Prefix t"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;

  // Buffered values: a sequence too long names the element count.
  const auto buffered = []<class T>(std::type_identity<T>, qnl_wire::Content c) -> std::string {
    auto r = qnl_wire::from_content<T>(std::move(c));
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().text();
  };
  using qnl_wire::Content;
  const auto text = [](const char* t) { return Content(std::string(t)); };
  EXPECT_EQ(buffered(user, Content(Content::Seq{text("tid:a"), text("rid:b"), text("uid:c"), text("uid:d")})),
            "error: invalid length 4, expected 3 elements in sequence");
  EXPECT_EQ(buffered(user, Content(Content::Map{})), "error: invalid type: map, expected tuple struct UserId");
  // A tenant wrapped as a newtype reads as the bare text does; the wrapper adds no error of its own.
  EXPECT_EQ(buffered(tenant, Content::newtype(text("tid:acme"))), R"("tid:acme")");
  EXPECT_EQ(buffered(tenant, text("tid:acme")), R"("tid:acme")");
  EXPECT_EQ(buffered(tenant, Content::newtype(Content(std::uint64_t{5}))),
            "error: invalid type: integer `5`, expected Handle with Prefix t");
  EXPECT_EQ(buffered(tenant, Content::newtype(text("tid:a:b"))), "error: failed to parse entity id: missing ':' in prefix");
  EXPECT_EQ(qnl_wire::from_content_ref<TenantId>(Content::newtype(text("tid:a%3Ab"))), TenantId{"a:b"});
  EXPECT_EQ(buffered(std::type_identity<EntityId>{}, Content(Content::Map{{"tenant", Content::newtype(text("tid:x"))}})),
            R"({"tenant":"tid:x"})");
}

TEST(EntityId, WrittenFormsInJsonAndCbor) {
  const auto cbor = [](const EntityId& id) {
    auto b = qnl_wire::encode_cbor(id);
    return b ? std::string(b->begin(), b->end()) : std::string("error");
  };
  struct Row {
    EntityId id;
    std::string json;
    std::string cbor;
  };
  using namespace std::string_literals;
  const Row rows[] = {
      {EntityId{TenantId{"blue"}}, R"({"tenant":"tid:blue"})", "\xA1\x66tenant\x68tid:blue"s},
      {EntityId{RealmId{"blue", "green"}}, R"({"realm":["tid:blue","rid:green"]})",
       "\xA1\x65realm\x82\x68tid:blue\x69rid:green"s},
      {EntityId{UserId{"t", "r", "u"}}, R"({"user":["tid:t","rid:r","uid:u"]})",
       "\xA1\x64user\x83\x65tid:t\x65rid:r\x65uid:u"s},
      {EntityId{DeviceId{"t", "r", "d"}}, R"({"device":["tid:t","rid:r","did:d"]})",
       "\xA1\x66" "device\x83\x65tid:t\x65rid:r\x65" "did:d"s},
      {EntityId{TenantId{"a:b,c"}}, R"({"tenant":"tid:a%3Ab%2Cc"})", "\xA1\x66tenant\x6Dtid:a%3Ab%2Cc"s},
      {EntityId{TenantId{""}}, R"({"tenant":"tid:"})", "\xA1\x66tenant\x64tid:"s},
      {EntityId{TenantId{"q\"x"}}, R"({"tenant":"tid:q\"x"})", "\xA1\x66tenant\x67tid:q\"x"s},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(qnl_wire::to_json(r.id), r.json);
    EXPECT_EQ(cbor(r.id), r.cbor) << r.json;
  }
}

}  // namespace
