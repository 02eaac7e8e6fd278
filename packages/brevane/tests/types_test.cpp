#include <gtest/gtest.h>

#include <type_traits>
#include "brevane/jws.hpp"
#include "brevane/types.hpp"

using namespace brevane;

namespace {

template <class T>
std::string read_error(std::string_view json) {
  auto r = qnl_wire::from_json<T>(json);
  return r ? std::string("(read)") : r.error().message;
}

constexpr std::string_view kDir = R"({"newNonce":"n","newAccount":"a","newOrder":"o")";

TEST(AcmeRecords, DirectoryReadsLeniently) {
  auto plain = qnl_wire::from_json<Directory>(std::string(kDir) + "}");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->meta.profiles.empty());
  EXPECT_FALSE(plain->renewal_info);

  auto full = qnl_wire::from_json<Directory>(
      std::string(kDir) +
      R"(,"renewalInfo":"r","keyChange":"k","x":[1,{"y":null}],"meta":{"termsOfService":"t","website":"w",)"
      R"("caaIdentities":["c"],"externalAccountRequired":true,"profiles":{"classic":"C","short":"S"}}} )"
      "\r\n\t");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->renewal_info, "r");
  EXPECT_EQ(full->key_change, "k");
  EXPECT_EQ(full->meta.profiles, (std::map<std::string, std::string>{{"classic", "C"}, {"short", "S"}}));

  struct Row {
    std::string json;
    std::string error;
  };
  const Row rows[] = {
      {std::string(kDir) + R"(,"meta":null})", "invalid type: null, expected struct Meta"},
      {std::string(kDir) + R"(,"meta":{"profiles":{"a":1}}})", "invalid type: integer `1`, expected a string"},
      {R"({"newNonce":"n","newAccount":"a"})", "missing field `newOrder`"},
      {std::string(kDir) + R"(,"newNonce":"m"})", "duplicate field `newNonce`"},
      {std::string(kDir) + "} x", "trailing characters"},
      {std::string(kDir) + "}{}", "trailing characters"},
  };
  for (const auto& r : rows) {
    EXPECT_TRUE(read_error<Directory>(r.json).starts_with(r.error)) << r.json << " -> " << read_error<Directory>(r.json);
  }
}

TEST(AcmeRecords, OrderStateAndReplaces) {
  const std::string base = R"({"status":"valid","authorizations":["https://a/1","https://a/2"],"finalize":"f")";
  auto o = qnl_wire::from_json<OrderState>(base + R"(,"certificate":null,"identifiers":[],"expires":"x"})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, OrderStatus::Valid);
  EXPECT_EQ(o->authorizations, (std::vector<std::string>{"https://a/1", "https://a/2"}));
  EXPECT_FALSE(o->certificate);
  EXPECT_FALSE(o->replaces);

  struct Row {
    const char* replaces;
    std::optional<CertificateIdentifier> expected;
    const char* error;
  };
  const Row rows[] = {
      {R"("aki.serial")", CertificateIdentifier{"aki", "serial"}, nullptr},
      {R"(".")", CertificateIdentifier{"", ""}, nullptr},
      {R"(".s")", CertificateIdentifier{"", "s"}, nullptr},
      {"null", std::nullopt, nullptr},
      {R"("nodot")", std::nullopt,
       R"(invalid value: string "nodot", expected a string containing 2 '.'-delimited parts)"},
      {R"("a.b.c")", std::nullopt, R"(invalid value: string "a.b.c", expected only one '.' delimiter should be present)"},
      // The text must stand in the document as it is: any escape refuses it, valid or not.
      {R"("aki\u002eserial")", std::nullopt, R"(invalid type: string "aki.serial", expected a borrowed string)"},
      {R"("a\/b.c")", std::nullopt, R"(invalid type: string "a/b.c", expected a borrowed string)"},
      {"5", std::nullopt, "invalid type: integer `5`, expected a borrowed string"},
      {"[]", std::nullopt, "invalid type: sequence, expected a borrowed string"},
  };
  for (const auto& r : rows) {
    auto state = qnl_wire::from_json<OrderState>(base + R"(,"replaces":)" + r.replaces + "}");
    if (r.error) {
      ASSERT_FALSE(state) << r.replaces;
      EXPECT_TRUE(state.error().message.starts_with(r.error)) << state.error().message;
    } else {
      ASSERT_TRUE(state) << r.replaces << ": " << state.error().text();
      EXPECT_EQ(state->replaces, r.expected) << r.replaces;
    }
  }

  EXPECT_EQ(read_error<OrderState>(R"({"status":"valid","finalize":"f"})"), "missing field `authorizations`");
  EXPECT_TRUE(read_error<OrderState>(R"({"status":"deactivated","authorizations":[],"finalize":"f"})")
                  .starts_with("unknown variant `deactivated`, expected one of `pending`, `ready`, `processing`, "
                               "`valid`, `invalid`"));
  EXPECT_TRUE(read_error<OrderState>(R"({"status":"Valid","authorizations":[],"finalize":"f"})")
                  .starts_with("unknown variant `Valid`"));
  // A status may also come as a one-member object naming it.
  auto named = qnl_wire::from_json<OrderState>(R"({"status":{"ready":null},"authorizations":[],"finalize":"f"})");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, OrderStatus::Ready);
}

TEST(AcmeRecords, ChallengesAndAuthorizations) {
  auto c = qnl_wire::from_json<Challenge>(
      R"({"type":"qv-device-attest-rats-01","url":"u","token":"t","status":"pending","validated":"x"})");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->type.is(KnownChallengeType::QvDeviceAttestRats01));
  EXPECT_FALSE(c->type.is(KnownChallengeType::DeviceAttest01));

  auto other = qnl_wire::from_json<ChallengeType>(R"("HTTP-01")");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->text(), "HTTP-01");
  EXPECT_FALSE(other->is(KnownChallengeType::Http01));
  EXPECT_EQ(*other, ChallengeType(std::string("HTTP-01")));
  EXPECT_NE(*other, ChallengeType(std::string("http-01x")));
  EXPECT_NE(ChallengeType(KnownChallengeType::DeviceAttest01), ChallengeType(KnownChallengeType::QvDeviceAttestRats01));
  EXPECT_EQ(qnl_wire::to_json(ChallengeType(KnownChallengeType::TlsAlpn01)), R"("tls-alpn-01")");
  EXPECT_EQ(qnl_wire::to_json(*other), R"("HTTP-01")");
  for (const char* bad : {"true", "[]", "7", "null", "{}"}) {
    EXPECT_EQ(read_error<ChallengeType>(bad), "data did not match any variant of untagged enum ChallengeType") << bad;
  }
  EXPECT_TRUE(read_error<Challenge>(R"({"type":"http-01","url":"u","status":"pending"})")
                  .starts_with("missing field `token`"));

  const std::string challenge = R"({"type":"dns-01","url":"u","token":"t","status":"valid"})";
  auto a = qnl_wire::from_json<AuthorizationState>(R"({"identifier":{"type":"dns","value":"a.example"},)"
                                                   R"("status":"valid","challenges":[)" +
                                                   challenge + "]}");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->wildcard);
  EXPECT_EQ(a->identifier, Identifier::dns("a.example"));
  EXPECT_TRUE(read_error<AuthorizationState>(R"({"identifier":{"type":"dns","value":"a"},"status":"valid",)"
                                             R"("challenges":[{"type":"http-01","url":"u","status":"valid"}]})")
                  .starts_with("missing field `token`"));
}

TEST(AcmeRecords, Identifiers) {
  struct Row {
    const char* json;
    std::optional<Identifier> expected;
    const char* error;
  };
  const Row rows[] = {
      {R"({"type":"dns","value":"a.example"})", Identifier::dns("a.example"), nullptr},
      {R"({"value":"a.example","x":1,"type":"dns"})", Identifier::dns("a.example"), nullptr},
      {R"({"type":"ip","value":"10.0.0.1"})", Identifier::ip(qnl_net::Ipv4Addr{{10, 0, 0, 1}}), nullptr},
      {R"({"type":"permanent-identifier","value":"p"})", Identifier::permanent_identifier("p"), nullptr},
      {R"({"type":"hardware-module","value":"h"})", Identifier::hardware_module("h"), nullptr},
      {R"({"type":"ip","value":"host.example"})", std::nullopt, "invalid IP address syntax"},
      {R"({"type":"ip","value":5})", std::nullopt, "invalid type: integer `5`, expected IP address"},
      {R"({"type":"email","value":"x"})", std::nullopt,
       "unknown variant `email`, expected one of `dns`, `ip`, `permanent-identifier`, `hardware-module`"},
      {R"({"type":"dns"})", std::nullopt, "missing field `value`"},
      {R"({"value":"x"})", std::nullopt, "missing field `type`"},
      {R"({"type":"dns","value":"a","type":"dns"})", std::nullopt, "duplicate field `type`"},
      {R"({"type":"dns","value":"a","value":"b"})", std::nullopt, "duplicate field `value`"},
  };
  for (const auto& r : rows) {
    auto id = qnl_wire::from_json<Identifier>(r.json);
    if (r.error) {
      ASSERT_FALSE(id) << r.json;
      EXPECT_TRUE(id.error().message.starts_with(r.error)) << r.json << " -> " << id.error().message;
    } else {
      ASSERT_TRUE(id) << r.json << ": " << id.error().text();
      EXPECT_EQ(*id, *r.expected) << r.json;
    }
  }
  auto v6 = qnl_net::parse_ip_addr("2001:0DB8:0:0:0:0:0:0001");
  ASSERT_TRUE(v6);
  EXPECT_EQ(qnl_wire::to_json(Identifier::ip(*v6)), R"({"type":"ip","value":"2001:db8::1"})");
  EXPECT_EQ(qnl_wire::to_json(Identifier::ip(qnl_net::Ipv4Addr{{192, 0, 2, 7}})), R"({"type":"ip","value":"192.0.2.7"})");
  EXPECT_EQ(Identifier::ip(*v6).debug_string(), "Ip(2001:db8::1)");
  EXPECT_EQ(Identifier::dns("a").debug_string(), R"(Dns("a"))");
}

TEST(AcmeRecords, ProblemsAndTheirTexts) {
  auto empty = qnl_wire::from_json<Problem>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_string(*empty), "API error");
  EXPECT_TRUE(read_error<Problem>(R"({"status":70000})").starts_with("invalid value: integer `70000`, expected u16"));
  EXPECT_TRUE(read_error<Problem>(R"({"subproblems":null})").starts_with("invalid type: null"));

  auto full = qnl_wire::from_json<Problem>(
      R"({"type":"urn:ietf:params:acme:error:rejectedIdentifier","detail":"refused","status":400,"instance":"i",)"
      R"("subproblems":[{"type":"urn:a","detail":"d1","identifier":{"type":"dns","value":"a.example"}},)"
      R"({"type":"urn:b","identifier":{"type":"ip","value":"::1"}}]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(to_string(*full),
            R"(API error: refused (urn:ietf:params:acme:error:rejectedIdentifier): 2 subproblems: )"
            R"(for "a.example": d1 (urn:a), for "::1" (urn:b))");

  struct Row {
    Problem problem;
    const char* text;
  };
  const Row rows[] = {
      {Problem{"urn:t", std::nullopt, std::nullopt, {}}, "API error (urn:t)"},
      {Problem{std::nullopt, "d", 500, {}}, "API error: d"},
      {Problem{std::nullopt, std::nullopt, std::nullopt, {Subproblem{std::nullopt, "urn:x", std::nullopt}}},
       "API error: 1 subproblems:  (urn:x)"},
  };
  for (const auto& r : rows) EXPECT_EQ(to_string(r.problem), r.text);
}

TEST(AcmeRecords, PayloadsAreWrittenCompactInTheirOrder) {
  struct Row {
    std::string json;
    const char* expected;
  };
  NewAccountPayload with_eab{{"mailto:a@example.org"}, false, true, SignedBody{"p", "q", "s"}};
  AcmeJwk jwk{JwsAlgorithm::Es384, "P-384", "EC", "sig", "X", "Y"};
  const Row rows[] = {
      {qnl_wire::to_json(NewAccountPayload{{}, true, false, std::nullopt}), R"({"contact":[],"termsOfServiceAgreed":true})"},
      {qnl_wire::to_json(with_eab),
       R"({"contact":["mailto:a@example.org"],"termsOfServiceAgreed":false,"onlyReturnExisting":true,)"
       R"("externalAccountBinding":{"protected":"p","payload":"q","signature":"s"}})"},
      {qnl_wire::to_json(NewOrderRequest{std::nullopt, {Identifier::dns("a")}, std::nullopt}),
       R"({"identifiers":[{"type":"dns","value":"a"}]})"},
      {qnl_wire::to_json(NewOrderRequest{CertificateIdentifier{"k\"", "s"}, {}, "short"}),
       R"({"replaces":"k\".s","identifiers":[],"profile":"short"})"},
      {qnl_wire::to_json(FinalizePayload{{0xfb, 0xff}}), R"({"csr":"-_8"})"},
      {qnl_wire::to_json(FinalizePayload{}), R"({"csr":""})"},
      {qnl_wire::to_json(EvidencePayload{}), R"({"evidence":""})"},
      {qnl_wire::to_json(EmptyPayload{}), "{}"},
      {qnl_wire::to_json(jwk), R"({"alg":"ES384","crv":"P-384","kty":"EC","use":"sig","x":"X","y":"Y"})"},
      {qnl_wire::to_json(ProtectedHeader::with_jwk(JwsAlgorithm::Es384, jwk, "n1", "https://u")),
       R"({"alg":"ES384","jwk":{"alg":"ES384","crv":"P-384","kty":"EC","use":"sig","x":"X","y":"Y"},)"
       R"("nonce":"n1","url":"https://u"})"},
      {qnl_wire::to_json(ProtectedHeader::with_kid(JwsAlgorithm::Hs256, "kid-1", std::nullopt, "https://u")),
       R"({"alg":"HS256","kid":"kid-1","url":"https://u"})"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.json, r.expected);
}

// Rows read from the server's JSON: the value written back, or the start of the error.
TEST(AcmeRecords, DocumentRows) {
  const auto as = []<class T>(std::type_identity<T>, std::string_view json) -> std::string {
    auto r = qnl_wire::from_json<T>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().message;
  };
  constexpr std::type_identity<Problem> problem;
  constexpr std::type_identity<Subproblem> subproblem;
  constexpr std::type_identity<Identifier> identifier;
  constexpr std::type_identity<OrderState> order;
  constexpr std::type_identity<AuthorizationState> authorization;
  constexpr std::type_identity<Directory> directory;
  constexpr std::type_identity<Meta> meta;
  constexpr std::type_identity<Challenge> challenge;
  const std::string authz_head = R"({"identifier":{"type":"dns","value":"a"},"challenges":[])";
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {as(problem, "{}"), "{}"},
      {as(problem, R"({"status":65535,"subproblems":[]})"), R"({"status":65535})"},
      {as(problem, R"({"status":65536})"), "error: invalid value: integer `65536`, expected u16"},
      {as(problem, R"({"status":-1})"), "error: invalid value: integer `-1`, expected u16"},
      {as(problem, R"({"subproblems":null})"), "error: invalid type: null, expected a sequence"},
      {as(problem, R"(["urn:t","d",400])"), R"({"type":"urn:t","detail":"d","status":400})"},
      {as(problem, R"(["urn:t",null,null,[{}]])"), R"({"type":"urn:t","subproblems":[{}]})"},
      {as(problem, R"(["urn:t","d"])"), "error: invalid length 2, expected struct Problem with 4 elements"},
      {as(subproblem, "{}"), "{}"},
      {as(subproblem, R"({"identifier":null,"type":"urn:x"})"), R"({"type":"urn:x"})"},
      {as(subproblem, R"([null,null,null])"), "{}"},
      {as(subproblem, R"([null,"urn:x"])"), "error: invalid length 2, expected struct Subproblem with 3 elements"},
      {as(identifier, R"({"type":"dns","value":"host.example","extra":[1]})"), R"({"type":"dns","value":"host.example"})"},
      {as(identifier, R"({"type":"DNS","value":"a"})"),
       "error: unknown variant `DNS`, expected one of `dns`, `ip`, `permanent-identifier`, `hardware-module`"},
      {as(identifier, R"(["hardware-module","h"])"), R"({"type":"hardware-module","value":"h"})"},
      {as(identifier, R"(["hardware-module"])"), "error: invalid length 1, expected adjacently tagged enum Identifier"},
      {as(identifier, R"({"type":{"dns":null},"value":"a"})"), R"({"type":"dns","value":"a"})"},
      {as(identifier, R"([{"dns":null},"a"])"), "error: invalid type: map, expected variant identifier"},
      {as(identifier, "{}"), "error: missing field `type`"},
      {as(identifier, R"({"value":"::1","type":"ip"})"), R"({"type":"ip","value":"::1"})"},
      {as(order, R"({"status":"pending","authorizations":[],"finalize":"f"})"),
       R"({"status":"pending","authorizations":[],"finalize":"f"})"},
      {as(order, R"({"status":"pending","authorizations":[]})"), "error: missing field `finalize`"},
      {as(order, R"({"authorizations":[]})"), "error: missing field `status`"},
      {as(order, R"(["valid",["https://a/1"],null,"f",null])"),
       R"({"status":"valid","authorizations":["https://a/1"],"finalize":"f"})"},
      {as(order, R"(["valid",["https://a/1"],null,"f"])"),
       "error: invalid length 4, expected struct OrderState with 7 elements"},
      {as(order, R"({"status":{"processing":null},"authorizations":[],"finalize":"f","expires":"x","notAfter":"y"})"),
       R"({"status":"processing","authorizations":[],"finalize":"f"})"},
      {as(order, R"({"status":null,"authorizations":[],"finalize":"f"})"), "error: expected value"},
      {as(order, R"({"status":3,"authorizations":[],"finalize":"f"})"), "error: expected value"},
      {as(order, R"({"status":"revoked","authorizations":[],"finalize":"f"})"),
       "error: unknown variant `revoked`, expected one of `pending`, `ready`, `processing`, `valid`, `invalid`"},
      {as(order, R"({"status":"valid","authorizations":["u","u","\/x\u0041","not a url"],"finalize":"f"})"),
       R"({"status":"valid","authorizations":["u","u","/xA","not a url"],"finalize":"f"})"},
      {as(order, R"({"status":"valid","authorizations":["u",5],"finalize":"f"})"),
       "error: invalid type: integer `5`, expected a string"},
      {as(order, R"({"status":"valid","authorizations":[],"finalize":"f"})"
                 "\n"),
       R"({"status":"valid","authorizations":[],"finalize":"f"})"},
      {as(order, R"({"status":"valid","authorizations":[],"finalize":"f"} {})"), "error: trailing characters"},
      {as(authorization, authz_head + R"(,"status":"valid","expires":"x"})"),
       R"({"identifier":{"type":"dns","value":"a"},"status":"valid","challenges":[],"wildcard":false})"},
      {as(authorization, authz_head + R"(,"status":"valid","wildcard":null})"),
       "error: invalid type: null, expected a boolean"},
      {as(authorization, authz_head + R"(,"status":"ready"})"),
       "error: unknown variant `ready`, expected one of `pending`, `valid`, `invalid`, `revoked`, `expired`, "
       "`deactivated`"},
      {as(directory, R"({"newNonce":"n","newAccount":"a","newOrder":"o"})"),
       R"({"newNonce":"n","newAccount":"a","newOrder":"o","meta":{}})"},
      {as(directory, R"({"new_nonce":"n","NewNonce":"n","newAccount":"a","newOrder":"o"})"),
       "error: missing field `newNonce`"},
      {as(directory, R"({"newNonce":"n","newAccount":"a","newOrder":"o","x":{"y":[[{}]]}})"),
       R"({"newNonce":"n","newAccount":"a","newOrder":"o","meta":{}})"},
      {as(directory, R"(["n","a","o","z","r","k","i"])"),
       R"({"newNonce":"n","newAccount":"a","newOrder":"o","newAuthz":"z","revokeCert":"r","keyChange":"k","renewalInfo":"i","meta":{}})"},
      {as(directory, R"(["n","a","o","z","r","k"])"), "error: invalid length 6, expected struct Directory with 8 elements"},
      {as(meta, "{}"), "{}"},
      {as(meta, "[]"), "{}"},
      {as(meta, R"({"profiles":null})"), "error: invalid type: null, expected a map"},
      {as(meta, R"({"profiles":{"a":"1","a":"2"},"website":"w"})"), R"({"profiles":{"a":"2"}})"},
      {as(meta, R"({"profiles":{},"profiles":{}})"), "error: duplicate field `profiles`"},
      {as(challenge, R"({"type":"http-01","url":"u","token":"t","status":"pending"})"),
       R"({"type":"http-01","url":"u","token":"t","status":"pending"})"},
      {as(challenge, R"({"type":{"dns-01":null},"url":"u","token":"t","status":"pending","error":null})"),
       R"({"type":"dns-01","url":"u","token":"t","status":"pending"})"},
      {as(challenge, R"({"type":{"dns-01":1},"url":"u","token":"t","status":"pending"})"),
       "error: data did not match any variant of untagged enum ChallengeType"},
      {as(challenge, R"({"type":5,"url":"u","token":"t","status":"pending"})"),
       "error: data did not match any variant of untagged enum ChallengeType"},
      {as(challenge, R"({"type":"qv-device-attest-rats-01","url":"u","status":"pending"})"),
       "error: missing field `token`"},
      {as(challenge, R"({"type":"dns-01","url":"u","token":"t","status":"ready"})"),
       "error: unknown variant `ready`, expected one of `pending`, `processing`, `valid`, `invalid`"},
      {as(challenge, R"({"type":"dns-01","url":"u","token":"t","status":"invalid","error":{}})"),
       R"({"type":"dns-01","url":"u","token":"t","status":"invalid","error":{}})"},
      {as(challenge, R"(["dns-01","u","t","valid"])"), "error: invalid length 4, expected struct Challenge with 5 elements"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;
}

}  // namespace
