#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_ai_c2/sse.hpp"

using namespace qv_ai_c2;

namespace {

std::string show(const std::vector<SseEvent>& events) {
  std::string out;
  for (const auto& e : events) out += debug_string(e) + "\n";
  return out;
}

// Feeds the chunks in order; an error chunk is recorded as "error".
std::vector<SseEvent> feed_all(SseParser& p, const std::vector<std::string>& chunks) {
  std::vector<SseEvent> out;
  for (const auto& c : chunks) {
    auto r = p.feed(c);
    if (!r) {
      ADD_FAILURE() << "chunk failed: " << to_string(r.error());
      continue;
    }
    out.insert(out.end(), r->begin(), r->end());
  }
  return out;
}

SseEvent data_event(std::string data) { return SseEvent{std::nullopt, std::move(data), std::nullopt, std::nullopt}; }

TEST(SseParser, LinesAndFieldsGiveTheirEvents) {
  struct Row {
    const char* body;
    std::vector<SseEvent> events;
  };
  const Row rows[] = {
      {"data: a\n\n", {data_event("a")}},
      {"data: a\r\n\r\n", {data_event("a")}},
      {"data: a\r\r\n\n", {data_event("a")}},
      {"data:a\ndata:b\n\n", {data_event("a\nb")}},
      {"data\n\n", {data_event("")}},
      {"data:\n\n", {data_event("")}},
      {"data:  x\n\n", {data_event(" x")}},
      {"event: ping\n\ndata: x\n\n", {SseEvent{"ping", "x", std::nullopt, std::nullopt}}},
      {"id: 7\n\ndata: x\n\n", {SseEvent{std::nullopt, "x", "7", std::nullopt}}},
      {"retry: 9\n\ndata: x\n\n", {SseEvent{std::nullopt, "x", std::nullopt, 9}}},
      {"event: a\nevent: b\ndata: x\n\n", {SseEvent{"b", "x", std::nullopt, std::nullopt}}},
      {"retry: +250\ndata: x\n\n", {SseEvent{std::nullopt, "x", std::nullopt, 250}}},
      {"retry: 5\nretry: -1\nretry: 1.5\nretry:\nretry: +\nretry: ++1\nretry: 18446744073709551616\ndata: x\n\n",
       {SseEvent{std::nullopt, "x", std::nullopt, 5}}},
      {"retry: 18446744073709551615\ndata: x\n\n", {SseEvent{std::nullopt, "x", std::nullopt, 18446744073709551615u}}},
      {"DATA: x\nEvent: y\n: keep-alive\nfoo\ndata: z\n\n", {data_event("z")}},
      {": keep-alive\n\n", {}},
      {"data: a\rdata: b\n\n", {data_event("a\rdata: b")}},
      {"data: x\n", {}},
      {"data: x", {}},
      {"id: 1\ndata: a\n\ndata: b\n\n", {SseEvent{std::nullopt, "a", "1", std::nullopt}, data_event("b")}},
      {"data: 1\n\ndata: 2\n\ndata: 3\n\n", {data_event("1"), data_event("2"), data_event("3")}},
      {"\xEF\xBB\xBF" "data: x\n\ndata: y\n\n", {data_event("y")}},
  };
  for (const auto& row : rows) {
    SseParser p;
    auto r = p.feed(row.body);
    ASSERT_TRUE(r) << row.body;
    EXPECT_EQ(show(*r), show(row.events)) << debug_string(data_event(row.body));
  }
}

TEST(SseParser, AnIdHoldingNulIsIgnored) {
  SseParser p;
  auto r = p.feed(std::string("id: 1\nid: a\0b\ndata: x\n\n", 24));
  ASSERT_TRUE(r);
  EXPECT_EQ(show(*r), show({SseEvent{std::nullopt, "x", "1", std::nullopt}}));
}

TEST(SseParser, PiecesSplitAcrossChunksJoin) {
  SseParser p;
  EXPECT_EQ(show(feed_all(p, {"data: a\r", "\n\n"})), show({data_event("a")}));
  SseParser q;
  EXPECT_EQ(show(feed_all(q, {"data: \xC3", "\xA9\n\n"})), show({data_event("\xC3\xA9")}));
  SseParser r;
  EXPECT_EQ(show(feed_all(r, {"da", "ta: \xF0\x9F", "\x98", "\x80", "\n", "\n"})), show({data_event("\xF0\x9F\x98\x80")}));
}

// Every split of one body gives the events the whole body gives.
TEST(SseParser, SameEventsWholeSplitAtEveryOffsetAndByteByByte) {
  static const char kBody[] =
                               "\xEF\xBB\xBF: comment\r\n"
                               "retry: +250\r\n"
                               "id: 1\n"
                               "id: a\0b\n"
                               "event: msg\r"
                               "\n"
                               "data: caf\xC3\xA9 \xF0\x9F\x98\x80\r\n"
                               "data\n"
                               "\n"
                               "data: a\rb\n"
                               "x: y\n"
                               "\r\n"
                               "data: tail\n";
  const std::string body(kBody, sizeof(kBody) - 1);
  SseParser whole;
  auto expected = whole.feed(body);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->size(), 2u);
  EXPECT_EQ(show(*expected), show({SseEvent{"msg", "caf\xC3\xA9 \xF0\x9F\x98\x80\n", "1", 250}, data_event("a\rb")}));

  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SseParser p;
    auto got = feed_all(p, {body.substr(0, cut), body.substr(cut)});
    EXPECT_EQ(show(got), show(*expected)) << "split at " << cut;
  }
  SseParser p;
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(show(feed_all(p, bytes)), show(*expected));
}

TEST(SseParser, InvalidUtf8FailsTheChunkAndTheParserReadsOn) {
  const char* bad[] = {"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xE0\x80", "\xF4\x90", "a\x80"};
  for (const char* chunk : bad) {
    SseParser p;
    auto r = p.feed(std::string("data: x") + chunk);
    ASSERT_FALSE(r) << debug_string(data_event(chunk));
    EXPECT_EQ(to_string(r.error()), "Invalid UTF-8 in SSE data");
    EXPECT_EQ(show(feed_all(p, {"data: b\n\n"})), show({data_event("b")}));
  }
  // Text buffered before the bad chunk stays in front of the later text.
  SseParser p;
  EXPECT_TRUE(feed_all(p, {"data: a"}).empty());
  ASSERT_FALSE(p.feed("\xFF\n\n"));
  EXPECT_EQ(show(feed_all(p, {"b\n\n"})), show({data_event("ab")}));
  // A carried cut-off sequence that the next chunk does not complete fails with that chunk.
  SseParser q;
  EXPECT_TRUE(feed_all(q, {"data: \xC3"}).empty());
  ASSERT_FALSE(q.feed("x\n\n"));
  EXPECT_EQ(show(feed_all(q, {"\n\n"})), show({data_event("")}));
}

TEST(SseParser, ALineOrEventPastTheBoundBreaksTheBody) {
  constexpr std::size_t kBound = 4 * 1024 * 1024;
  SseParser p;
  const std::string piece(64 * 1024, 'x');
  std::vector<SseEvent> got = feed_all(p, {"data: ok\n\ndata: "});
  std::size_t fed = 0;
  while (fed < 5 * 1024 * 1024 && !p.broken()) {
    auto r = p.feed(piece);
    ASSERT_TRUE(r);
    fed += piece.size();
    EXPECT_LE(p.buffered(), kBound);
  }
  ASSERT_TRUE(p.broken());
  EXPECT_EQ(show(got), show({data_event("ok")}));
  EXPECT_EQ(p.buffered(), 0u);
  auto r = p.feed("\n\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "Stream error: SSE event exceeds 4194304 bytes");

  // One chunk holding a long line: the events before it are still returned.
  SseParser q(16);
  auto events = q.feed("data: a\n\ndata: 0123456789abcdef\n\n");
  ASSERT_TRUE(events);
  EXPECT_EQ(show(*events), show({data_event("a")}));
  EXPECT_TRUE(q.broken());
  // Many short data lines count against the same bound.
  SseParser s(16);
  ASSERT_TRUE(s.feed("data: 12345678\ndata: 12345678\n"));
  EXPECT_TRUE(s.broken());
  SseParser t(16);
  EXPECT_EQ(show(feed_all(t, {"data: 1234\ndata: 12345\n\n"})), show({data_event("1234\n12345")}));
  EXPECT_FALSE(t.broken());
}

TEST(SseError, Texts) {
  EXPECT_EQ(to_string(SseError{SseError::Stream{qnl_error::Error("operation timed out (read)")}}),
            "Stream error: operation timed out (read)");
  EXPECT_EQ(to_string(SseError{SseError::InvalidUtf8{}}), "Invalid UTF-8 in SSE data");
  EXPECT_EQ(to_string(SseError{SseError::InvalidJson{qnl_error::Error("EOF while parsing a value")}}),
            "Invalid JSON in event data: EOF while parsing a value");
}

}  // namespace
