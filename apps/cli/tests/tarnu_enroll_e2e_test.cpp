// `tarnu enroll` and `tarnu device-id` as a person runs them, each run a machine of its own (state,
// home, per-user and machine-wide folders, no TPM): the device identity twice, the ACME steps
// against pebble and against the attesting ACME server (with a finalize killed half way), the
// status report, the SCEP detection and enrollment, and the default run against the stand-in
// cloud, its tenant page and the attesting ACME server.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "brevane_testing/attest_server.hpp"
#include "brevane_testing/pebble.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_wire/codecs.hpp"
#include "scep_responder.hpp"
#include "enroll_support.hpp"
#include "support.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;
using brevane_testing::AttestServer;
using testing::Env;
using testing::Ran;
using testing::line_value;
using testing::run_tarnu;
using testing::text_of;

// A machine of the test's own, without a TPM.
Env machine(const std::string& dir) {
  Env env = testing::machine_env(dir);
  env["TARNU_TPM_TCTI"] = "swtpm:host=127.0.0.1,port=" + std::to_string(qnl_tpm_testing::closed_port());
  return env;
}

TEST(TarnuDeviceId, GeneratedThenStoredWithoutACredentialDatabase) {
  const std::string dir = testing::temp_dir();
  const Env env = machine(dir);
  const Ran first = run_tarnu({"device-id"}, env);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string id = line_value(first.err, "  Device ID:     ");
  EXPECT_EQ(id.size(), 36u) << first.err;
  EXPECT_EQ(line_value(first.err, "  Source:        "), "generated") << first.err;
  EXPECT_TRUE(std::regex_search(first.err, std::regex("  Resolved at:   \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n")))
      << first.err;
  EXPECT_NE(first.err.find("\n\n  Info: No credentials enrolled yet.\n"), std::string::npos) << first.err;

  const Ran second = run_tarnu({"device-id"}, env);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(line_value(second.err, "  Device ID:     "), id);
  EXPECT_EQ(line_value(second.err, "  Source:        "), "stored");
  EXPECT_FALSE(fs::exists(fs::path(dir) / "state" / "local-proxy.db"));
}

class TarnuEnrollAcme : public ::testing::Test {
 protected:
  std::string dir_ = testing::temp_dir();
  Env env_ = machine(dir_);

  Ran tarnu(const std::vector<std::string>& args) { return run_tarnu(args, env_); }
  // The credential id the `account` step printed.
  std::string account(const std::string& directory, const std::string& ca_file) {
    const Ran r = tarnu({"enroll", "acme", "account", "--directory-url", directory, "--ca-cert", ca_file});
    EXPECT_EQ(r.status, 0) << r.err;
    return line_value(r.out, "  Credential ID : ");
  }
};

TEST_F(TarnuEnrollAcme, AccountAgainstPebbleLeavesAPendingCredential) {
  // The account step needs a device identity: the first run of any command makes one.
  ASSERT_EQ(tarnu({"device-id"}).status, 0);
  auto pebble = brevane_testing::Pebble::start();
  const Ran r = tarnu({"enroll", "acme", "account", "--directory-url", pebble.directory_url(), "--ca-cert",
                       pebble.tls_certificate_path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = line_value(r.out, "  Credential ID : ");
  EXPECT_EQ(id.size(), 26u) << r.out;
  EXPECT_TRUE(r.out.starts_with("ACME account registered.\n  Credential ID : " + id + "\n  Account URL   : https://127.0.0.1:"))
      << r.out;
  EXPECT_EQ(line_value(r.out, "  Thumbprint    : ").size(), 43u) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\nNext: tarnu enroll acme order --id " + id + " --san <hostname>\n")) << r.out;

  const Ran status = tarnu({"enroll", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("Device Credential\n  Status      pending\n  Checkpoint  account created\n  ID          " + id +
                            "\n\nUser Credentials  (0)\n  none\n"),
            std::string::npos)
      << status.out;

  // Another letter case names no credential.
  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Ran order = tarnu({"enroll", "acme", "order", "--id", lower, "--san", "dev.example"});
  EXPECT_EQ(order.status, 1);
  EXPECT_TRUE(order.err.starts_with("error: get device credential")) << order.err;
}

TEST_F(TarnuEnrollAcme, TheWholeRoadAgainstTheAttestingServer) {
  ASSERT_EQ(tarnu({"device-id"}).status, 0);
  auto server = AttestServer::start();
  const std::string id = account(server.directory_url(), server.ca_file().string());
  ASSERT_FALSE(id.empty());

  // Steps out of order say which key is missing.
  const Ran early = tarnu({"enroll", "acme", "poll", "--id", id});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err, "error: enrollment_metadata missing 'acme_order_url' \u2014 was the previous step run?\n");

  const Ran order = tarnu({"enroll", "acme", "order", "--id", id, "--san", "dev.example"});
  ASSERT_EQ(order.status, 0) << order.err;
  EXPECT_TRUE(order.out.starts_with("ACME order placed.\n  Order URL : ")) << order.out;
  const std::string nonce = line_value(order.out, "  Nonce     : ");
  EXPECT_TRUE(order.out.ends_with("\n\nNext: tarnu enroll acme submit --id " + id + "\n")) << order.out;

  const Ran submit = tarnu({"enroll", "acme", "submit", "--id", id});
  ASSERT_EQ(submit.status, 0) << submit.err;
  EXPECT_EQ(submit.out, "RATS challenge submitted.\nNext: tarnu enroll acme poll --id " + id + "\n");
  const auto answers = server.record_of("/chall/");
  ASSERT_FALSE(answers.empty());
  const auto* evidence = answers.back().find("evidence");
  ASSERT_NE(evidence, nullptr);
  auto token = qnl_wire::base64url_decode(text_of(*evidence, "eat_nonce"));
  ASSERT_TRUE(token);
  EXPECT_EQ(qnl_wire::hex_encode(*token), nonce);
  EXPECT_TRUE(evidence->find("submods")->as_object().empty());  // no TPM
  EXPECT_EQ(text_of(answers.back(), "decision"), "challenge valid");

  const Ran poll = tarnu({"enroll", "acme", "poll", "--id", id});
  ASSERT_EQ(poll.status, 0) << poll.err;
  EXPECT_EQ(poll.out, "Status: ready\nNext: tarnu enroll acme finalize --id " + id + "\n");

  const Ran finalize = tarnu({"enroll", "acme", "finalize", "--id", id});
  ASSERT_EQ(finalize.status, 0) << finalize.err;
  EXPECT_EQ(finalize.out, "Enrollment complete. Credential " + id + " is now active.\n");

  const Ran status = tarnu({"enroll", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("Device Credential\n  Status       active\n  Activated    "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\n  Cert Exp.    "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\n  ID           " + id + "\n  Server Sync  not synced"), std::string::npos) << status.out;
}

TEST_F(TarnuEnrollAcme, AFinalizeKilledAfterItsRequestIsFinishedByTheNextRun) {
  ASSERT_EQ(tarnu({"device-id"}).status, 0);
  // The order stays processing for three reads after the finalize request.
  auto server = AttestServer::start(R"({"processing_refreshes": 3})");
  const std::string id = account(server.directory_url(), server.ca_file().string());
  ASSERT_EQ(tarnu({"enroll", "acme", "order", "--id", id, "--san", "dev.example"}).status, 0);
  ASSERT_EQ(tarnu({"enroll", "acme", "submit", "--id", id}).status, 0);

  {
    testing::RunningTarnu finalizing({"enroll", "acme", "finalize", "--id", id}, env_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.record_of("/finalize/").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(server.record_of("/finalize/").size(), 1u);
    ::kill(finalizing.pid(), SIGKILL);
  }
  const Ran again = tarnu({"enroll", "acme", "finalize", "--id", id});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Enrollment complete. Credential " + id + " is now active.\n");
  EXPECT_EQ(server.record_of("/finalize/").size(), 1u);
  int chains = 0;
  for (const auto& e : server.record()) chains += text_of(e, "decision") == "certificate chain";
  EXPECT_EQ(chains, 1);
}

TEST(TarnuEnrollScep, DetectShowsTheEnvironmentsSettingsWithoutThePassword) {
  const std::string dir = testing::temp_dir();
  Env env = machine(dir);
  env["SCEP_CA_URL"] = "http://127.0.0.1:9/scep";
  const Ran plain = run_tarnu({"enroll", "scep", "detect"}, env);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "Detecting SCEP/MDM configuration...\n\n  Source:     manual (env/CLI)\n  CA URL:     http://127.0.0.1:9/scep\n"
            "  Challenge:  (none)\n\n");
  env["SCEP_CHALLENGE_PASSWORD"] = "pw-do-not-show";
  const Ran secret = run_tarnu({"enroll", "scep", "detect"}, env);
  ASSERT_EQ(secret.status, 0) << secret.err;
  EXPECT_NE(secret.out.find("  Challenge:  (present, redacted)\n"), std::string::npos) << secret.out;
  EXPECT_EQ((secret.out + secret.err).find("pw-do-not-show"), std::string::npos);

  // Nothing configured: exit status 1, no enrollment.
  const Ran none = run_tarnu({"enroll", "scep"}, machine(testing::temp_dir()));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out,
            "  \u2717  No MDM SCEP configuration found on this device.\n"
            "  Use 'tarnu enroll scep run --ca-url <URL>' for manual enrollment.\n");
}

TEST(TarnuEnrollScep, RunAgainstTheResponderStoresAVerifiableCertificate) {
  const std::string dir = testing::temp_dir();
  const Env env = machine(dir);
  ASSERT_EQ(run_tarnu({"device-id"}, env).status, 0);
  credentials_test::Responder responder(fs::path(dir) / "ca", fs::path(dir) / "record.jsonl", "secret");
  const Ran r = run_tarnu({"enroll", "scep", "run", "--ca-url", responder.url(), "--challenge", "secret"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("SCEP enrollment (manual):\n\n  CA URL:     " + responder.url() +
                                "\n  Challenge:  (provided)\n\n  \u2713  SCEP enrollment complete!\n  Credential: "))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Certificate: [0-9]+ bytes PEM\n$"))) << r.out;

  // A wrong challenge: the responder refuses, the command fails.
  const std::string other = testing::temp_dir();
  const Env other_env = machine(other);
  ASSERT_EQ(run_tarnu({"device-id"}, other_env).status, 0);
  const Ran refused = run_tarnu({"enroll", "scep", "run", "--ca-url", responder.url(), "--challenge", "wrong"}, other_env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("error: SCEP enrollment failed: ")) << refused.err;
}

TEST(TarnuEnroll, DefaultRunWithJsonPrintsOnlyTheCredentialId) {
  authenticator_testing::CloudProxyPeer cloud;
  auto acme_server = AttestServer::start();
  const std::string dir = testing::temp_dir();
  Env env = machine(dir);
  env["ACME_DIRECTORY_URL"] = acme_server.directory_url();
  env["ACME_CA_CERT"] = acme_server.ca_file().string();
  env["CLOUD_PROXY_BASE_URL"] = cloud.base_url();
  env["AGENT_BASE_URL"] = cloud.base_url();
  // No local service answers here: the scan request fails and the run still succeeds.
  env["AUTHENTICATOR_BASE_URL"] = "http://127.0.0.1:" + std::to_string(qnl_tpm_testing::closed_port()) + "/";
  const Ran r = run_tarnu({"--headless", "enroll", "--json"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("\\{\"credential_id\":\"[0-9a-f-]{36}\"\\}\n"))) << r.out;
  EXPECT_NE(r.err.find("Starting enrollment...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Enrollment successful!\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  Enrollment URL:  "), std::string::npos) << r.err;
  EXPECT_EQ(cloud.failed_checks(), 0u);
  // The ACME device credential came first, and the status shows it synced with the cloud.
  const Ran status = run_tarnu({"enroll", "status"}, env);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("  Status       active\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  Server Sync  synced ("), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("User Credentials  (1)\n"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace cli
