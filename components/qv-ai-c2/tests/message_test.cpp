#include <gtest/gtest.h>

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

}  // namespace
