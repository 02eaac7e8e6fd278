// `tarnu enroll scep [detect | run]`: the SCEP settings this machine carries, and the SCEP device
// credential enrolled with them or with the values given on the command line.

#include <cstdio>

#include <launcher/credentials/device_credstore.hpp>
#include <launcher/credentials/enrollment_providers.hpp>
#include <launcher/credentials/mdm_profile.hpp>
#include <launcher/credentials/scep_enrollment.hpp>

#include "cli/enroll.hpp"
#include "enroll/internal.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

namespace lc = launcher::credentials;
namespace cs = qv_ai_domain::credstore;
using qnl_error::Error;
using qnl_error::Result;
using S = term_style::Style;

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string dim(std::string_view text, bool color) { return term_style::paint(text, {S::Dim}, color); }

qnl_runtime::Task<Result<int>> run_scep_enrollment(lc::ScepConfig scep, std::string profile) {
  auto keying = launcher::credentials::init_credential_key_provider();
  auto keys = co_await std::move(keying);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  auto digesting = launcher::credentials::init_digest_provider();
  auto digests = co_await std::move(digesting);
  if (!digests) co_return std::unexpected(std::move(digests.error()));
  auto identifying = load_device_identity();
  auto device = co_await std::move(identifying);
  if (!device) co_return std::unexpected(Error("Failed to initialize device identity \u2014 SCEP enrollment aborted"));
  auto opening = lc::open_device_credstore(std::move(profile), *keys, *digests);
  auto store = co_await std::move(opening);
  if (!store) co_return std::unexpected(std::move(store.error()));

  const lc::ScepEnrollmentRequest request{**store, scep, *keys, *device};
  auto enrolling = lc::enroll_scep_credential(request);
  auto enrolled = co_await std::move(enrolling);
  if (!enrolled) co_return std::unexpected(std::move(enrolled.error()).context("SCEP enrollment failed"));

  const bool color = term_style::color_enabled();
  write_out("  " + term_style::check_mark(color) + "  SCEP enrollment complete!\n  Credential: " +
            cs::to_string(enrolled->credential_id) + "\n  Certificate: " +
            std::to_string(enrolled->certificate_pem.size()) + " bytes PEM\n");
  co_return 0;
}

qnl_runtime::Task<Result<int>> scep_detect() {
  const bool color = term_style::color_enabled();
  write_out("Detecting SCEP/MDM configuration...\n\n");
  auto detecting = lc::detect_scep_config();
  auto found = co_await std::move(detecting);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) {
    write_out("  " + term_style::cross_mark(color) +
              "  No SCEP/MDM configuration detected.\n\n  Checked:\n"
              "    - Windows MDM enrollment registry (HKLM\\SOFTWARE\\Microsoft\\Enrollments)\n"
              "    - Environment variables (SCEP_CA_URL)\n\n");
    co_return 1;
  }
  const lc::ScepConfig& c = **found;
  std::string out = "  Source:     " + std::string(lc::to_string(c.source)) + "\n";
  out += "  CA URL:     " + c.ca_url.href() + "\n";
  // The challenge itself is never shown.
  out += "  Challenge:  " + dim(c.challenge_password ? "(present, redacted)" : "(none)", color) + "\n";
  if (c.subject) out += "  Subject:    " + *c.subject + "\n";
  if (c.key_length) out += "  Key Size:   " + std::to_string(*c.key_length) + "\n";
  if (c.key_algorithm) out += "  Key Type:   " + *c.key_algorithm + "\n";
  write_out(out + "\n");
  co_return 0;
}

qnl_runtime::Task<Result<int>> scep_detect_and_run(std::string profile) {
  const bool color = term_style::color_enabled();
  auto detecting = lc::detect_scep_config();
  auto found = co_await std::move(detecting);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) {
    write_out("  " + term_style::cross_mark(color) +
              "  No MDM SCEP configuration found on this device.\n"
              "  Use 'tarnu enroll scep run --ca-url <URL>' for manual enrollment.\n");
    co_return 1;
  }
  lc::ScepConfig c = std::move(**found);
  std::string out = "  " + term_style::check_mark(color) + "  SCEP config detected (" +
                    std::string(lc::to_string(c.source)) + ")\n";
  out += "  CA URL:     " + c.ca_url.href() + "\n";
  if (c.challenge_password) out += "  Challenge:  " + dim("(present)", color) + "\n";
  if (c.subject) out += "  Subject:    " + *c.subject + "\n";
  write_out(out + "\n");
  auto running = run_scep_enrollment(std::move(c), std::move(profile));
  co_return co_await std::move(running);
}

qnl_runtime::Task<Result<int>> scep_run(ScepRun args, std::string profile) {
  const bool color = term_style::color_enabled();
  auto url = qnl_net::Url::parse(args.ca_url.href);
  if (!url) co_return std::unexpected(Error(std::string(qnl_net::to_string(url.error()))).context("Invalid --ca-url"));
  std::string out = "SCEP enrollment (manual):\n\n  CA URL:     " + url->href() + "\n";
  if (args.challenge) out += "  Challenge:  " + dim("(provided)", color) + "\n";
  if (args.subject) out += "  Subject:    " + *args.subject + "\n";
  write_out(out + "\n");
  lc::ScepConfig c;
  c.ca_url = std::move(*url);
  if (args.challenge) c.challenge_password = qnl_storage::SecretString(std::move(*args.challenge));
  c.subject = std::move(args.subject);
  c.source = lc::ScepConfigSource::Manual;
  auto running = run_scep_enrollment(std::move(c), std::move(profile));
  co_return co_await std::move(running);
}

}  // namespace

qnl_runtime::Task<Result<int>> run_scep_command(std::optional<ScepCmd> command, const cli_config::ResolvedConfig& config) {
  std::string profile = config.profile;
  if (!command) {
    auto running = scep_detect_and_run(std::move(profile));
    co_return co_await std::move(running);
  }
  if (std::holds_alternative<ScepDetect>(*command)) {
    auto running = scep_detect();
    co_return co_await std::move(running);
  }
  auto running = scep_run(std::move(std::get<ScepRun>(*command)), std::move(profile));
  co_return co_await std::move(running);
}

}  // namespace cli
