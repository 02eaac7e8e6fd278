// The primitive-provider wiring against swtpm behind tpm2-abrmd: the TPM entries of each kind,
// the digest order, one worker thread per TPM context while the bundle is held (five primitive
// providers and the first-generation TPM key provider), none after; the digest aggregate's results
// checked by sha256sum.

#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_agg_prov/bundle.hpp"
#include "qnl_agg_prov/keyprov.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "qnl_wire/codecs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qnl_agg_prov;
using qnl_runtime_testing::await;

struct BehindAbrmd {
  qnl_tpm_testing::Swtpm tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::Plain);
  qnl_tpm_testing::Abrmd abrmd = qnl_tpm_testing::Abrmd::start(tpm);
  qnl_tpm_testing::ScopedEnv tcti{"TARNU_TPM_TCTI", abrmd.tcti()};
  qnl_platform_testing::TempDir dir{"qnl-agg-prov"};
};

TEST(BundleOnSwtpm, TpmEntriesOrderAndThreads) {
  proxy_utils::LogCapture::install("qnl_agg_prov=debug");
  BehindAbrmd env;
  {
    auto bundle = await(autowire_default_bundle(std::nullopt, nullptr, env.dir.path() / "storage.sqlite", env.dir.path() / "master.key"));
    ASSERT_TRUE(bundle) << bundle.error().message();
    EXPECT_EQ(bundle->digest->names, (std::vector<std::string>{"aws-lc.digest", "tpm.digest"}));
    EXPECT_EQ(bundle->verifier->names, (std::vector<std::string>{"tpm.verifier", "aws-lc.verifier"}));
    EXPECT_EQ(bundle->random->names, (std::vector<std::string>{"tpm.random", "aws-lc.random"}));
    EXPECT_EQ(bundle->hmac->names, (std::vector<std::string>{"tpm.hmac", "aws-lc.hmac"}));
    EXPECT_EQ(bundle->symmetric->names, (std::vector<std::string>{"tpm.symmetric", "aws-lc.symmetric"}));
    EXPECT_EQ(bundle->rsa->names, std::vector<std::string>{"aws-lc.rsa"});
    EXPECT_EQ(bundle->key_agreement->names, std::vector<std::string>{"aws-lc.kagree"});
    auto agg = std::dynamic_pointer_cast<const AggregateKeyProvider>(bundle->key_provider);
    ASSERT_TRUE(agg && agg->tpm() && agg->software());
    EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 6u);

    // The digest aggregate (software first) against sha256sum.
    for (std::size_t n : {0, 1024, 1025}) {
      std::string data(n, '\0');
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>('a' + i % 26);
      qnl_tpm_testing::write_text(env.dir.path() / "in", data);
      auto d = await(bundle->digest->digest(foundation::DigestAlgorithm::Sha256,
                                            foundation::ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), n)));
      ASSERT_TRUE(d) << to_string(d.error());
      auto sum = qnl_tpm_testing::sh("", "sha256sum '" + (env.dir.path() / "in").string() + "'");
      EXPECT_EQ(sum.out.substr(0, 64), qnl_wire::hex_encode(d->bytes)) << n;
    }
  }
  EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 0u);

  for (std::uint8_t order : {0, 2, 7}) {
    AggregateConfig config;
    config.digest_order = order;
    auto bundle = await(autowire_default_bundle(config, nullptr, env.dir.path() / "storage.sqlite", env.dir.path() / "master.key"));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->digest->names, (std::vector<std::string>{"tpm.digest", "aws-lc.digest"})) << int(order);
    // The TPM's digest comes first and gives the same bytes.
    const std::string abc = "abc";
    auto d = await(bundle->digest->digest(foundation::DigestAlgorithm::Sha256,
                                          foundation::ByteView(reinterpret_cast<const std::uint8_t*>(abc.data()), 3)));
    ASSERT_TRUE(d);
    EXPECT_EQ(qnl_wire::hex_encode(d->bytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

}  // namespace
