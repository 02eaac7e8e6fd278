// Query records, JSON body rejections, the streaming choice, SSE framing and the shared records.

#include <gtest/gtest.h>

#include "qnl_net/extract.hpp"
#include "qnl_net/json_extract.hpp"
#include "qnl_net/sse.hpp"
#include "qnl_wire/json_reader.hpp"

namespace {

using qnl_net::QueryField;
using qnl_net::QueryKind;

constexpr QueryField kAuthSession[] = {{"credential_id", QueryKind::Text, true}};
constexpr QueryField kRuntimeLog[] = {{"limit", QueryKind::U64, false}};
constexpr QueryField kProject[] = {{"slug", QueryKind::Text, true}};

std::string rejection(std::optional<std::string> q, std::span<const QueryField> fields) {
  auto r = qnl_net::read_query(q, fields);
  if (r) return "ok";
  EXPECT_EQ(r.error().status, 400);
  EXPECT_EQ(r.error().headers.get("content-type"), "text/plain; charset=utf-8");
  return r.error().body;
}

TEST(Query, RecordsAndRejections) {
  const std::string p = "Failed to deserialize query string: ";
  EXPECT_EQ(rejection(std::nullopt, kAuthSession), p + "missing field `credential_id`");
  EXPECT_EQ(rejection("other=1&x", kAuthSession), p + "missing field `credential_id`");
  EXPECT_EQ(rejection("credential_id=a&credential_id=b", kAuthSession), p + "duplicate field `credential_id`");
  EXPECT_EQ(rejection("limit=abc", kRuntimeLog), p + "limit: invalid digit found in string");
  EXPECT_EQ(rejection("limit=", kRuntimeLog), p + "limit: cannot parse integer from empty string");
  EXPECT_EQ(rejection("limit=-1", kRuntimeLog), p + "limit: invalid digit found in string");
  EXPECT_EQ(rejection("limit=%2B", kRuntimeLog), p + "limit: invalid digit found in string");
  EXPECT_EQ(rejection("limit=18446744073709551616", kRuntimeLog),
            p + "limit: number too large to fit in target type");

  auto q = qnl_net::read_query(std::string("limit=%2B5&zzz=%FF"), kRuntimeLog);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->u64("limit"), 5u);
  q = qnl_net::read_query(std::string("limit=18446744073709551615"), kRuntimeLog);
  EXPECT_EQ(q->u64("limit"), UINT64_MAX);
  q = qnl_net::read_query(std::string("limit=0"), kRuntimeLog);
  EXPECT_EQ(q->u64("limit"), 0u);
  q = qnl_net::read_query(std::nullopt, kRuntimeLog);
  EXPECT_EQ(q->u64("limit"), std::nullopt);
  q = qnl_net::read_query(std::string("slug="), kProject);
  EXPECT_EQ(q->text("slug"), "");
  q = qnl_net::read_query(std::string("slug=a+b%2Fc&Slug=x"), kProject);
  EXPECT_EQ(q->text("slug"), "a b/c");
}

TEST(JsonBody, ContentTypeAndSyntax) {
  struct Case {
    const char* content_type;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},        {"application/json; charset=utf-8", true},
      {"Application/JSON", true},        {"application/problem+json", true},
      {"text/json", false},              {"text/plain", false},
      {"application/jsonx", false},      {"application/json; charset", false},
      {"application", false},            {"application/json\x80", false},
  };
  for (const auto& c : cases) {
    qnl_net::Headers h{{"Content-Type", c.content_type}};
    EXPECT_EQ(qnl_net::is_json_content_type(h), c.json) << c.content_type;
  }
  EXPECT_FALSE(qnl_net::is_json_content_type({}));

  qnl_net::Request req;
  req.body = "{\"a\":1}";
  auto r = qnl_net::json_body(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 415);
  EXPECT_EQ(r.error().body, "Expected request with `Content-Type: application/json`");

  req.headers.add("content-type", "application/json");
  req.body = "{";
  r = qnl_net::json_body(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 400);
  EXPECT_TRUE(r.error().body.starts_with("Failed to parse the request body as JSON: ")) << r.error().body;

  req.body = " {\"a\":[1,2]} ";
  r = qnl_net::json_body(req);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_object());

  auto data = qnl_net::json_data_rejection("missing field `a`");
  EXPECT_EQ(data.status, 422);
  EXPECT_EQ(data.body, "Failed to deserialize the JSON body into the target type: missing field `a`");
  auto big = qnl_net::body_too_large();
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
}

struct Policy {
  std::string session;
  std::optional<std::uint32_t> limit;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Policy> =
    qnl_wire::record<Policy>("Policy", qnl_wire::field<&Policy::session>("session"),
                             qnl_wire::field<&Policy::limit>("limit").omit_if_absent());

namespace {

TEST(JsonBody, RecordsGive422WhenTheShapeIsWrong) {
  qnl_net::Request req;
  req.headers.add("content-type", "application/json; charset=utf-8");
  struct Case {
    std::string body;
    unsigned status;
    std::string text;
  };
  const std::vector<Case> cases{
      {R"({"session":"s","limit":3})", 200, ""},
      {"[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct Policy with 2 "
       "elements at line 1 column 2"},
      {R"({"limit":1})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `session` at line 1 column 11"},
      {"{", 400, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    req.body = c.body;
    auto r = qnl_net::json_record_body<Policy>(req);
    if (c.status == 200) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->session, "s");
      EXPECT_EQ(r->limit, 3u);
      auto answer = qnl_net::json_record_answer(200, *r);
      EXPECT_EQ(answer.body, R"({"session":"s","limit":3})");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().body, c.text);
  }
}

TEST(JsonAnswer, WriterFailureIsPlainText500) {
  auto ok = qnl_net::json_answer(201, std::string("{\"a\":1}"));
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(ok.headers.get("content-type"), "application/json");
  auto bad = qnl_net::json_answer(200, std::unexpected(std::string("key must be a string")));
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(bad.body, "key must be a string");
}

TEST(WantsEventStream, BodyThenAcceptHeader) {
  auto body = [](const char* text) { return *qnl_wire::parse_json(text); };
  struct Case {
    const char* body;
    std::optional<std::string> accept;
    bool expected;
  };
  const Case cases[] = {
      {R"({"stream":true})", std::nullopt, true},
      {R"({"stream":false})", "TEXT/EVENT-STREAM", true},
      {R"({"stream":"true"})", "application/json", false},
      {R"([1])", "text/event-stream", true},
      {R"({"stream":1})", std::nullopt, false},
      {R"({})", "application/json, text/event-stream;q=0.1", true},
      {R"({})", "text/event-stream\x80", false},
  };
  for (const auto& c : cases) {
    qnl_net::Headers h;
    if (c.accept) {
      h.add("Accept", *c.accept);
      h.add("accept", "text/event-stream");  // only the first value counts
    }
    EXPECT_EQ(qnl_net::wants_event_stream(h, body(c.body)), c.expected) << c.body;
  }
}

TEST(SseFraming, EventsAndNames) {
  auto ev = qnl_net::named_event("posture.updated", R"({"a":"x\ny"})");
  ASSERT_TRUE(ev);
  EXPECT_EQ(qnl_net::encode_event(*ev), "event: posture.updated\ndata: {\"a\":\"x\\ny\"}\n\n");
  // A raw line break in the data starts a new data line instead of breaking the event.
  EXPECT_EQ(qnl_net::encode_event({"e", "a\nb\r\nc\rd"}), "event: e\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
  EXPECT_EQ(qnl_net::encode_event({"runtime.logs.snapshot", "{}"}), "event: runtime.logs.snapshot\ndata: {}\n\n");
  EXPECT_FALSE(qnl_net::named_event("a\nb", "{}"));
  EXPECT_FALSE(qnl_net::named_event("", "{}"));
  auto failed = qnl_net::named_json_event("x", std::unexpected(std::string("boom")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "boom");
}

TEST(HttpTypes, StatusTextAndHeaders) {
  EXPECT_EQ(qnl_net::status_text(401), "401 Unauthorized");
  EXPECT_EQ(qnl_net::status_text(502), "502 Bad Gateway");
  EXPECT_EQ(qnl_net::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(qnl_net::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(qnl_net::status_text(299), "299 <unknown status code>");

  qnl_net::Headers h;
  h.add("X-Trace", "1");
  h.add("Other", "o");
  h.add("x-trace", "2");
  EXPECT_EQ(h.get("x-TRACE"), "1");
  EXPECT_EQ(h.get_all("x-trace"), (std::vector<std::string_view>{"1", "2"}));
  h.set("X-Trace", "3");
  EXPECT_EQ(h.get_all("x-trace"), (std::vector<std::string_view>{"3"}));
  EXPECT_EQ(h.begin()->name, "X-Trace");
  h.remove("x-trace");
  EXPECT_EQ(h.size(), 1u);

  EXPECT_TRUE(qnl_net::is_writable_header("x-tarnu-version", "1.0 (a; b)\t"));
  EXPECT_FALSE(qnl_net::is_writable_header("x", "a\r\nset-cookie: x"));
  EXPECT_FALSE(qnl_net::is_writable_header("x", std::string("a\0b", 3)));
  EXPECT_FALSE(qnl_net::is_writable_header("bad name", "v"));
  EXPECT_FALSE(qnl_net::is_writable_header("", "v"));
}

}  // namespace
