#include <gtest/gtest.h>

#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/digest.hpp"

namespace {

using namespace foundation;
using namespace crypto_test;
using qnl_aws_lc_prov::digest_bytes;

TEST(Digest, ChunkBoundariesGiveTheOneShotDigest) {
  auto p = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  auto empty = await(p->digest(DigestAlgorithm::Sha256, {}));
  EXPECT_EQ(to_hex(empty->bytes), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (std::size_t n : {std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{3 * 65536 + 5}}) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    for (auto d : {DigestAlgorithm::Sha1, DigestAlgorithm::Sha224, DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}) {
      auto chunked = await(p->digest(d, data));
      ASSERT_TRUE(chunked);
      EXPECT_EQ(*chunked, digest_bytes(d, data).value()) << n << " " << to_string(d);
      EXPECT_EQ(chunked->algorithm, d);
    }
  }
}

TEST(Digest, MatchesOpenssl) {
  ScratchDir dir;
  Bytes data(100000, 0x5a);
  write_file(dir / "data", data);
  ASSERT_TRUE(run("openssl dgst -sha384 -binary -out " + (dir / "d") + " " + (dir / "data")));
  EXPECT_EQ(digest_bytes(DigestAlgorithm::Sha384, data)->bytes, read_file(dir / "d"));
}

TEST(Digest, SupportedSetAndRefusals) {
  auto p = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  EXPECT_EQ(await(p->supported_digests()).value(),
            (std::set<DigestAlgorithm>{DigestAlgorithm::Sha1, DigestAlgorithm::Sha224, DigestAlgorithm::Sha256,
                                       DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}));
  for (auto d : {DigestAlgorithm::Md5, DigestAlgorithm::None, DigestAlgorithm::Sha3_256}) {
    auto r = await(p->digest(d, bytes_of("abc")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::unsupported_digest(ProviderKind::Digest, d));
  }
  EXPECT_EQ(await(p->digest(DigestAlgorithm::Sha1, bytes_of("abc")))->bytes.size(), 20u);
}

TEST(Digest, LongDigestLetsOtherTasksRun) {
  // On one thread, a 4 MiB digest (64 chunks) interleaves with a task that ticks 1000 times,
  // handing control back after each tick. Without hand-backs the digest would end before the
  // first tick or after the last.
  boost::asio::io_context ctx;
  auto p = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  Bytes big(4 << 20, 1);
  int ticks = 0, seen = -1;
  boost::asio::co_spawn(ctx, [&]() -> qnl_runtime::Task<void> {
    for (int i = 0; i < 1000; ++i) {
      ticks++;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
  }, boost::asio::detached);
  boost::asio::co_spawn(ctx, [&]() -> qnl_runtime::Task<void> {
    auto r = co_await p->digest(DigestAlgorithm::Sha256, big);
    EXPECT_TRUE(r);
    seen = ticks;
  }, boost::asio::detached);
  ctx.run();
  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, 1000);
}

// RFC 4231 test cases 1 to 4, 6 and 7.
TEST(Hmac, Rfc4231Vectors) {
  struct Case {
    Bytes key;
    Bytes data;
    const char* sha256;
    const char* sha384;
    const char* sha512;
  };
  const Bytes aa131(131, 0xaa);
  const Case cases[] = {
      {Bytes(20, 0x0b), bytes_of("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {aa131, bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {aa131,
       bytes_of("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  auto p = qnl_aws_lc_prov::new_aws_lc_hmac_provider();
  for (const auto& c : cases) {
    const ByteView piece[] = {c.data};
    EXPECT_EQ(to_hex(await(p->hmac(DigestAlgorithm::Sha256, c.key, piece)).value()), c.sha256);
    EXPECT_EQ(to_hex(await(p->hmac(DigestAlgorithm::Sha384, c.key, piece)).value()), c.sha384);
    EXPECT_EQ(to_hex(await(p->hmac(DigestAlgorithm::Sha512, c.key, piece)).value()), c.sha512);
  }
}

TEST(Hmac, PiecesAreConcatenatedAndOtherHashesRefused) {
  auto p = qnl_aws_lc_prov::new_aws_lc_hmac_provider();
  const Bytes key = bytes_of("k"), ab = bytes_of("ab"), c = bytes_of("c"), abc = bytes_of("abc"), none;
  const ByteView two[] = {ab, c}, one[] = {abc}, with_empty[] = {none, abc, none};
  EXPECT_EQ(await(p->hmac(DigestAlgorithm::Sha256, key, two)), await(p->hmac(DigestAlgorithm::Sha256, key, one)));
  EXPECT_EQ(await(p->hmac(DigestAlgorithm::Sha256, key, with_empty)), await(p->hmac(DigestAlgorithm::Sha256, key, one)));
  // An empty list is the HMAC of the empty message; an empty key is allowed.
  const ByteView empty_piece[] = {none};
  EXPECT_EQ(await(p->hmac(DigestAlgorithm::Sha256, {}, {})), await(p->hmac(DigestAlgorithm::Sha256, {}, empty_piece)));
  EXPECT_EQ(to_hex(await(p->hmac(DigestAlgorithm::Sha256, {}, {})).value()),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  for (auto d : {DigestAlgorithm::Sha1, DigestAlgorithm::Sha224, DigestAlgorithm::Md5}) {
    auto r = await(p->hmac(d, key, one));
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "hmac provider error: unsupported digest: " + std::string(to_string(d)));
  }
  EXPECT_EQ(await(p->supported_digests()).value(),
            (std::set<DigestAlgorithm>{DigestAlgorithm::Sha256, DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}));
}

TEST(Random, FillsOnTheBlockingPool) {
  auto p = qnl_aws_lc_prov::new_aws_lc_random_provider();
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(await(p->fill_random(none)));
  std::vector<std::uint8_t> a(64, 0), b(64, 0);
  ASSERT_TRUE(await(p->fill_random(a)));
  ASSERT_TRUE(await(p->fill_random(b)));
  EXPECT_NE(a, std::vector<std::uint8_t>(64, 0));
  EXPECT_NE(a, b);
  auto x = await(p->random_u64()), y = await(p->random_u64());
  ASSERT_TRUE(x && y);
  EXPECT_NE(*x, *y);
}

}  // namespace
