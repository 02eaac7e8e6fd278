// `tarnu enroll acme submit` on a machine with a TPM (swtpm behind tpm2-abrmd, so that the key
// provider and the PCR read each hold a context): the evidence carries the SHA-256 PCRs 0 to 7
// exactly as tpm2_pcrread reads them.

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "brevane_testing/attest_server.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/json_writer.hpp"
#include "enroll_support.hpp"
#include "support.hpp"

namespace cli {
namespace {

using testing::line_value;
using testing::Ran;
using testing::text_of;

TEST(TarnuEnrollTpm, SubmitCarriesThePcrSnapshot) {
  auto tpm = qnl_tpm_testing::Swtpm::start();
  // PCR 3 extended once, so that not every value is zero.
  qnl_tpm_testing::tpm2_tool(tpm.tcti(), "tpm2_pcrextend 3:sha256=" + std::string(64, 'a'));
  // The PCRs as tpm2_pcrread reads them (before the broker holds the TPM): "    N : 0x<HEX>" per PCR.
  const std::string read = qnl_tpm_testing::tpm2_tool(tpm.tcti(), "tpm2_pcrread sha256:0,1,2,3,4,5,6,7");
  std::regex line(R"((\d+)\s*:\s*0x([0-9A-Fa-f]{64}))");
  std::vector<std::string> expected;
  for (auto it = std::sregex_iterator(read.begin(), read.end(), line); it != std::sregex_iterator(); ++it) {
    std::string hex = (*it)[2];
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    expected.push_back(hex);
  }
  ASSERT_EQ(expected.size(), 8u) << read;
  ASSERT_NE(expected[3], std::string(64, '0'));
  auto broker = qnl_tpm_testing::Abrmd::start(tpm);
  testing::Env env = testing::machine_env(testing::temp_dir());
  env["TARNU_TPM_TCTI"] = broker.tcti();
  env["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto server = brevane_testing::AttestServer::start();

  ASSERT_EQ(testing::run_tarnu({"device-id"}, env).status, 0);
  const Ran account = testing::run_tarnu(
      {"enroll", "acme", "account", "--directory-url", server.directory_url(), "--ca-cert", server.ca_file().string()}, env);
  ASSERT_EQ(account.status, 0) << account.err;
  const std::string id = line_value(account.out, "  Credential ID : ");
  ASSERT_EQ(testing::run_tarnu({"enroll", "acme", "order", "--id", id, "--san", "dev.example"}, env).status, 0);
  const Ran submit = testing::run_tarnu({"enroll", "acme", "submit", "--id", id}, env);
  ASSERT_EQ(submit.status, 0) << submit.err;

  const auto answers = server.record_of("/chall/");
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(text_of(answers.back(), "decision"), "challenge valid");
  const auto* tpm_claims = answers.back().find("evidence")->find("submods")->find("tpm");
  ASSERT_NE(tpm_claims, nullptr);
  ASSERT_EQ(tpm_claims->as_array().size(), 1u);
  const auto& claim = tpm_claims->as_array()[0];
  EXPECT_EQ(text_of(claim, "claim_type"), "pcr_snapshot");
  const auto& values = claim.find("data")->find("values")->as_array();
  ASSERT_EQ(values.size(), 8u);

  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(values[i].find("index")->as_u64(), i);
    // The evidence writes bytes as unpadded base64url text.
    auto digest = qnl_wire::base64url_decode(text_of(values[i], "digest"));
    ASSERT_TRUE(digest) << qnl_wire::to_json_text(values[i]);
    EXPECT_EQ(qnl_wire::hex_encode(*digest), expected[i]) << i;
  }
}

}  // namespace
}  // namespace cli
