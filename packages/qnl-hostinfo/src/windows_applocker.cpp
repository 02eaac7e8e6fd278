#include "qnl_hostinfo/windows_applocker.hpp"

#include <array>
#include <string>
#include <utility>
#include <variant>

#include "proxy_utils/log.hpp"
#include "qnl_error/diagnostic.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_hostinfo/windows_utils.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_applocker";
constexpr std::string_view kSrpV2 = "SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2";
constexpr std::string_view kNotConfigured =
    "AppLocker not configured on this machine (SrpV2 registry key absent or no collections)";

constexpr std::array<std::pair<pe::AppLockerCollection, std::string_view>, 5> kCollections{{
    {pe::AppLockerCollection::Exe, "Exe"},
    {pe::AppLockerCollection::Msi, "Msi"},
    {pe::AppLockerCollection::Script, "Script"},
    {pe::AppLockerCollection::Dll, "Dll"},
    {pe::AppLockerCollection::Appx, "Appx"},
}};

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

std::string_view mode_name(pe::AppLockerEnforcementMode m) {
  switch (m) {
    case pe::AppLockerEnforcementMode::NotConfigured: return "NotConfigured";
    case pe::AppLockerEnforcementMode::AuditOnly: return "AuditOnly";
    case pe::AppLockerEnforcementMode::Enforced: return "Enforced";
  }
  return "NotConfigured";
}

// The first 100 characters (code points) of a text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

struct NotPresent {};
using CollectionOutcome = std::variant<pe::AppLockerCollectionStatus, NotPresent>;

std::expected<CollectionOutcome, HostCollectorError> read_collection(qnl_platform::Registry& registry,
                                                                     const RegistryKey& srp,
                                                                     pe::AppLockerCollection collection,
                                                                     std::string_view name) {
  auto key = open_registry_key(registry, srp.get(), name);
  if (!key)
    return std::unexpected(
        platform("Failed to open AppLocker collection " + std::string(name) + ": " + key.error().message()));
  if (!*key) {
    TLOG_DEBUG(kTarget, "AppLocker collection subkey not present", log::field("collection", name));
    return NotPresent{};
  }
  pe::AppLockerCollectionStatus entry;
  entry.collection = collection;
  auto mode = registry_query_dword(**key, "EnforcementMode");
  if (!mode) {
    TLOG_DEBUG(kTarget, "EnforcementMode absent, defaulting to NotConfigured", log::error(mode.error().message()));
    entry.enforcement_mode = pe::AppLockerEnforcementMode::NotConfigured;
  } else if (*mode == 0) {
    entry.enforcement_mode = pe::AppLockerEnforcementMode::NotConfigured;
  } else if (*mode == 1) {
    entry.enforcement_mode = pe::AppLockerEnforcementMode::Enforced;
  } else {
    entry.enforcement_mode = pe::AppLockerEnforcementMode::AuditOnly;
  }
  auto rules = registry_enum_subkeys(**key);
  if (!rules)
    return std::unexpected(platform("Failed to enumerate AppLocker rule subkeys: " + rules.error().message()));
  auto& counts = entry.rule_types;
  for (std::size_t index = 0; index < rules->size(); ++index) {
    std::string xml;
    {
      auto rule = open_registry_key(registry, key->value().get(), (*rules)[index]);
      if (!rule) {
        TLOG_WARN(kTarget, "Failed to open AppLocker rule GUID subkey, skipping", log::field("index", index));
        continue;
      }
      if (!*rule) continue;  // gone since the listing
      auto value = registry_query_string(**rule, "Value");
      if (!value) {
        TLOG_WARN(kTarget, "Failed to read AppLocker rule XML, skipping rule", log::error(value.error().message()),
                  log::field("index", index));
        continue;
      }
      xml = std::move(*value);
    }  // each rule key is closed before the next one is opened
    if (xml.find("<FilePublisherRule") != std::string::npos) {
      ++counts.publisher_rules;
    } else if (xml.find("<FilePathRule") != std::string::npos) {
      ++counts.path_rules;
    } else if (xml.find("<FileHashRule") != std::string::npos) {
      ++counts.hash_rules;
    } else if (!xml.empty()) {
      TLOG_DEBUG(kTarget, "Unknown AppLocker rule XML type, not counted in type breakdown",
                 log::field("xml_prefix", first_chars(xml, 100)));
    }
  }
  entry.rule_count = counts.publisher_rules + counts.path_rules + counts.hash_rules;
  TLOG_DEBUG(kTarget, "AppLocker collection read", log::field("collection", name),
             log::field("enforcement_mode", log::DebugText{std::string(mode_name(entry.enforcement_mode))}),
             log::field("rule_count", entry.rule_count));
  return entry;
}

}  // namespace

std::expected<std::optional<pe::AppLockerStatus>, HostCollectorError> read_applocker_status(
    qnl_platform::Registry& registry, qnl_platform::ServiceManager& services) {
  std::vector<pe::AppLockerCollectionStatus> collections;
  {
    auto srp = open_registry_key(registry, win32::kHkeyLocalMachine, kSrpV2);
    if (!srp) return std::unexpected(platform("Failed to open AppLocker SrpV2 key: " + srp.error().message()));
    if (!*srp) {
      TLOG_DEBUG(kTarget, "AppLocker SrpV2 registry key not present, AppLocker not configured");
      TLOG_DEBUG(kTarget, kNotConfigured);
      return std::nullopt;
    }
    for (const auto& [collection, name] : kCollections) {
      auto entry = read_collection(registry, **srp, collection, name);
      if (!entry) {
        TLOG_WARN(kTarget, "Failed to read AppLocker collection status, skipping", log::error(entry.error().message()),
                  log::field("collection", name));
        continue;
      }
      if (auto* e = std::get_if<pe::AppLockerCollectionStatus>(&*entry)) collections.push_back(std::move(*e));
    }
  }  // the SrpV2 key is closed here
  if (collections.empty()) {
    TLOG_DEBUG(kTarget, kNotConfigured);
    return std::nullopt;
  }
  pe::AppLockerStatus status;
  auto running = service_is_running(services, "AppIDSvc");
  if (running)
    status.service_running = *running;
  else
    TLOG_WARN(kTarget, "AppIDSvc service status check failed, enforcement state unknown",
              log::error(running.error().message()));
  for (const auto& c : collections)
    if (c.enforcement_mode != pe::AppLockerEnforcementMode::NotConfigured) status.is_configured = true;
  status.collections = std::move(collections);
  TLOG_INFO(kTarget, "AppLocker status collected", log::field("collection_count", status.collections.size()),
            log::field("is_configured", status.is_configured),
            log::field("service_running", log::DebugText{qnl_error::diag_option(
                false, status.service_running ? std::optional<std::string>(*status.service_running ? "true" : "false")
                                              : std::nullopt)}));
  status.collected_at = qnl_wire::utc_now();
  return status;
}

}  // namespace qnl_hostinfo
