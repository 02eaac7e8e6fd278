#pragma once
// The interactive enrollment of the device, from start to finish:
//
//   auto credential_id = co_await run_enrollment(config, /*headless=*/false, /*print_progress=*/true);
//
// In order: the cloud client, the credential key provider and local-proxy.db, the device id; the
// SCEP device credential when SCEP settings are found; the ACME device credential when an ACME
// directory is configured; the callback server and the enrollment page; the device posture; the
// browser step (nonce, new key, token, completion, credential row); the cloud's sync token and
// trust tier written to the ACME device credential. With `print_progress` the progress lines go
// to standard error and the enrollment URL block to standard output. One enrollment runs per
// profile at a time.

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "launcher/config.hpp"
#include "launcher/credentials/enrollment_client.hpp"
#include "launcher/credentials/enrollment_providers.hpp"
#include "qv_ai_domain/jose.hpp"

namespace launcher::credentials {

// The device description of the enrollment token, from the host's posture.
using DeviceInfoSource = std::function<qnl_error::Result<qv_ai_domain::DeviceInfo>()>;
// From `collect_posture_snapshot`.
qnl_error::Result<qv_ai_domain::DeviceInfo> host_device_info();
// The description taken from a posture record in its wire form: the operating system's fields, and
// from its platform details' "hardware_info" the model, the vendor and the serial number by their
// first non-empty source. "read posture record" over the reader's error when `posture` is not one.
qnl_error::Result<qv_ai_domain::DeviceInfo> enrollment_device_info(const qnl_wire::JsonValue& posture);

// What a run may have replaced (tests, tools); the defaults are the host's own.
struct EnrollmentRunOptions {
  EnrollmentServices services;
  DeviceInfoSource device_info = host_device_info;
  std::chrono::steady_clock::duration callback_wait = std::chrono::seconds(300);
  EnrollmentCallLimits call_limits;
  // The pause between ACME order polls.
  std::chrono::steady_clock::duration acme_poll_pause = std::chrono::seconds(3);
  // Where the enrollment URL block goes with progress on (the `enroll` command keeps standard
  // output for its result and sends it to standard error).
  std::FILE* url_block_out = stdout;
};

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> run_enrollment(const LauncherConfig& config, bool headless,
                                                                     bool print_progress,
                                                                     EnrollmentRunOptions options = {});

}  // namespace launcher::credentials
