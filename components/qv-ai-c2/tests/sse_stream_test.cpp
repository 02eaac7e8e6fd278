#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_ai_c2/sse_stream.hpp"

using namespace qv_ai_c2;

namespace {

// A scripted body: chunks, then the end or a failure; counts its reads.
struct Script {
  std::vector<std::string> chunks;
  std::optional<std::string> failure;
  std::size_t reads = 0;
};

class ScriptedSource final : public ChunkSource {
 public:
  explicit ScriptedSource(Script* s) : s_(s) {}
  qnl_runtime::Task<std::expected<std::optional<std::string>, qnl_error::Error>> next() override {
    const std::size_t i = s_->reads++;
    if (i < s_->chunks.size()) co_return std::optional<std::string>(s_->chunks[i]);
    if (s_->failure) co_return std::unexpected(qnl_error::Error(*s_->failure));
    co_return std::optional<std::string>();
  }

 private:
  Script* s_;
};

// Each item as text: the event's data, "error: <text>", or "end"; with the reads made so far.
qnl_runtime::Task<std::vector<std::string>> drain(SseEventStream* stream, Script* script) {
  std::vector<std::string> out;
  for (;;) {
    auto item = co_await stream->next_event();
    std::string line;
    if (!item) {
      line = "end";
    } else if (!*item) {
      line = "error: " + to_string(item->error());
    } else {
      line = (*item)->data;
    }
    out.push_back(line + " @" + std::to_string(script->reads));
    if (!item) break;
  }
  co_return out;
}

std::vector<std::string> run(Script& script, std::size_t bound = SseParser::kDefaultMaxEvent) {
  qnl_runtime::Runtime rt(1);
  SseEventStream stream(std::make_unique<ScriptedSource>(&script), bound);
  return rt.block_on(drain(&stream, &script));
}

using V = std::vector<std::string>;

TEST(SseEventStream, YieldsEventsInOrderReadingOnlyWhenTheQueueIsEmpty) {
  Script three{{"data: 1\n\ndata: 2\n\ndata: 3\n\n"}};
  EXPECT_EQ(run(three), (V{"1 @1", "2 @1", "3 @1", "end @2"}));

  Script split{{"data: a", "bc\n", ": only a comment\n", "\n", "data: d\n\n"}};
  EXPECT_EQ(run(split), (V{"abc @4", "d @5", "end @6"}));

  Script incomplete{{"data: x\n\ndata: y\n"}};
  EXPECT_EQ(run(incomplete), (V{"x @1", "end @2"}));
}

TEST(SseEventStream, ErrorsAreItems) {
  Script bad_utf8{{"data: a\n\n", "\xFF", "data: b\n\n"}};
  EXPECT_EQ(run(bad_utf8), (V{"a @1", "error: Invalid UTF-8 in SSE data @2", "b @3", "end @4"}));

  Script failing{{"data: a\n\ndata: partial"}, "connection error: reset"};
  EXPECT_EQ(run(failing), (V{"a @1", "error: Stream error: connection error: reset @2", "end @2"}));

  // Events completed before the bound broke are handed out first; the body is not read again.
  Script too_long{{"data: a\n\ndata: 0123456789abcdef\n\n", "data: b\n\n"}};
  EXPECT_EQ(run(too_long, 16), (V{"a @1", "error: Stream error: SSE event exceeds 16 bytes @1", "end @1"}));
}

}  // namespace
