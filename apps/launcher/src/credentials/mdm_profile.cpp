#include "launcher/credentials/mdm_profile.hpp"

#include <cstdlib>
#include <vector>

#include "proxy_utils/log.hpp"
#include "qnl_platform/registry_text.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_wire/codecs.hpp"

namespace launcher::credentials {

namespace {

namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;

constexpr std::string_view kLogTarget = "launcher::credentials::mdm_profile";
constexpr std::string_view kWindowsLogTarget = "launcher::credentials::mdm_profile::windows";
constexpr std::u16string_view kEnrollments = u"SOFTWARE\\Microsoft\\Enrollments";
constexpr std::uint32_t kNameUnits = 2048;

// A variable that is set, Unicode and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !qnl_wire::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The names of the subkeys in the registry's order; names that cannot be read are skipped.
std::vector<std::u16string> subkey_names(qnl_platform::Registry& registry, win32::Handle key) {
  std::vector<std::u16string> out;
  for (std::uint32_t index = 0;; ++index) {
    std::u16string name(kNameUnits, u'\0');
    std::uint32_t len = kNameUnits;
    const win32::Status rc = registry.enum_key(key, index, name.data(), &len);
    if (rc == win32::kNoMoreItems) break;
    if (rc != win32::kSuccess) {
      if (index > 100000) break;  // a registry that never ends its list
      continue;
    }
    name.resize(len);
    out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::string> text_value(const qnl_platform::RegKey& key, std::u16string_view name) {
  auto v = key.text_value(name);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN of exactly 4 bytes.
std::optional<std::uint32_t> dword_value(qnl_platform::Registry& registry, const qnl_platform::RegKey& key,
                                         std::u16string_view name) {
  const std::u16string n(name);
  std::uint32_t type = 0;
  std::uint8_t data[4] = {};
  std::uint32_t size = sizeof data;
  if (registry.query_value(key.handle(), n.c_str(), &type, data, &size) != win32::kSuccess || size != 4) return std::nullopt;
  if (type == win32::kRegDword) return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  if (type == win32::kRegDwordBigEndian)
    return (static_cast<std::uint32_t>(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
  return std::nullopt;
}

std::optional<ScepConfig> read_profile(qnl_platform::Registry& registry, const std::u16string& path) {
  auto profile = qnl_platform::RegKey::open(registry, win32::kHkeyLocalMachine, path);
  if (!profile) return std::nullopt;
  auto url_text = text_value(*profile, u"URL");
  if (!url_text) return std::nullopt;
  auto url = qnl_net::Url::parse(*url_text);
  if (!url) {
    TLOG_WARN(kWindowsLogTarget, "Invalid SCEP URL in registry", log::field("url", *url_text),
              log::error(qnl_net::to_string(url.error())));
    return std::nullopt;
  }
  ScepConfig config{std::move(*url), std::nullopt, text_value(*profile, u"SubjectTemplate"), std::string("RSA"),
                    dword_value(registry, *profile, u"KeyLength"), ScepConfigSource::IntuneOmaDmRegistry};
  if (auto challenge = text_value(*profile, u"Challenge")) config.challenge_password.emplace(std::move(*challenge));
  return config;
}

void log_detected(const ScepConfig& config) {
  TLOG_INFO(kLogTarget, "SCEP config detected", log::field("source", std::string(to_string(config.source))),
            log::field("ca_url", config.ca_url.href()));
}

}  // namespace

std::string_view to_string(ScepConfigSource s) {
  switch (s) {
    case ScepConfigSource::IntuneOmaDmRegistry: return "Intune OMA-DM (registry)";
    case ScepConfigSource::MdmConfigurationProfile: return "MDM configuration profile";
    case ScepConfigSource::IntuneDmClient: return "Intune DM client";
    case ScepConfigSource::Manual: return "manual (env/CLI)";
  }
  return "manual (env/CLI)";
}

ScepConfig ScepConfig::clone() const {
  ScepConfig out{ca_url, std::nullopt, subject, key_algorithm, key_length, source};
  if (challenge_password) out.challenge_password.emplace(challenge_password->clone());
  return out;
}

ScepConfigResult detect_scep_config_from_env() {
  auto url_text = env_text("SCEP_CA_URL");
  if (!url_text) return std::optional<ScepConfig>();
  auto url = qnl_net::Url::parse(*url_text);
  if (!url) return qnl_error::fail(qnl_net::to_string(url.error()));
  ScepConfig config{std::move(*url), std::nullopt, env_text("SCEP_SUBJECT"), std::nullopt, std::nullopt,
                    ScepConfigSource::Manual};
  if (auto password = env_text("SCEP_CHALLENGE_PASSWORD")) config.challenge_password.emplace(std::move(*password));
  return std::optional<ScepConfig>(std::move(config));
}

std::optional<ScepConfig> read_mdm_scep_profile(qnl_platform::Registry& registry) {
  auto enrollments = qnl_platform::RegKey::open(registry, win32::kHkeyLocalMachine, kEnrollments);
  if (!enrollments) return std::nullopt;
  for (const auto& enrollment : subkey_names(registry, enrollments->handle())) {
    const std::u16string enrollment_path = std::u16string(kEnrollments) + u"\\" + enrollment;
    auto e = qnl_platform::RegKey::open(registry, win32::kHkeyLocalMachine, enrollment_path);
    if (!e) continue;
    auto provider = text_value(*e, u"ProviderID");
    if (!provider) continue;
    const std::u16string store_path = enrollment_path + u"\\DMClient\\Provider\\" +
                                      qnl_platform::utf8_to_utf16(*provider) + u"\\CertificateStore\\SCEP";
    auto store = qnl_platform::RegKey::open(registry, win32::kHkeyLocalMachine, store_path);
    if (!store) continue;
    for (const auto& profile : subkey_names(registry, store->handle())) {
      if (auto config = read_profile(registry, store_path + u"\\" + profile)) return config;
    }
  }
  return std::nullopt;
}

qnl_runtime::Task<ScepConfigResult> detect_scep_config_from_mdm_registry(std::shared_ptr<qnl_platform::Machine> machine) {
  try {
    auto reading = qnl_runtime::spawn_blocking([machine]() -> ScepConfigResult {
      return read_mdm_scep_profile(machine->registry());
    });
    co_return co_await std::move(reading);
  } catch (const std::exception& e) {
    co_return qnl_error::fail(std::string("registry reader panicked: ") + e.what());
  }
}

qnl_runtime::Task<ScepConfigResult> detect_scep_config(std::shared_ptr<qnl_platform::Machine> machine) {
  auto from_env = detect_scep_config_from_env();
  if (!from_env) co_return std::unexpected(std::move(from_env.error()));
  if (*from_env) {
    log_detected(**from_env);
    co_return from_env;
  }
  if (!machine) {
    auto mine = qnl_platform::machine_from_environment();
    // A recorded machine that does not load has no registry to read: nothing found.
    if (!mine) {
      TLOG_WARN(kWindowsLogTarget, "registry not readable", log::error(mine.error()));
    } else {
      machine = *mine;
    }
  }
  if (machine) {
    auto reading = detect_scep_config_from_mdm_registry(machine);
    auto from_registry = co_await std::move(reading);
    if (!from_registry) co_return from_registry;
    if (*from_registry) {
      log_detected(**from_registry);
      co_return from_registry;
    }
  }
  TLOG_DEBUG(kLogTarget, "No SCEP/MDM configuration detected on this device");
  co_return std::optional<ScepConfig>();
}

}  // namespace launcher::credentials
