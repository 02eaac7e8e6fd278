// The worker's queue, ordering, replies and shutdown, with a stand-in dispatcher (no TPM).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_runtime/timeout.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "worker_internal.hpp"

namespace {

using namespace qnl_tpm;
using namespace std::chrono_literals;
using qnl_runtime::Task;

// Records the order in which commands ran; a RandomBytes with count 0 holds the worker until the
// gate opens. Answers RandomBytes with the two low bytes of the count, so replies can be matched.
struct Recorder {
  std::mutex m;
  std::vector<std::uint64_t> seen;
  std::promise<void> entered;
  std::promise<void> gate_open;
  std::shared_future<void> gate = gate_open.get_future().share();

  Dispatcher dispatcher() {
    return [this](TpmWorkerState&, TpmWorkerCommand c) -> TpmReply {
      auto* r = std::get_if<cmd::RandomBytes>(&c);
      if (r == nullptr) return std::unexpected(qnl_error::Error("TPM failure: no such thing"));
      if (r->count == 0) {
        entered.set_value();
        gate.wait();
      }
      {
        std::lock_guard l(m);
        seen.push_back(r->count);
      }
      return resp::RandomBytes{{static_cast<std::uint8_t>(r->count & 0xFF), static_cast<std::uint8_t>(r->count >> 8)}};
    };
  }
};

std::unique_ptr<TpmWorkerState> no_tpm() { return std::make_unique<TpmWorkerState>(nullptr, nullptr); }

std::uint64_t id_of(const TpmReply& r) {
  const auto& b = std::get<resp::RandomBytes>(*r).value;
  return b.at(0) | (static_cast<std::uint64_t>(b.at(1)) << 8);
}

using ReplyRx = qnl_runtime::OneshotReceiver<TpmReply>;

// Puts a request on the queue without waiting for its reply.
Task<std::optional<ReplyRx>> enqueue(const TpmContextHandle& h, std::uint64_t id) {
  auto slot = qnl_runtime::oneshot<TpmReply>();
  // A named value: g++ 12 destroys a temporary passed by value to a coroutine twice.
  TpmWorkerRequest request{cmd::RandomBytes{id}, std::move(slot.first)};
  bool ok = co_await h.requests().send(std::move(request));
  EXPECT_TRUE(ok);
  co_return std::optional<ReplyRx>(std::move(slot.second));
}

TEST(TpmWorker, FullQueueHoldsTheNextSenderAndKeepsEachSendersOrder) {
  Recorder rec;
  auto handle = start_worker_with(no_tpm(), rec.dispatcher());
  ASSERT_TRUE(handle.has_value());
  qnl_runtime::Runtime rt(4);

  // The worker takes the first request and holds it: the queue is now empty and the worker busy.
  auto blocker = std::move(*rt.block_on(enqueue(*handle, 0)));
  rec.entered.get_future().wait();

  // Four senders fill the 64 places, each sending 16 requests in its own order.
  std::vector<std::future<std::vector<ReplyRx>>> senders;
  for (std::uint64_t s = 0; s < 4; ++s) {
    senders.push_back(qnl_runtime::asio::co_spawn(
        rt.context(),
        [&, s]() -> Task<std::vector<ReplyRx>> {
          std::vector<ReplyRx> rxs;
          for (std::uint64_t i = 0; i < 16; ++i) rxs.push_back(std::move(*co_await enqueue(*handle, 1 + s * 16 + i)));
          co_return rxs;
        },
        qnl_runtime::asio::use_future));
  }
  std::vector<std::vector<ReplyRx>> queued;
  for (auto& f : senders) queued.push_back(f.get());

  // Full: a 65th request cannot enter...
  TpmWorkerRequest probe{cmd::RandomBytes{999}, qnl_runtime::oneshot<TpmReply>().first};
  EXPECT_FALSE(handle->requests().try_send(probe));
  // ...and a 65th sender waits.
  std::atomic<bool> admitted{false};
  auto last = qnl_runtime::asio::co_spawn(
      rt.context(),
      [&]() -> Task<TpmReply> {
        auto rx = co_await enqueue(*handle, 65);
        admitted = true;
        auto r = co_await rx->recv();
        co_return std::move(*r);
      },
      qnl_runtime::asio::use_future);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(admitted.load());

  rec.gate_open.set_value();
  EXPECT_EQ(id_of(*blocker.blocking_recv()), 0u);
  for (auto& rxs : queued) {
    for (auto& rx : rxs) {
      auto r = rx.blocking_recv();
      ASSERT_TRUE(r.has_value());
      ASSERT_TRUE(r->has_value());
    }
  }
  EXPECT_EQ(id_of(last.get()), 65u);
  EXPECT_TRUE(admitted.load());

  std::lock_guard l(rec.m);
  ASSERT_EQ(rec.seen.size(), 66u);
  EXPECT_EQ(rec.seen.front(), 0u);
  EXPECT_EQ(rec.seen.back(), 65u);
  std::map<std::uint64_t, std::uint64_t> last_of_sender;
  for (std::size_t i = 1; i + 1 < rec.seen.size(); ++i) {
    const std::uint64_t id = rec.seen[i];
    const std::uint64_t sender = (id - 1) / 16;
    if (last_of_sender.count(sender)) {
      EXPECT_LT(last_of_sender[sender], id);
    }
    last_of_sender[sender] = id;
  }
}

TEST(TpmWorker, RepliesReachTheirOwnCallers) {
  Recorder rec;
  rec.gate_open.set_value();
  auto handle = start_worker_with(no_tpm(), rec.dispatcher());
  ASSERT_TRUE(handle.has_value());
  qnl_runtime::Runtime rt(4);
  std::vector<std::future<TpmReply>> calls;
  for (std::uint64_t i = 1; i <= 200; ++i) {
    calls.push_back(qnl_runtime::asio::co_spawn(rt.context(), call(*handle, cmd::RandomBytes{i}),
                                                qnl_runtime::asio::use_future));
  }
  for (std::uint64_t i = 1; i <= 200; ++i) EXPECT_EQ(id_of(calls[i - 1].get()), i);
  // A worker failure comes back as it is, without "worker send" or "worker recv" in front.
  auto failed = rt.block_on(call(*handle, cmd::GetTpmInfo{}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "TPM failure: no such thing");
}

TEST(TpmWorker, ReleasingTheLastHandleDrainsTheQueueAndEndsTheThread) {
  Recorder rec;
  std::optional<TpmContextHandle> handle;
  {
    auto h = start_worker_with(no_tpm(), rec.dispatcher());
    ASSERT_TRUE(h.has_value());
    handle.emplace(std::move(*h));
  }
  qnl_runtime::Runtime rt(2);
  auto blocker = std::move(*rt.block_on(enqueue(*handle, 0)));
  rec.entered.get_future().wait();
  EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 1u);
  std::vector<ReplyRx> queued;
  for (std::uint64_t i = 1; i <= 10; ++i) queued.push_back(std::move(*rt.block_on(enqueue(*handle, i))));

  std::atomic<bool> released{false};
  std::thread releaser([&] {
    handle.reset();  // waits for the worker
    released = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(released.load());
  rec.gate_open.set_value();
  releaser.join();
  // The release returned only after the thread ended, and every queued request was answered.
  EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 0u);
  for (std::uint64_t i = 1; i <= 10; ++i) {
    auto r = queued[i - 1].blocking_recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(id_of(*r), i);
  }
}

TEST(TpmWorker, LastHandleReleasedOnTheWorkerItselfDoesNotDeadlock) {
  std::optional<TpmContextHandle> handle;
  std::atomic<int> served{0};
  auto h = start_worker_with(no_tpm(), [&](TpmWorkerState&, TpmWorkerCommand) -> TpmReply {
    ++served;
    handle.reset();  // the only handle goes away on the worker thread
    return resp::Flushed{};
  });
  ASSERT_TRUE(h.has_value());
  handle.emplace(std::move(*h));
  auto [tx, rx] = qnl_runtime::oneshot<TpmReply>();
  qnl_runtime::Runtime rt(2);
  auto& requests = handle->requests();
  TpmWorkerRequest request{cmd::FlushObject{}, std::move(tx)};
  EXPECT_TRUE(rt.block_on(requests.send(std::move(request))));
  auto reply = rx.blocking_recv();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(std::holds_alternative<resp::Flushed>(**reply));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (qnl_tpm_testing::thread_count_named("tpm-worker") != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 0u);
  EXPECT_EQ(served.load(), 1);
}

TEST(TpmWorker, AbandonedRequestStillRunsAndTheNextIsServed) {
  Recorder rec;
  auto handle = start_worker_with(no_tpm(), rec.dispatcher());
  ASSERT_TRUE(handle.has_value());
  qnl_runtime::Runtime rt(2);
  auto abandoned = call(*handle, cmd::RandomBytes{0});
  auto r = rt.block_on(qnl_runtime::with_timeout(20ms, std::move(abandoned)));
  EXPECT_FALSE(r.has_value());  // the caller stopped waiting
  rec.gate_open.set_value();
  auto next = rt.block_on(call(*handle, cmd::RandomBytes{7}));
  EXPECT_EQ(id_of(next), 7u);
  std::lock_guard l(rec.m);
  EXPECT_EQ(rec.seen, (std::vector<std::uint64_t>{0, 7}));
}

// `call` against a queue whose receiving end the test holds.
TEST(TpmWorkerCall, SendAndReceiveFailures) {
  qnl_runtime::Runtime rt(2);
  {
    auto [tx, rx] = qnl_runtime::bounded<TpmWorkerRequest>(kWorkerQueueCapacity);
    TpmContextHandle handle(std::move(tx), nullptr);
    rx.close();
    auto r = rt.block_on(call(handle, cmd::GetTpmInfo{}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "worker send: channel closed");
  }
  {
    auto [tx, rx] = qnl_runtime::bounded<TpmWorkerRequest>(kWorkerQueueCapacity);
    TpmContextHandle handle(std::move(tx), nullptr);
    auto pending = qnl_runtime::asio::co_spawn(rt.context(), call(handle, cmd::GetTpmInfo{}),
                                               qnl_runtime::asio::use_future);
    {
      auto request = rx.blocking_recv();  // taken, then dropped without an answer
      ASSERT_TRUE(request.has_value());
    }
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "worker recv: channel closed");
  }
}

// A handle whose "worker" answers every request with `answer`.
struct FixedAnswer {
  std::optional<TpmContextHandle> handle;
  std::atomic<int> requests{0};
  explicit FixedAnswer(std::function<TpmWorkerResponse()> answer) {
    auto h = start_worker_with(no_tpm(), [this, answer](TpmWorkerState&, TpmWorkerCommand) -> TpmReply {
      ++requests;
      return answer();
    });
    handle.emplace(std::move(*h));
  }
};

TEST(TpmAdapters, AcceptOneKindAndNameTheOthers) {
  qnl_runtime::Runtime rt(2);
  FixedAnswer loaded([] { return TpmWorkerResponse{resp::ObjectLoaded{KeyHandle{1}}}; });
  auto f = rt.block_on(flush_object(*loaded.handle, KeyHandle{1}));
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), "Unexpected worker response for FlushObject: ObjectLoaded(KeyHandle { value: 1 })");
  auto p = rt.block_on(read_public_name(*loaded.handle, KeyHandle{1}));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message().rfind("unexpected worker response for ReadPublicName: ObjectLoaded(", 0), 0u);
  auto i = rt.block_on(get_tpm_info(*loaded.handle));
  ASSERT_FALSE(i.has_value());
  EXPECT_EQ(i.error().message().rfind("unexpected worker response for GetTpmInfo: ", 0), 0u);
  auto rb = rt.block_on(random_bytes(*loaded.handle, 4));
  ASSERT_FALSE(rb.has_value());
  EXPECT_EQ(rb.error().message(), "Unexpected worker response variant for RandomBytes");

  FixedAnswer many([] { return TpmWorkerResponse{resp::RandomBytes{Bytes(40, 7)}}; });
  auto cut = rt.block_on(random_bytes(*many.handle, 32));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size(), 32u);
  auto none = rt.block_on(random_bytes(*many.handle, 0));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(many.requests.load(), 1);  // nothing was sent for a count of 0

  FixedAnswer flushed([] { return TpmWorkerResponse{resp::Flushed{}}; });
  EXPECT_TRUE(rt.block_on(flush_object(*flushed.handle, KeyHandle{1})).has_value());
}

TEST(TpmWorkerState, SessionIdsStartAtOnePerContext) {
  TpmWorkerState a(nullptr, nullptr), b(nullptr, nullptr);
  EXPECT_EQ(a.take_session_id(), 1u);
  EXPECT_EQ(a.take_session_id(), 2u);
  EXPECT_EQ(b.take_session_id(), 1u);
  EXPECT_EQ(following_session_id(std::numeric_limits<std::uint64_t>::max()), 1u);
  EXPECT_EQ(following_session_id(41), 42u);
}

}  // namespace
