#include <gtest/gtest.h>

#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/symmetric.hpp"

namespace {

using namespace foundation;
using namespace crypto_test;
using A = CipherAlgorithm;
using M = CipherMode;

const Bytes kKey128 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey256 = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kIv = from_hex("000102030405060708090a0b0c0d0e0f");
const Bytes kPlain = from_hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

class Symmetric : public ::testing::Test {
 protected:
  CryptoResult<Bytes> enc(A a, M m, ByteView key, ByteView iv, ByteView data) {
    return await(p_->encrypt(a, m, key, iv, data));
  }
  CryptoResult<Bytes> dec(A a, M m, ByteView key, ByteView iv, ByteView data) {
    return await(p_->decrypt(a, m, key, iv, data));
  }
  std::shared_ptr<const SymmetricCipherProvider> p_ = qnl_aws_lc_prov::new_aws_lc_symmetric_cipher_provider();
};

// NIST SP 800-38A F.2.1, F.2.5 and F.3.13; the CBC results carry one more block, the encrypted
// padding block of the block-aligned plaintext.
TEST_F(Symmetric, Sp800_38aVectors) {
  struct Case {
    A a;
    M m;
    const Bytes& key;
    const char* cipher;
  };
  const Case cases[] = {
      {A::Aes128, M::Cbc, kKey128,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {A::Aes256, M::Cbc, kKey256,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      {A::Aes128, M::Cfb, kKey128,
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
  };
  for (const auto& c : cases) {
    auto ct = enc(c.a, c.m, c.key, kIv, kPlain);
    ASSERT_TRUE(ct) << ct.error();
    EXPECT_EQ(to_hex(ByteView(*ct).first(64)), c.cipher);
    EXPECT_EQ(ct->size(), c.m == M::Cbc ? 80u : 64u);
    EXPECT_EQ(dec(c.a, c.m, c.key, kIv, *ct), kPlain);
  }
}

TEST_F(Symmetric, OutputsEqualOpensslEnc) {
  ScratchDir dir;
  struct Case {
    A a;
    M m;
    const Bytes& key;
    const char* name;
  };
  for (const auto& c : {Case{A::Aes128, M::Cbc, kKey128, "aes-128-cbc"}, Case{A::Aes256, M::Cbc, kKey256, "aes-256-cbc"},
                        Case{A::Aes128, M::Cfb, kKey128, "aes-128-cfb"}}) {
    for (std::size_t n : {0, 5, 15, 16, 17, 1000}) {
      Bytes data(n);
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
      write_file(dir / "in", data);
      ASSERT_TRUE(run(std::string("openssl enc -") + c.name + " -K " + to_hex(c.key) + " -iv " + to_hex(kIv) + " -in " +
                      (dir / "in") + " -out " + (dir / "out")));
      auto ct = enc(c.a, c.m, c.key, kIv, data);
      ASSERT_TRUE(ct);
      EXPECT_EQ(*ct, read_file(dir / "out")) << c.name << " " << n;
      EXPECT_EQ(ct->size(), c.m == M::Cbc ? 16 * (n / 16 + 1) : n);
      EXPECT_EQ(dec(c.a, c.m, c.key, kIv, *ct), data);
    }
  }
}

TEST_F(Symmetric, Configurations) {
  EXPECT_EQ(await(p_->supported_ciphers()),
            (std::set<CipherSuite>{{A::Aes128, M::Cfb}, {A::Aes128, M::Cbc}, {A::Aes256, M::Cbc}}));
  const auto unsupported = CryptoError::unsupported_config(ProviderKind::SymmetricCipher);
  const Bytes key24(24, 1), iv12(12, 1), iv32(32, 1), data(16, 7);
  struct Case {
    A a;
    M m;
    Bytes key;
    Bytes iv;
  };
  for (const auto& c : {Case{A::Aes256, M::Cfb, kKey256, kIv}, Case{A::Aes128, M::Cbc, key24, kIv},
                        Case{A::Aes256, M::Cbc, key24, kIv}, Case{A::Aes128, M::Cbc, kKey256, kIv},
                        Case{A::Aes256, M::Cbc, kKey128, kIv}, Case{A::Aes128, M::Cbc, kKey128, iv12},
                        Case{A::Aes128, M::Cfb, kKey128, iv32}}) {
    EXPECT_EQ(enc(c.a, c.m, c.key, c.iv, data).error(), unsupported);
    EXPECT_EQ(dec(c.a, c.m, c.key, c.iv, data).error(), unsupported);
  }
}

TEST_F(Symmetric, CbcDecryptRefusesBadLengthsAndPadding) {
  const auto aes256 = CryptoError::internal(ProviderKind::SymmetricCipher, "AES-256-CBC decrypt: Unspecified");
  EXPECT_EQ(dec(A::Aes256, M::Cbc, kKey256, kIv, {}).error(), aes256);
  EXPECT_EQ(dec(A::Aes256, M::Cbc, kKey256, kIv, Bytes(17, 1)).error(), aes256);
  // Last plaintext byte 0x00, above 0x10, or padding bytes that differ: encrypt such a block
  // without padding through CFB-free raw CBC (one block of our choosing, then the real padding).
  for (const char* last_block : {"0102030405060708090a0b0c0d0e0f00", "0102030405060708090a0b0c0d0e0f11",
                                 "01020304050607080909090909090309"}) {
    // CBC of the forged final block: encrypt it as the first block of a longer plaintext and keep
    // only that ciphertext block.
    Bytes block = from_hex(last_block);
    auto ct = enc(A::Aes128, M::Cbc, kKey128, kIv, block);
    ASSERT_TRUE(ct);
    ct->resize(16);
    EXPECT_EQ(dec(A::Aes128, M::Cbc, kKey128, kIv, *ct).error(),
              CryptoError::internal(ProviderKind::SymmetricCipher, "AES-128-CBC decrypt: Unspecified"))
        << last_block;
  }
}

TEST_F(Symmetric, CfbKeepsLengthsAndInputsAreUntouched) {
  for (std::size_t n : {0, 5}) {
    Bytes data(n, 0x42), key = kKey128, iv = kIv;
    auto ct = enc(A::Aes128, M::Cfb, key, iv, data);
    ASSERT_TRUE(ct);
    EXPECT_EQ(ct->size(), n);
    EXPECT_EQ(dec(A::Aes128, M::Cfb, key, iv, *ct), data);
    EXPECT_EQ(dec(A::Aes128, M::Cfb, key, iv, data)->size(), n);
    EXPECT_EQ(key, kKey128);
    EXPECT_EQ(iv, kIv);
    EXPECT_EQ(data, Bytes(n, 0x42));
  }
}

}  // namespace
