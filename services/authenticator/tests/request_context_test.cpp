// The runtime log's capture: which events become entries, under which context, in what words.

#include <gtest/gtest.h>

#include "authenticator/logs/request_context.hpp"

namespace {

using namespace authenticator;
namespace log = proxy_utils::log;

log::Event event(log::Level level, std::string_view target, std::vector<log::Field> fields) {
  log::Event e{level, target, nullptr, 0, std::move(fields), {}};
  return e;
}

TEST(RuntimeLogCapture, KeepsInfoAndAboveOfTheServiceUnderAContextOnly) {
  RequestContext ctx;
  ctx.credential_id.bytes.fill(1);
  ctx.instance_id.bytes.fill(2);
  const auto error = event(log::Level::Error, "authenticator::handlers::channel",
                           {log::message("Cloud channel SSE connect failed"), log::field("status", 401)});
  // Outside a context: nothing.
  EXPECT_FALSE(runtime_log_capture(error));
  {
    RequestContextGuard guard(ctx);
    auto m = runtime_log_capture(error);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->entry.level, "error");
    EXPECT_EQ(m->entry.target, "authenticator::handlers::channel");
    EXPECT_EQ(m->entry.message, "Cloud channel SSE connect failed status=401");
    EXPECT_EQ(m->entry.seq, 0u);
    EXPECT_EQ(m->context, ctx);
    EXPECT_GT(m->entry.ts.seconds, 1700000000);

    struct Row {
      log::Level level;
      std::string_view target;
      std::vector<log::Field> fields;
      std::string outcome;  // the message, or "-" for no entry
    };
    const Row rows[] = {
        {log::Level::Info, "authenticator::x", {log::message("text"), log::field("count", 3)}, "text count=3"},
        {log::Level::Warn, "authenticator::", {log::message("w")}, "w"},
        {log::Level::Info, "authenticator::x", {log::field("a", "b"), log::field("n", true)}, "a=b n=true"},
        {log::Level::Debug, "authenticator::x", {log::message("d")}, "-"},
        {log::Level::Trace, "authenticator::x", {log::message("t")}, "-"},
        {log::Level::Info, "authenticator", {log::message("i")}, "-"},
        {log::Level::Info, "qv_ai_core::identity", {log::message("i")}, "-"},
        {log::Level::Info, "authenticator::x", {log::message("")}, "-"},
    };
    for (const auto& row : rows) {
      auto got = runtime_log_capture(event(row.level, row.target, row.fields));
      EXPECT_EQ(got ? got->entry.message : "-", row.outcome) << row.target;
    }
    // A nested guard without a context hides the outer one for its own call only.
    {
      RequestContextGuard none(std::nullopt);
      EXPECT_FALSE(runtime_log_capture(error));
    }
    EXPECT_TRUE(runtime_log_capture(error));
  }
  EXPECT_FALSE(current_request_context());
}

}  // namespace
