#pragma once
// The launch-time server sync of the ACME device credential: the device's first active "acme"
// credential is sent to api/enroll/acme/complete with the sync token the cloud issued at
// enrollment, up to three times (500 ms, then 1 s apart); on success its `server_synced_at` and
// `server_rats_trust_tier` are refreshed in the device credential store.
//
//   co_await retry_acme_sync(config);   // never fails: problems are logged, the launch goes on
//
// The sync token is a secret of the cloud: it is held in a wiped buffer and never logged.

#include "launcher/config.hpp"
#include "launcher/credentials/enrollment_providers.hpp"

namespace launcher::credentials {

qnl_runtime::Task<void> retry_acme_sync(const LauncherConfig& config, EnrollmentServices services = {});

}  // namespace launcher::credentials
