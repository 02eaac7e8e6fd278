// The digest provider of the enrollment entry points: the first-generation bundle's aggregate digest
// provider, on a machine without a TPM, with and without a per-user data folder for the key
// providers beside it.

#include <gtest/gtest.h>

#include "launcher/credentials/enrollment_providers.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_wire/codecs.hpp"

namespace {

using proxy_utils::LogCapture;

TEST(InitDigestProvider, TheBundlesDigestProviderWithOrWithoutTheKeyProviders) {
  LogCapture::install("launcher=debug,qnl_agg_prov=info");
  qnl_tpm_testing::ScopedEnv tcti{"TARNU_TPM_TCTI",
                                  "swtpm:host=127.0.0.1,port=" + std::to_string(qnl_tpm_testing::closed_port())};
  qnl_platform_testing::TempDir dir{"launcher-digest-provider"};
  struct Row {
    const char* name;
    std::string xdg_data_home;  // "" with HOME "": no per-user data folder
    bool key_providers;
  };
  const std::vector<Row> rows = {
      {"data folder", dir.path().string(), true},
      {"no data folder", "", false},
  };
  qnl_runtime::Runtime rt{2};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qnl_tpm_testing::ScopedEnv xdg{"XDG_DATA_HOME", row.xdg_data_home};
    qnl_tpm_testing::ScopedEnv home{"HOME", row.key_providers ? dir.path().string() : std::string()};
    LogCapture::clear();

    auto digests = rt.block_on(launcher::credentials::init_digest_provider());
    ASSERT_TRUE(digests) << digests.error().report();
    const std::string abc = "abc";
    auto d = rt.block_on((*digests)->digest(foundation::DigestAlgorithm::Sha256,
                                            foundation::ByteView(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())));
    ASSERT_TRUE(d);
    EXPECT_EQ(qnl_wire::hex_encode(d->bytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    EXPECT_EQ(LogCapture::lines("initialized default aggregate bundle").size(), 1u);
    EXPECT_EQ(LogCapture::lines("TPM key provider unavailable; continuing").size(), 1u);
    EXPECT_EQ(LogCapture::lines("enabled aws-lc software key provider").size(), row.key_providers ? 1u : 0u);
    EXPECT_EQ(LogCapture::lines("aggregate key provider unavailable; continuing without").size(),
              row.key_providers ? 0u : 1u);
  }
  // The software key provider's storage went to the per-user data folder given, nowhere else.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "qv-trust" / "storage.sqlite"));
}

}  // namespace
