#pragma once
// What a service started from a spawn plan will report about itself, and the comparison with
// what a running service does report (its health details): only the configuration fingerprint
// decides.
//
//   auto expected = authenticator::manager::default_service_settings(plan, "default");
//   if (optional_name_equals(probe.details, expected)) ... the running service is the planned one
//
// The plan's environment pairs are looked up by exact name, the first pair of a name winning.

#include <optional>
#include <string>
#include <string_view>

#include "authenticator/manager/health.hpp"
#include "authenticator/manager/process.hpp"

namespace authenticator::manager {

// The settings a planned service will report.
struct ServiceSettings {
  std::string profile;
  std::string bind_addr;  // "127.0.0.1:3334", "[::1]:3334"
  std::string cloud_proxy_base_url;
  std::string db_path;
  std::string config_fingerprint;
  friend bool operator==(const ServiceSettings&, const ServiceSettings&) = default;
};

// What a running service reported: the facts of its health record.
using ReportedServiceIdentity = HealthDetails;

struct SettingsComparison {
  ReportedServiceIdentity reported;  // every member absent when nothing was reported
  ServiceSettings expected;
  friend bool operator==(const SettingsComparison&, const SettingsComparison&) = default;
};

// bind_addr: the plan's address as text. cloud_proxy_base_url: CLOUD_PROXY_BASE_URL (or
// http://127.0.0.1:4000/), with its path ending in "/" when it reads as an http(s) URL, else
// verbatim. db_path: LOCAL_PROXY_DB_PATH, else `profile`'s state folder joined with
// "local-proxy.db". profile: TARNU_PROFILE, else `profile`. The fingerprint is made of the
// address, the URL and TARNU_BUILD_VERSION (else this process's build version). Never fails.
ServiceSettings default_service_settings(const SpawnPlan& plan, std::string_view profile);

// None when the identity holds no start time and none of its six texts (its pid alone is not
// enough); else a copy.
std::optional<ReportedServiceIdentity> copy_optional_settings(const ReportedServiceIdentity& identity);

// True exactly when the identity is present, carries a fingerprint, and it equals the expected
// one byte for byte.
bool optional_name_equals(const std::optional<ReportedServiceIdentity>& identity, const ServiceSettings& expected);

SettingsComparison build_service_settings(std::optional<ReportedServiceIdentity> identity, ServiceSettings expected);

}  // namespace authenticator::manager
