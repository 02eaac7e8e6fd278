#include <gtest/gtest.h>

#include "qnl_acme/eab.hpp"

namespace {

TEST(EabOptions, BothOrNeitherAndStrictBase64url) {
  auto none = qnl_acme::eab_from_options(std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  struct Row {
    std::optional<std::string> kid;
    std::optional<std::string> key;
    const char* error;
  };
  const std::string key32(43, 'A');  // 43 symbols: 32 bytes
  const Row rows[] = {
      {"kid", std::nullopt, "invalid EAB token: --eab-kid and --eab-hmac-key must both be provided together"},
      {std::nullopt, key32, "invalid EAB token: --eab-kid and --eab-hmac-key must both be provided together"},
      {"kid", "ab+/", "invalid EAB token: invalid EAB HMAC key base64url: Invalid symbol 43, offset 2."},
      {"kid", "YWJj" "ZA==", "invalid EAB token: invalid EAB HMAC key base64url: Invalid padding"},
      {"kid", "YWJjZ", "invalid EAB token: invalid EAB HMAC key base64url: Invalid input length: 5"},
      {"kid", "YR", "invalid EAB token: invalid EAB HMAC key base64url: Invalid last symbol 82, offset 1."},
      {"kid", "YW Jj", "invalid EAB token: invalid EAB HMAC key base64url: Invalid symbol 32, offset 2."},
  };
  for (const auto& r : rows) {
    auto e = qnl_acme::eab_from_options(r.kid, r.key);
    ASSERT_FALSE(e) << r.key.value_or("-");
    EXPECT_EQ(to_string(e.error()), r.error);
    EXPECT_EQ(e.error().variant(), qnl_acme::AcmeEnrollmentError::Variant::InvalidEabToken);
  }
}

TEST(EabOptions, KeysOfAnyLength) {
  qnl_runtime::Runtime rt{1};
  auto full = qnl_acme::eab_from_options("kid-1", std::string(43, 'A'));
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->key_id(), "kid-1");
  auto tag = rt.block_on((*full)->sign(brevane::Bytes{'x'}));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->size(), 32u);
  auto header = (*full)->protected_header(std::nullopt, "https://ca/new-acct");
  EXPECT_EQ(qnl_wire::to_json(header), R"({"alg":"HS256","kid":"kid-1","url":"https://ca/new-acct"})");

  // An empty key id and an empty key are accepted as given.
  auto empty = qnl_acme::eab_from_options("", "");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ((*empty)->key_id(), "");
  EXPECT_TRUE(rt.block_on((*empty)->sign(brevane::Bytes{'x'})));
}

}  // namespace
