#pragma once
// The sources of the layered configuration: configuration files (exact paths and upward
// searches), the workspace file and the environment, each turned into one `ConfigLayer`.
// A missing file is an empty layer, never an error. Upward searches pass over files that belong
// to another user (other than root), with a warning: a shared folder such as /tmp must not be
// able to plant configuration for whoever works below it. Events go to the targets
// "cli_config::sources::toml", "cli_config::sources::workspace_toml" and
// "cli_config::sources::env".

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli_config/config.hpp"

namespace cli_config {

inline constexpr std::string_view PROJECT_FILE_NAME = "tarnu.toml";
inline constexpr std::string_view WORKSPACE_FILE_NAME = ".tarnu/config.toml";
inline constexpr std::string_view USER_FILE_SUFFIX = ".tarnu/config.toml";
inline constexpr std::string_view ENV_FILE_NAME = ".env";

// One config.toml-format file: one exact path, or a file name searched upward from the working
// directory; every value read from it carries `label`.
struct TomlSource {
  struct Exact {
    std::filesystem::path path;
  };
  struct UpwardSearch {
    std::string file_name;
  };
  std::variant<Exact, UpwardSearch> location;
  ValueSource label;
};

// The machine-wide file: <machine config folder>/tarnu/config.toml.
std::filesystem::path system_config_path();
// The user's file: <user profile folder>/.tarnu/config.toml; none without a profile folder.
std::optional<std::filesystem::path> user_config_path();

// Loads one config.toml-format file: the file's `profile` and one table per profile section (its
// own settings stay absent). Upward searches start at `cwd` (the process's working directory for
// the first form); without one the result is the empty layer.
std::expected<ConfigLayer, TomlSourceError> load_toml_layer(const TomlSource& source);
std::expected<ConfigLayer, TomlSourceError> load_toml_layer(const TomlSource& source,
                                                            const std::optional<std::filesystem::path>& cwd);

// Searches ".tarnu/config.toml" upward and loads it: a layer whose only value is the own setting
// `project`.
std::expected<ConfigLayer, TomlSourceError> load_workspace_layer();
std::expected<ConfigLayer, TomlSourceError> load_workspace_layer(const std::optional<std::filesystem::path>& cwd);

// Environment name by cloud proxy URL text, from every profile whose `cloud_proxy_base_url` and
// `environment` are both present and non-empty (later profiles win on equal URLs).
std::map<std::string, std::string> environments_by_cloud_proxy_url(
    const std::map<std::string, LayerSettings>& profiles);

// The environment layer: TARNU_PROFILE (else the deprecated PROFILE), AGENT_BASE_URL (else
// TENANT_UI_URL), CLOUD_PROXY_BASE_URL, AUTHENTICATOR_BASE_URL and TARNU_ENV as own settings
// labelled Env. A variable counts only when set, valid UTF-8 and not empty. With
// `load_env_file`, the nearest ".env" from `cwd` upward fills the variables that `env` lacks
// (in this layer only; nothing is written to the process environment).
std::expected<ConfigLayer, EnvSourceError> load_env_layer(bool load_env_file);
std::expected<ConfigLayer, EnvSourceError> load_env_layer(bool load_env_file, const EnvLookup& env,
                                                          const std::optional<std::filesystem::path>& cwd);

}  // namespace cli_config
