#pragma once
// What every enrollment entry point (the interactive enrollment, the launch-time ACME sync, the
// `enroll` commands) opens afresh, built the same way and failing with the same words:
//
//   auto db = co_await open_credential_store("default");          // local-proxy.db of the profile
//   auto keys = co_await init_credential_key_provider();          // TPM first, software second
//   auto digests = co_await init_digest_provider();
//   auto device = co_await resolve_device_id();                   // the persistent device id
//
// `EnrollmentServices` bundles the three provider openers so that a caller (and a test) can
// replace them; nothing is cached between calls.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/crypto_providers.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_storage/credential_db.hpp"

namespace launcher::credentials {

// "Failed to open credential store" over the database's error.
qnl_runtime::Task<qnl_error::Result<qv_ai_storage::CredentialDb>> open_credential_store(
    std::string profile);
// "Failed to initialize credential key provider" over the wiring's error.
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> init_credential_key_provider();
// "Failed to initialize aggregate bundle for digest provider" over the cause.
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::DigestProvider>>> init_digest_provider();
// The device identity storage's error unchanged.
qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_device_id();

struct EnrollmentServices {
  std::function<qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>>()>
      credential_key_provider = init_credential_key_provider;
  std::function<qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::DigestProvider>>>()>
      digest_provider = init_digest_provider;
  std::function<qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>>()> device_id = resolve_device_id;
  // Where the device credential store's sealing key lives; none: the software key provider's own.
  std::optional<std::filesystem::path> credstore_master_key;
};

}  // namespace launcher::credentials
