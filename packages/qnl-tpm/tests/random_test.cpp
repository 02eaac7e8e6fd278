// The collecting loop of the random-bytes command, over a stand-in TPM2_GetRandom.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qnl_tpm/error.hpp"
#include "worker_cmds/handlers.hpp"

namespace {

using qnl_tpm::handlers::collect_random_bytes;

// Answers like the stack: a malloc'd TPM2B_DIGEST, with `give(ask)` bytes of value `fill`.
struct FakeTpm {
  std::vector<std::uint16_t> asks;
  std::function<std::uint16_t(std::uint16_t)> give = [](std::uint16_t ask) { return ask; };
  std::uint8_t fill = 0x42;
  TSS2_RC fail_on_call = 0;  // 1-based call number that fails, 0 for none
  TSS2_RC operator()(std::uint16_t ask, TPM2B_DIGEST** answer) {
    asks.push_back(ask);
    if (fail_on_call != 0 && asks.size() == fail_on_call) return 0x00000922;
    auto* d = static_cast<TPM2B_DIGEST*>(std::calloc(1, sizeof(TPM2B_DIGEST)));
    d->size = give(ask);
    std::memset(d->buffer, fill, d->size);
    *answer = d;
    return TSS2_RC_SUCCESS;
  }
};

std::size_t size_of(const qnl_tpm::TpmReply& r) { return std::get<qnl_tpm::resp::RandomBytes>(*r).value.size(); }

TEST(RandomBytesLoop, SplitsByTheTpmLimit) {
  FakeTpm tpm;
  auto r = collect_random_bytes(100, std::ref(tpm));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(size_of(r), 100u);
  EXPECT_EQ(tpm.asks, (std::vector<std::uint16_t>{64, 36}));

  FakeTpm none;
  auto empty = collect_random_bytes(0, std::ref(none));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(size_of(empty), 0u);
  EXPECT_TRUE(none.asks.empty());
}

TEST(RandomBytesLoop, ShortAnswersAreToppedUpAndLongOnesCut) {
  FakeTpm short_tpm;
  short_tpm.give = [](std::uint16_t ask) { return static_cast<std::uint16_t>(ask > 10 ? 10 : ask); };
  auto r = collect_random_bytes(25, std::ref(short_tpm));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(size_of(r), 25u);
  EXPECT_EQ(short_tpm.asks, (std::vector<std::uint16_t>{25, 15, 5}));

  FakeTpm long_tpm;
  long_tpm.give = [](std::uint16_t) { return std::uint16_t{64}; };
  auto cut = collect_random_bytes(3, std::ref(long_tpm));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(size_of(cut), 3u);
}

TEST(RandomBytesLoop, EndlessEmptyAnswersStopWithAnError) {
  FakeTpm empty;
  empty.give = [](std::uint16_t) { return std::uint16_t{0}; };
  auto r = collect_random_bytes(10, std::ref(empty));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "TPM returned no random bytes");
  EXPECT_EQ(empty.asks.size(), static_cast<std::size_t>(qnl_tpm::handlers::kMaxEmptyRandomAnswers));

  // An empty answer now and then is tolerated.
  FakeTpm flaky;
  int n = 0;
  flaky.give = [&](std::uint16_t ask) { return static_cast<std::uint16_t>(++n % 2 == 0 ? 0 : (ask > 4 ? 4 : ask)); };
  auto ok = collect_random_bytes(40, std::ref(flaky));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(size_of(ok), 40u);
}

TEST(RandomBytesLoop, FirstFailureEndsTheCommand) {
  FakeTpm tpm;
  tpm.fail_on_call = 2;
  auto r = collect_random_bytes(100, std::ref(tpm));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(qnl_tpm::tss_rc(r.error()), 0x00000922u);
  EXPECT_EQ(qnl_tpm::classify_tpm_error(r.error()), qnl_tpm::TpmErrorClass::Transient);
}

}  // namespace
