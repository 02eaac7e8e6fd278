#pragma once
// The documents of the configuration files: `TomlConfig` (the machine-wide and user
// "config.toml" and the project's "tarnu.toml") and `WorkspaceTomlConfig` (".tarnu/config.toml").
//
//   profile = "dev"                     # the profile this file selects
//   [profiles.dev]                      # one table per profile
//   cloud_proxy_base_url = "https://cloud.example/"
//
// Keys match exactly; unknown keys are skipped at every level; every known value must be a
// string and is kept exactly as written. A profile entry may also be an array of six strings
// (the settings in the order below).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_wire/error.hpp"

namespace cli_config {

struct TomlSettings {
  std::optional<std::string> agent_base_url;
  std::optional<std::string> cloud_proxy_base_url;
  std::optional<std::string> authenticator_base_url;
  std::optional<std::string> environment;
  std::optional<std::string> acme_directory_url;
  std::optional<std::string> acme_ca_cert;
  friend bool operator==(const TomlSettings&, const TomlSettings&) = default;
};

struct TomlConfig {
  std::optional<std::string> profile;
  std::map<std::string, TomlSettings> profiles;
  friend bool operator==(const TomlConfig&, const TomlConfig&) = default;
};

struct WorkspaceTomlConfig {
  std::optional<std::string> project;
  friend bool operator==(const WorkspaceTomlConfig&, const WorkspaceTomlConfig&) = default;
};

// The TOML reader's error (with its line and column where known) or the record's.
qnl_wire::Result<TomlConfig> parse_toml_config(std::string_view text);
qnl_wire::Result<WorkspaceTomlConfig> parse_workspace_toml_config(std::string_view text);

}  // namespace cli_config
