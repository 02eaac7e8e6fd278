#pragma once
// Where the device is told to get its SCEP device credential: the environment (SCEP_CA_URL,
// SCEP_CHALLENGE_PASSWORD, SCEP_SUBJECT) first, then the SCEP certificate profile that a Windows
// MDM enrollment leaves in the registry (on Linux the registry is that of TARNU_HOST_FIXTURE's
// recorded machine, or none).
//
//   auto found = co_await detect_scep_config();
//   if (!found) ...                        // "relative URL without a base", ...
//   else if (*found) enroll((*found)->ca_url, ...);
//
// The challenge password is a secret: it is never logged, and its buffer is wiped when released.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_net/url.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/secret_string.hpp"

namespace launcher::credentials {

enum class ScepConfigSource : std::uint8_t { IntuneOmaDmRegistry, MdmConfigurationProfile, IntuneDmClient, Manual };
// "Intune OMA-DM (registry)", "MDM configuration profile", "Intune DM client", "manual (env/CLI)".
std::string_view to_string(ScepConfigSource s);

struct ScepConfig {
  qnl_net::Url ca_url;
  std::optional<qnl_storage::SecretString> challenge_password;
  std::optional<std::string> subject;
  std::optional<std::string> key_algorithm;  // "RSA" from the registry profile
  std::optional<std::uint32_t> key_length;
  ScepConfigSource source = ScepConfigSource::Manual;

  ScepConfig clone() const;
};

using ScepConfigResult = qnl_error::Result<std::optional<ScepConfig>>;

// SCEP_CA_URL unset, empty or not Unicode: none. Otherwise an absolute URL or the parser's failure
// text; the password and subject when set and non-empty.
ScepConfigResult detect_scep_config_from_env();
// The first SCEP profile of the MDM enrollments under HKLM\SOFTWARE\Microsoft\Enrollments; a
// profile whose URL does not parse is skipped with a warning. Read on the blocking pool.
qnl_runtime::Task<ScepConfigResult> detect_scep_config_from_mdm_registry(std::shared_ptr<qnl_platform::Machine> machine);
// The same reading, on the calling thread.
std::optional<ScepConfig> read_mdm_scep_profile(qnl_platform::Registry& registry);

// The environment, then the registry of `machine` (none: this process's machine).
qnl_runtime::Task<ScepConfigResult> detect_scep_config(std::shared_ptr<qnl_platform::Machine> machine = nullptr);

}  // namespace launcher::credentials
