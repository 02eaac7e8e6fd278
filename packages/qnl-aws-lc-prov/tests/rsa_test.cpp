#include <gtest/gtest.h>

#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/rsa.hpp"

namespace {

using namespace foundation;
using namespace crypto_test;

class Rsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const std::string pem = *dir_ / "rsa.pem";
    ASSERT_TRUE(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + pem));
    ASSERT_TRUE(run("openssl pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER -out " + (*dir_ / "rsa.der")));
    ASSERT_TRUE(run("openssl pkey -in " + pem + " -pubout -outform DER -out " + (*dir_ / "rsa.pub")));
    ASSERT_TRUE(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + (*dir_ / "ec.pem")));
    ASSERT_TRUE(run("openssl pkcs8 -topk8 -nocrypt -in " + (*dir_ / "ec.pem") + " -outform DER -out " + (*dir_ / "ec.der")));
    auto pub = std::get<RsaPublicKey>(public_key_from_spki_der(read_file(*dir_ / "rsa.pub")).value());
    key_ = new RsaPublicComponents{pub.n, 65537};
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete key_;
  }

  // Decrypts with the openssl command line.
  static Bytes openssl_decrypt(ByteView ct, const std::string& opts) {
    write_file(*dir_ / "ct", ct);
    EXPECT_TRUE(run("openssl pkeyutl -decrypt -inkey " + (*dir_ / "rsa.pem") + " " + opts + " -in " + (*dir_ / "ct") +
                    " -out " + (*dir_ / "pt")));
    return read_file(*dir_ / "pt");
  }

  std::shared_ptr<const RsaEncryptProvider> p_ = qnl_aws_lc_prov::new_aws_lc_rsa_encrypt_provider();
  static inline ScratchDir* dir_ = nullptr;
  static inline RsaPublicComponents* key_ = nullptr;
};

TEST_F(Rsa, OaepDecryptsWithOpenssl) {
  const Bytes msg = bytes_of("content-encryption key material");
  for (auto [d, name] : {std::pair{DigestAlgorithm::Sha256, "sha256"}, std::pair{DigestAlgorithm::Sha384, "sha384"},
                         std::pair{DigestAlgorithm::Sha512, "sha512"}}) {
    auto ct = await(p_->encrypt_oaep(*key_, RsaPadding::oaep(d), msg));
    ASSERT_TRUE(ct) << ct.error();
    EXPECT_EQ(ct->size(), 256u);
    EXPECT_EQ(openssl_decrypt(*ct, std::string("-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:") + name +
                                       " -pkeyopt rsa_mgf1_md:" + name),
              msg);
  }
  auto labelled = await(p_->encrypt_oaep(*key_, RsaPadding::oaep(DigestAlgorithm::Sha256, bytes_of("lbl")), msg));
  ASSERT_TRUE(labelled);
  EXPECT_EQ(openssl_decrypt(*labelled, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt "
                                       "rsa_oaep_label:" + to_hex(bytes_of("lbl"))),
            msg);
}

TEST_F(Rsa, OaepChecksInOrder) {
  RsaPublicComponents empty{{}, 65537};
  EXPECT_EQ(await(p_->encrypt_oaep(empty, RsaPadding::pkcs1v15(), {})).error(),
            CryptoError::unsupported_config(ProviderKind::RsaEncrypt));
  EXPECT_EQ(await(p_->encrypt_oaep(empty, RsaPadding::oaep(DigestAlgorithm::Sha1), {})).error(),
            CryptoError::unsupported_digest(ProviderKind::RsaEncrypt, DigestAlgorithm::Sha1));
  EXPECT_EQ(await(p_->encrypt_oaep(empty, RsaPadding::oaep(DigestAlgorithm::Sha256), {})).error(),
            CryptoError::unsupported_key(ProviderKind::RsaEncrypt, "empty modulus"));
  // 256 - 2*32 - 2 = 190 bytes fit; 191 do not.
  EXPECT_EQ(await(p_->encrypt_oaep(*key_, RsaPadding::oaep(DigestAlgorithm::Sha256), Bytes(190, 1)))->size(), 256u);
  EXPECT_EQ(await(p_->encrypt_oaep(*key_, RsaPadding::oaep(DigestAlgorithm::Sha256), Bytes(191, 1))).error(),
            CryptoError::unsupported_config(ProviderKind::RsaEncrypt));
  EXPECT_EQ(await(p_->encrypt_oaep(*key_, RsaPadding::oaep(DigestAlgorithm::Sha256), {}))->size(), 256u);
}

TEST_F(Rsa, PublicKeysAreRefused) {
  const auto refused = CryptoError::unsupported_key(ProviderKind::RsaEncrypt, "Unspecified");
  RsaPublicComponents leading_zero{Bytes{0}, 65537};
  leading_zero.modulus.insert(leading_zero.modulus.end(), key_->modulus.begin(), key_->modulus.end());
  EXPECT_EQ(await(p_->encrypt_oaep(leading_zero, RsaPadding::oaep(DigestAlgorithm::Sha256), Bytes(3))).error(), refused);
  EXPECT_EQ(await(p_->encrypt_pkcs1(leading_zero, Bytes(3))).error(), refused);
  EXPECT_EQ(await(p_->encrypt_pkcs1(RsaPublicComponents{{}, 65537}, Bytes(3))).error(), refused);
  RsaPublicComponents small{Bytes(128, 0xc5), 65537};
  EXPECT_EQ(await(p_->encrypt_pkcs1(small, Bytes(3))).error(), refused);
  for (std::uint32_t e : {0u, 1u, 65536u}) {
    EXPECT_EQ(await(p_->encrypt_pkcs1(RsaPublicComponents{key_->modulus, e}, Bytes(3))).error(), refused) << e;
  }
  EXPECT_EQ(qnl_aws_lc_prov::rsa_exponent_bytes(65537), (Bytes{1, 0, 1}));
  EXPECT_EQ(qnl_aws_lc_prov::rsa_exponent_bytes(3), (Bytes{3}));
}

TEST_F(Rsa, Pkcs1RoundTripsWithOpensslAndGeneratedKeys) {
  const Bytes msg = bytes_of("secret");
  auto ct = await(p_->encrypt_pkcs1(*key_, msg));
  ASSERT_TRUE(ct);
  EXPECT_EQ(openssl_decrypt(*ct, "-pkeyopt rsa_padding_mode:pkcs1"), msg);
  auto pt = await(p_->decrypt_pkcs1(read_file(*dir_ / "rsa.der"), *ct));
  ASSERT_TRUE(pt);
  EXPECT_EQ(Bytes(pt->view().begin(), pt->view().end()), msg);
  // 245 bytes is the PKCS#1 v1.5 limit of a 2048-bit key.
  EXPECT_TRUE(await(p_->encrypt_pkcs1(*key_, Bytes(245, 1))));
  EXPECT_EQ(await(p_->encrypt_pkcs1(*key_, Bytes(246, 1))).error(),
            CryptoError::internal(ProviderKind::RsaEncrypt, "Unspecified"));

  auto generated = await(p_->generate_key_pair());
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_EQ(generated->modulus.size(), 256u);
  EXPECT_NE(generated->modulus[0], 0);
  EXPECT_EQ(generated->exponent, 65537u);
  RsaPublicComponents gen_pub{generated->modulus, generated->exponent};
  for (const Bytes& m : {Bytes{}, msg}) {
    auto c = await(p_->encrypt_pkcs1(gen_pub, m));
    ASSERT_TRUE(c);
    auto back = await(p_->decrypt_pkcs1(generated->private_key_pkcs8.view(), *c));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(Bytes(back->view().begin(), back->view().end()), m);
  }
  // The generated key is a PKCS#8 document openssl reads.
  write_file(*dir_ / "gen.der", generated->private_key_pkcs8.view());
  EXPECT_TRUE(run("openssl pkey -inform DER -in " + (*dir_ / "gen.der") + " -check -noout"));
}

TEST_F(Rsa, DecryptRefusals) {
  auto ct = await(p_->encrypt_pkcs1(*key_, Bytes{1, 2}));
  const auto internal = [](const char* m) { return CryptoError::internal(ProviderKind::RsaEncrypt, m); };
  EXPECT_EQ(await(p_->decrypt_pkcs1(read_file(*dir_ / "ec.der"), *ct)).error(), internal("WrongAlgorithm"));
  EXPECT_EQ(await(p_->decrypt_pkcs1(Bytes{1, 2, 3}, *ct)).error(), internal("InvalidEncoding"));
  Bytes tampered = *ct;
  tampered[10] ^= 0xff;
  EXPECT_EQ(await(p_->decrypt_pkcs1(read_file(*dir_ / "rsa.der"), tampered)).error(), internal("Unspecified"));
  EXPECT_EQ(await(p_->decrypt_pkcs1(read_file(*dir_ / "rsa.der"), {})).error(), internal("Unspecified"));
}

TEST_F(Rsa, SupportedSizes) {
  auto sizes = await(p_->supported_key_sizes());
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].first, 2048u);
  EXPECT_EQ(sizes[1].first, 3072u);
  EXPECT_EQ(sizes[2].first, 4096u);
  EXPECT_EQ(sizes[2].second.size(), 3u);
}

}  // namespace
