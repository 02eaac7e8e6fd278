#include <gtest/gtest.h>

#include <chrono>

#include "qnl_runtime/runtime.hpp"
#include "qv_ai_c2/pending.hpp"

using namespace qv_ai_c2;
using namespace std::chrono_literals;

namespace {

MessageId id(std::int64_t n) { return MessageId{n}; }
Message reply(std::int64_t n) { return Message::response(id(n), qnl_wire::JsonValue(n)); }

// What a waiter received: the reply's JSON, the error's text, or "nothing" (sender gone).
std::string received(qnl_runtime::Runtime& rt, qnl_runtime::OneshotReceiver<PendingReply>& rx) {
  auto got = rt.block_on(rx.recv());
  if (!got) return "nothing";
  if (!*got) return "error: " + to_string(got->error());
  return Message::to_json(**got);
}

TEST(PendingRequests, EachEntryLeavesOnceThroughWhoeverTakesIt) {
  qnl_runtime::Runtime rt(1);
  PendingRequests pending(30s);
  auto first = pending.register_request(id(1), "m");
  auto second = pending.register_request(id(1), "m");  // replaces the first
  auto other = pending.register_request(id(2), "m");
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_EQ(received(rt, first), "nothing");
  EXPECT_TRUE(pending.complete(id(1), reply(1)));
  EXPECT_EQ(received(rt, second), R"({"jsonrpc":"2.0","result":1,"id":1})");
  EXPECT_FALSE(pending.complete(id(1), reply(1)));
  EXPECT_FALSE(pending.fail(id(9), ChannelError(ChannelError::Simple::Closed)));
  EXPECT_TRUE(pending.fail(id(2), ChannelError(ChannelError::Timeout{30s})));
  EXPECT_EQ(received(rt, other), "error: Request timed out after 30s");
  // A waiter that is gone: the reply is dropped, the entry still found.
  { auto dropped = pending.register_request(id(3), "m"); }
  EXPECT_TRUE(pending.complete(id(3), reply(3)));
  EXPECT_EQ(pending.size(), 0u);
}

TEST(PendingRequests, ExpiryAndShutdownFailTheWaiters) {
  qnl_runtime::Runtime rt(1);
  // An age equal to the time-out expires: with a time-out of zero every entry does.
  PendingRequests none(0s);
  EXPECT_EQ(none.cleanup_expired(), 0u);
  auto expired = none.register_request(MessageId{std::string("a")}, "m");
  EXPECT_EQ(none.cleanup_expired(), 1u);
  EXPECT_EQ(received(rt, expired), "error: Request timed out after 0ns");
  PendingRequests later(1h);
  auto young = later.register_request(id(1), "m");
  EXPECT_EQ(later.cleanup_expired(), 0u);

  struct Row {
    ChannelError given;
    const char* each;
  };
  for (const auto& row : {Row{ChannelError(ChannelError::Simple::Closed), "error: Channel closed"},
                          Row{ChannelError(ChannelError::Simple::Cancelled), "error: Request cancelled"},
                          Row{ChannelError::internal("x"), "error: Channel closed"}}) {
    PendingRequests table(30s);
    std::vector<qnl_runtime::OneshotReceiver<PendingReply>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(table.register_request(id(i), "m"));
    table.fail_all(row.given);
    EXPECT_EQ(table.size(), 0u);
    for (auto& w : waiters) EXPECT_EQ(received(rt, w), row.each);
  }
}

}  // namespace
