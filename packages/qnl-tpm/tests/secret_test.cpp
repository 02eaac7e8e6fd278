#include "qnl_tpm/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "qnl_tpm/command.hpp"

namespace {

using qnl_tpm::SecretBytes;

// Every allocation released while the observer is installed, with whether it was all zeros.
struct Released {
  std::size_t capacity;
  bool all_zero;
};
std::vector<Released>* g_released = nullptr;

void observe(const std::uint8_t* data, std::size_t capacity) {
  if (g_released == nullptr) return;
  g_released->push_back({capacity, std::all_of(data, data + capacity, [](std::uint8_t b) { return b == 0; })});
}

class SecretBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_released = &released;
    foundation::detail::set_secret_release_observer(observe);
  }
  void TearDown() override {
    foundation::detail::set_secret_release_observer(nullptr);
    g_released = nullptr;
  }
  std::vector<Released> released;
};

TEST_F(SecretBytesTest, EmptyBufferWithCapacityIsWipedWhole) {
  {
    auto s = SecretBytes::with_capacity(64);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.capacity(), 64u);
    // Scribble into the reserved space the way a TPM answer written in place would.
    std::fill(s.data(), s.data() + 64, 0xAB);
  }
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].capacity, 64u);
  EXPECT_TRUE(released[0].all_zero);
}

TEST_F(SecretBytesTest, GrownContentIsWipedOverTheWholeAllocation) {
  {
    auto s = SecretBytes::with_capacity(64);
    std::vector<std::uint8_t> ten(10, 0x11), thirty(30, 0x22);
    s.append(ten);
    s.append(thirty);
    EXPECT_EQ(s.size(), 40u);
    EXPECT_EQ(s.capacity(), 64u);
  }
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].capacity, 64u);
  EXPECT_TRUE(released[0].all_zero);
}

TEST_F(SecretBytesTest, GrowingPastCapacityWipesTheOldAllocation) {
  std::vector<std::uint8_t> bytes(16, 0x5A);
  auto s = SecretBytes::with_capacity(16);
  s.append(bytes);
  s.append(bytes);  // moves to a larger allocation
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].capacity, 16u);
  EXPECT_TRUE(released[0].all_zero);
  EXPECT_EQ(s.size(), 32u);
  EXPECT_EQ(s.view()[31], 0x5A);
}

TEST_F(SecretBytesTest, MovesHandOverCopiesAreWipedOnTheirOwn) {
  {
    SecretBytes a(std::string_view("pin-1234"));
    SecretBytes b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 0u);
    SecretBytes c = b;
    EXPECT_EQ(b, c);
    EXPECT_NE(b.data(), c.data());
  }
  ASSERT_EQ(released.size(), 2u);
  EXPECT_TRUE(released[0].all_zero);
  EXPECT_TRUE(released[1].all_zero);
}

TEST_F(SecretBytesTest, AbsentOptionalReleasesNothing) {
  { std::optional<SecretBytes> none; }
  { SecretBytes empty; }
  EXPECT_TRUE(released.empty());
}

TEST_F(SecretBytesTest, TakeWipesTheSourceVector) {
  std::vector<std::uint8_t> v = {1, 2, 3};
  auto s = SecretBytes::take(std::move(v));
  EXPECT_EQ(s.size(), 3u);
  EXPECT_TRUE(v.empty());
}

TEST_F(SecretBytesTest, UnsentCommandsWipeEverySecretTheyHold) {
  {
    qnl_tpm::TpmWorkerCommand c = qnl_tpm::cmd::SealDataObject{SecretBytes(std::string_view("sealed secret")), {}, {}};
    qnl_tpm::TpmWorkerCommand a = qnl_tpm::cmd::ActivateCredentialWithPolicy{
        SecretBytes(std::string_view("blob")), SecretBytes(std::string_view("seed")), {}, {}, {}};
    // A PolicyOr whose branch is itself a PolicyOr: the whole chain goes.
    qnl_tpm::SignAuth inner{qnl_tpm::SignAuth::AuthValue{SecretBytes(std::string_view("inner"))}};
    qnl_tpm::SignAuth::PolicyOr mid;
    mid.branch_auth = std::make_unique<qnl_tpm::SignAuth>(std::move(inner));
    mid.branches.emplace_back(std::string_view("digest-a"));
    qnl_tpm::SignAuth::PolicyOr outer;
    outer.branch_auth = std::make_unique<qnl_tpm::SignAuth>(qnl_tpm::SignAuth{std::move(mid)});
    qnl_tpm::TpmWorkerCommand s =
        qnl_tpm::cmd::SignDigest{qnl_tpm::SignAuth{std::move(outer)}, {1, 2}, {}, {}};
  }
  // data, credential_blob, secret, the inner auth value and the branch digest.
  ASSERT_EQ(released.size(), 5u);
  for (const auto& r : released) EXPECT_TRUE(r.all_zero);
}

}  // namespace
