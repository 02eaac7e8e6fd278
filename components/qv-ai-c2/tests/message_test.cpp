#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "qv_ai_c2/message.hpp"

using namespace qv_ai_c2;

namespace {

// Read, then written back; "error: <text>" when the read fails.
std::string round_trip(const std::string& json) {
  auto m = Message::parse(json);
  if (!m) return "error: " + m.error();
  return Message::to_json(*m);
}

TEST(Message, ReadsTheBodyVariantsInOrderAndWritesThemBack) {
  struct Row {
    std::string in;
    std::string out;  // empty: the same text
    int variant;      // 0 request, 1 response, 2 notification
  };
  const Row rows[] = {
      {R"({"jsonrpc":"2.0","method":"session.terminate","id":5})", "", 0},
      {R"({"jsonrpc":"2.0","method":"m","params":{"b":1,"a":[1.5,-2]},"id":"x"})", "", 0},
      {R"({"jsonrpc":"2.0","id":"abc","result":null})", R"({"jsonrpc":"2.0","id":"abc"})", 1},
      {R"({"jsonrpc":"2.0","method":"session.terminate","id":1.5})", R"({"jsonrpc":"2.0","method":"session.terminate"})",
       2},
      {R"({"jsonrpc":"1.0","method":"m"})", "", 2},
      {R"({"jsonrpc":"2.0","method":"m","id":7,"result":1,"extra":true})", R"({"jsonrpc":"2.0","method":"m","id":7})", 0},
      {R"({"id":-9223372036854775808,"error":{"code":-32601,"message":"x","data":null},"result":{},"jsonrpc":"2.0"})",
       R"({"jsonrpc":"2.0","result":{},"error":{"code":-32601,"message":"x"},"id":-9223372036854775808})", 1},
      {R"({"jsonrpc":"2.0","method":"m","meta":{"target":null,"source":null}})",
       R"({"jsonrpc":"2.0","method":"m","meta":{}})", 2},
      {R"({"jsonrpc":"2.0","method":"m","meta":{"timestamp":"2025-01-31T09:15:02.25+01:00","target":["tenant","11111111-1111-4111-8111-111111111111"]}})",
       R"({"jsonrpc":"2.0","method":"m","meta":{"timestamp":"2025-01-31T08:15:02.250Z","target":{"scope":"tenant","tenant_id":"11111111-1111-4111-8111-111111111111"}}})",
       2},
      {R"({"jsonrpc":"2.0","method":"m","id":9223372036854775808})", R"({"jsonrpc":"2.0","method":"m"})", 2},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(round_trip(r.in), r.out.empty() ? r.in : r.out) << r.in;
    auto m = Message::parse(r.in);
    if (m) {
      EXPECT_EQ(static_cast<int>(m->body.index()), r.variant) << r.in;
    }
  }
}

TEST(Message, RefusesWhatIsNotAMessage) {
  struct Row {
    std::string in;
    std::string error_start;
  };
  const Row rows[] = {
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":4294967296,"message":"x"}})",
       "data did not match any variant of untagged enum MessageBody"},
      {R"({"id":1})", "missing field `jsonrpc`"},
      {R"({"method":"m","id":1})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0"})", "data did not match any variant of untagged enum MessageBody"},
      {R"([{"jsonrpc":"2.0","method":"m"}])", "invalid type: sequence, expected struct Message"},
      {R"({"jsonrpc":"2.0","method":"m","meta":{},"meta":{}})", "duplicate field `meta`"},
      {R"({"jsonrpc":"2.0","method":"m"} x)", "trailing characters"},
      {R"({"jsonrpc":2,"method":"m"})", "invalid type: integer `2`, expected a string"},
      {R"({"jsonrpc":"2.0","method":"m","meta":["2025-01-31T08:15:02Z",null]})",
       "invalid length 2, expected struct MessageMeta with 3 elements"},
      {R"({"jsonrpc":"2.0","method":"m","meta":7})", "invalid type: integer `7`, expected struct MessageMeta"},
      {R"({"jsonrpc":"2.0","method":"m","meta":{"timestamp":5}})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"jsonrpc":"2.0","method":"m","meta":{"timestamp":null,"timestamp":null}})", "duplicate field `timestamp`"},
      {R"({"jsonrpc":"2.0","id":1,"error":["x"]})", "data did not match any variant of untagged enum MessageBody"},
      {R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(129, '[') + std::string(129, ']') + "}",
       "recursion limit exceeded"},
  };
  for (const auto& r : rows) {
    const std::string got = round_trip(r.in);
    EXPECT_TRUE(got.starts_with("error: " + r.error_start)) << r.in << "\n  got: " << got;
  }
}

TEST(Message, BuildersAndTexts) {
  EXPECT_EQ(Message::to_json(Message::response(MessageId{std::int64_t{3}}, nullptr)),
            R"({"jsonrpc":"2.0","result":null,"id":3})");
  EXPECT_EQ(Message::to_json(Message::request("a.b", std::nullopt, MessageId{std::string("r1")})),
            R"({"jsonrpc":"2.0","method":"a.b","id":"r1"})");
  EXPECT_EQ(Message::to_json(Message::notification("n", qnl_wire::JsonValue(true))),
            R"({"jsonrpc":"2.0","method":"n","params":true})");
  EXPECT_EQ(Message::to_json(Message::error_response(MessageId{std::int64_t{-1}}, method_not_found("x"))),
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: x"},"id":-1})");
  EXPECT_EQ(debug_string(MessageId{std::int64_t{7}}), "Number(7)");
  EXPECT_EQ(debug_string(MessageId{std::string("a\"b")}), R"(String("a\"b"))");
  EXPECT_EQ(to_string(RpcError{-32000, "failed", std::nullopt}), "[-32000] failed");
}

// What a body reads as when only its members decide: the three kinds are tried in order, each
// skipping the members of the others, so a malformed member can make a body another kind.
TEST(Message, TheBodyKindFollowsTheMembers) {
  struct Row {
    std::string members;  // inside {"jsonrpc":"2.0", ...}
    std::string read;     // the body as written back, or "error: <text>"
  };
  const std::string untagged = "error: data did not match any variant of untagged enum MessageBody";
  const Row rows[] = {
      {R"("method":"m","params":{"a":1},"id":7)", R"("method":"m","params":{"a":1},"id":7)"},
      {R"("method":"m","id":"7")", R"("method":"m","id":"7")"},
      {R"("method":"x","params":null,"id":1)", R"("method":"x","id":1)"},
      {R"("id":7)", R"("id":7)"},
      {R"("id":7,"result":{"ok":true})", R"("result":{"ok":true},"id":7)"},
      {R"("id":7,"error":{"code":-32601,"message":"x"})", R"("error":{"code":-32601,"message":"x"},"id":7)"},
      {R"("id":7,"error":[-32000,"x",null])", R"("error":{"code":-32000,"message":"x"},"id":7)"},
      {R"("method":"m")", R"("method":"m")"},
      {R"("method":"m","params":null)", R"("method":"m")"},
      {R"("method":"agent.heartbeat","params":{})", R"("method":"agent.heartbeat","params":{})"},
      {R"("method":"m","id":null)", R"("method":"m")"},
      {R"("method":"m","id":1.5)", R"("method":"m")"},
      {R"("method":5,"id":1)", R"("id":1)"},
      {R"("method":"m","method":"n","id":1)", R"("id":1)"},
      {R"("id":18446744073709551615)", untagged},
      {R"("result":1)", untagged},
      {R"("params":{})", untagged},
      {R"("id":1,"error":{"code":3000000000,"message":"x"})", untagged},
      {R"("id":1,"error":[-32000,"x"])", untagged},
      {R"("id":1,"error":[-32000,"x",null,1])", untagged},
      {R"("method":"m","params":1,"params":2)", untagged},
  };
  for (const auto& r : rows) {
    const std::string got = round_trip(R"({"jsonrpc":"2.0",)" + r.members + "}");
    const std::string want = r.read.starts_with("error: ") ? r.read : R"({"jsonrpc":"2.0",)" + r.read + "}";
    if (r.read.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(want)) << r.members << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, want) << r.members;
    }
  }
  EXPECT_TRUE(round_trip("{}").starts_with("error: missing field `jsonrpc`"));
  EXPECT_TRUE(round_trip(R"({"jsonrpc":"2.0"})").starts_with(untagged));

  auto request = Message::parse(R"({"jsonrpc":"2.0","method":"m","id":"7"})");
  ASSERT_TRUE(request);
  EXPECT_EQ(std::get<MessageRequest>(request->body).id, MessageId{std::string("7")});
  auto response = Message::parse(R"({"jsonrpc":"2.0","id":7})");
  ASSERT_TRUE(response);
  const auto& body = std::get<MessageResponse>(response->body);
  EXPECT_EQ(body.id, MessageId{std::int64_t{7}});
  EXPECT_FALSE(body.result);
  EXPECT_FALSE(body.error);
}

TEST(Message, TheEnvelopeTakesItsOwnMembersAnywhere) {
  struct Row {
    std::string in;
    std::string out;  // empty: the same text
  };
  const Row rows[] = {
      {R"({"method":"m","params":[1],"jsonrpc":"2.0"})", R"({"jsonrpc":"2.0","method":"m","params":[1]})"},
      {R"({"jsonrpc":"","method":"m"})", ""},
      {R"({"jsonrpc":"whatever","method":"m","meta":null})", R"({"jsonrpc":"whatever","method":"m"})"},
      {R"({"meta":{"x":1},"method":"m","jsonrpc":"2.0"})", R"({"jsonrpc":"2.0","method":"m","meta":{}})"},
      {R"({"jsonrpc":"2.0","method":"m","meta":null,"meta":null})", "error: duplicate field `meta`"},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","method":"m"})", "error: duplicate field `jsonrpc`"},
      {R"({"method":5,"result":[1,2]})", "error: missing field `jsonrpc`"},
      {R"(["2.0","m"])", "error: invalid type: sequence, expected struct Message"},
      {R"({"jsonrpc":"2.0","method":"m"}{"jsonrpc":"2.0","method":"m"})", "error: trailing characters"},
      {"", "error: EOF while parsing a value"},
  };
  for (const auto& r : rows) {
    const std::string got = round_trip(r.in);
    if (r.out.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(r.out)) << r.in << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, r.out.empty() ? r.in : r.out) << r.in;
    }
  }
}

// The error record and the id as read from a value already buffered (a JSON value).
TEST(Message, ErrorRecordAndIdFromAValue) {
  const auto read = []<class T>(std::type_identity<T>, std::string_view json) -> std::string {
    auto v = qnl_wire::from_json<qnl_wire::JsonValue>(json);
    if (!v) return "bad test json";
    auto r = qnl_wire::from_json_value<T>(*v);
    if (!r) return "error: " + qnl_wire::to_string(r.error());
    return qnl_wire::to_json(*r);
  };
  constexpr std::type_identity<RpcError> error;
  constexpr std::type_identity<MessageId> id;
  const std::string no_id = "error: data did not match any variant of untagged enum MessageId";
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {read(error, R"([-32000,"m"])"), "error: invalid length 2, expected struct RpcError with 3 elements"},
      {read(error, R"([])"), "error: invalid length 0, expected struct RpcError with 3 elements"},
      {read(error, R"([-32000,"m",null])"), R"({"code":-32000,"message":"m"})"},
      {read(error, R"([-32000,"m",{"k":[1]}])"), R"({"code":-32000,"message":"m","data":{"k":[1]}})"},
      {read(error, R"([-32000,"m",null,4])"), "error: invalid length 4, expected 3 elements in sequence"},
      {read(error, R"(["x","m",null,4])"), "error: invalid type: string \"x\", expected i32"},
      {read(error, R"({"message":"m"})"), "error: missing field `code`"},
      {read(error, R"({})"), "error: missing field `code`"},
      {read(error, R"({"code":1})"), "error: missing field `message`"},
      {qnl_wire::to_string(qnl_wire::from_json<RpcError>(R"({"code":1,"code":1,"message":"m"})").error()),
       "duplicate field `code` at line 1 column 16"},
      {read(error, R"({"code":2147483648,"message":"m"})"),
       "error: invalid value: integer `2147483648`, expected i32"},
      {read(error, R"({"code":-2147483648,"message":"m","data":null,"x":1})"),
       R"({"code":-2147483648,"message":"m"})"},
      {read(error, R"("x")"), "error: invalid type: string \"x\", expected struct RpcError"},
      {read(id, "true"), no_id},
      {read(id, "null"), no_id},
      {read(id, "2.0"), no_id},
      {read(id, "18446744073709551615"), no_id},
      {read(id, "-5"), "-5"},
      {read(id, "9223372036854775807"), "9223372036854775807"},
      {read(id, R"("")"), R"("")"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(Message, WritesTheBodyMembersInTheirOrder) {
  using qnl_wire::JsonValue;
  const auto at = [](std::uint32_t nanos) { return qnl_wire::from_civil(2025, 1, 31, 8, 15, 2, nanos); };
  const ChannelAddress from{*qnl_wire::parse_uuid("11111111-1111-4111-8111-111111111111"),
                            *qnl_wire::parse_uuid("22222222-2222-4222-8222-222222222222"),
                            *qnl_wire::parse_uuid("33333333-3333-4333-8333-333333333333"),
                            *qnl_wire::parse_uuid("44444444-4444-4444-8444-444444444444")};
  const EventTarget to{TenantTarget{from.tenant_id}};
  Message with_meta = Message::request("m", std::nullopt, MessageId{std::int64_t{1}});
  with_meta.meta = MessageMeta{at(0), to, std::nullopt};
  Message both = Message::notification("m", std::nullopt);
  both.meta = MessageMeta{std::nullopt, to, from};
  Message empty_meta = Message::notification("m", std::nullopt);
  empty_meta.meta = MessageMeta{};
  Message neither{"2.0", MessageBody{MessageResponse{std::nullopt, std::nullopt, MessageId{std::int64_t{0}}}},
                  std::nullopt};
  struct Row {
    Message m;
    std::string json;
  };
  const Row rows[] = {
      {Message::notification("agent.heartbeat", JsonValue(JsonValue::Object{})),
       R"({"jsonrpc":"2.0","method":"agent.heartbeat","params":{}})"},
      {Message::error_response(MessageId{std::int64_t{0}}, RpcError{1, "x", std::nullopt}),
       R"({"jsonrpc":"2.0","error":{"code":1,"message":"x"},"id":0})"},
      {neither, R"({"jsonrpc":"2.0","id":0})"},
      {Message::request("m", std::nullopt, MessageId{std::int64_t{-1}}), R"({"jsonrpc":"2.0","method":"m","id":-1})"},
      {Message::request("m", JsonValue(nullptr), MessageId{INT64_MIN}),
       R"({"jsonrpc":"2.0","method":"m","params":null,"id":-9223372036854775808})"},
      {Message::request("a\nb\x01", std::nullopt, MessageId{std::string("q\"\\")}),
       R"({"jsonrpc":"2.0","method":"a\nb\u0001","id":"q\"\\"})"},
      {with_meta,
       R"({"jsonrpc":"2.0","method":"m","id":1,"meta":{"timestamp":"2025-01-31T08:15:02Z","target":{"scope":"tenant","tenant_id":"11111111-1111-4111-8111-111111111111"}}})"},
      {both,
       R"({"jsonrpc":"2.0","method":"m","meta":{"target":{"scope":"tenant","tenant_id":"11111111-1111-4111-8111-111111111111"},"source":{"tenant_id":"11111111-1111-4111-8111-111111111111","user_id":"22222222-2222-4222-8222-222222222222","device_id":"33333333-3333-4333-8333-333333333333","instance_id":"44444444-4444-4444-8444-444444444444"}}})"},
      {empty_meta, R"({"jsonrpc":"2.0","method":"m","meta":{}})"},
  };
  for (const auto& r : rows) EXPECT_EQ(Message::to_json(r.m), r.json);

  const struct {
    std::uint32_t nanos;
    const char* json;
  } stamps[] = {{0, R"({"timestamp":"2025-01-31T08:15:02Z"})"},
                {120'000'000, R"({"timestamp":"2025-01-31T08:15:02.120Z"})"},
                {120'400'000, R"({"timestamp":"2025-01-31T08:15:02.120400Z"})"},
                {120'400'001, R"({"timestamp":"2025-01-31T08:15:02.120400001Z"})"}};
  for (const auto& s : stamps) EXPECT_EQ(qnl_wire::to_json(MessageMeta{at(s.nanos), std::nullopt, std::nullopt}), s.json);
}

TEST(MessageMeta, ReadsEachMemberOrNone) {
  const auto read = [](std::string_view json) -> std::string {
    auto m = qnl_wire::from_json<MessageMeta>(json);
    if (!m) return "error: " + qnl_wire::to_string(m.error());
    return qnl_wire::to_json(*m);
  };
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"{}", "{}"},
      {"[null,null,null]", "{}"},
      {R"({"timestamp":"2024-01-01T10:00:00+02:00","other":[1]})", R"({"timestamp":"2024-01-01T08:00:00Z"})"},
      {R"({"timestamp":"2024-01-01 10:00:00+01:00"})", R"({"timestamp":"2024-01-01T09:00:00Z"})"},
      {R"({"target":null})", "{}"},
      {"[]", "error: invalid length 0, expected struct MessageMeta with 3 elements"},
      {"[null,null]", "error: invalid length 2, expected struct MessageMeta with 3 elements"},
      {R"({"target":null,"target":null})", "error: duplicate field `target`"},
      {R"({"timestamp":true})", "error: invalid type: boolean `true`, expected an RFC 3339 formatted date and time string"},
      {R"({"target":{"scope":"everyone"}})",
       "error: unknown variant `everyone`, expected one of `instance`, `device`, `user`, `tenant`"},
      {R"("meta")", "error: invalid type: string \"meta\", expected struct MessageMeta"},
  };
  for (const auto& r : rows) {
    const std::string got = read(r.in);
    EXPECT_TRUE(got.starts_with(r.out)) << r.in << "\n  got: " << got;
  }
}

}  // namespace
