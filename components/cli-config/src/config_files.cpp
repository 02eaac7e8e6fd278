#include "cli_config/config_files.hpp"

#include "qnl_wire/record.hpp"

using cli_config::TomlConfig;
using cli_config::TomlSettings;
using cli_config::WorkspaceTomlConfig;

template <>
inline constexpr auto qnl_wire::schema<TomlSettings> = qnl_wire::record<TomlSettings>(
    "TomlSettings",
    qnl_wire::field<&TomlSettings::agent_base_url>("agent_base_url").omit_if_absent(),
    qnl_wire::field<&TomlSettings::cloud_proxy_base_url>("cloud_proxy_base_url").omit_if_absent(),
    qnl_wire::field<&TomlSettings::authenticator_base_url>("authenticator_base_url").omit_if_absent(),
    qnl_wire::field<&TomlSettings::environment>("environment").omit_if_absent(),
    qnl_wire::field<&TomlSettings::acme_directory_url>("acme_directory_url").omit_if_absent(),
    qnl_wire::field<&TomlSettings::acme_ca_cert>("acme_ca_cert").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<TomlConfig> = qnl_wire::record<TomlConfig>(
    "TomlConfig",
    qnl_wire::field<&TomlConfig::profile>("profile").defaulted().omit_if_absent(),
    qnl_wire::field<&TomlConfig::profiles>("profiles").defaulted().omit_if_empty());

template <>
inline constexpr auto qnl_wire::schema<WorkspaceTomlConfig> = qnl_wire::record<WorkspaceTomlConfig>(
    "WorkspaceTomlConfig", qnl_wire::field<&WorkspaceTomlConfig::project>("project").omit_if_absent());

namespace cli_config {

qnl_wire::Result<TomlConfig> parse_toml_config(std::string_view text) { return qnl_wire::from_toml<TomlConfig>(text); }

qnl_wire::Result<WorkspaceTomlConfig> parse_workspace_toml_config(std::string_view text) {
  return qnl_wire::from_toml<WorkspaceTomlConfig>(text);
}

}  // namespace cli_config
