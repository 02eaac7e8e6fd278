#include <gtest/gtest.h>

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

}  // namespace
