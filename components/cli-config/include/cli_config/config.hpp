#pragma once
// The configuration of a run: layers from every source, merged in rising precedence and resolved
// for the chosen profile, each value keeping the source that gave it.
//
//   auto config = cli_config::load_config(cli_config::builtin_config_defaults(), args, false);
//   if (!config) { /* "error: " + to_string(config.error()), exit status 1 */ }
//   std::fputs(cli_config::render_config_list(*config, verbose).c_str(), stdout);
//
// Sources, lowest first: built-in defaults (the table of the profile "default" only), the
// machine-wide file, the user's file, "tarnu.toml" found upward from the working directory, the
// workspace file ".tarnu/config.toml" (its project only), the environment, the command line.
// Files give settings only inside profile tables; the environment and the command line give the
// layer's own settings, which override the chosen profile's table. No value is validated or
// normalised here: base URLs stay the texts their sources gave.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli_config/paths.hpp"
#include "qnl_error/error.hpp"

namespace cli_config {

// ---------------------------------------------------------------- records

// Where a value came from, in rising precedence.
enum class ValueSource : std::uint8_t { Default, SystemConfig, UserConfig, ProjectFile, Env, CommandLine };

// "default", "system config", "user config", "tarnu.toml", "env", "cli".
std::string_view label(ValueSource source);
inline std::string_view to_string(ValueSource source) { return label(source); }

// A text with the source of the layer that gave it. Its display form is the text alone. The
// empty text is a present value.
struct SourcedValue {
  std::string value;
  ValueSource source = ValueSource::Default;

  const std::string& text() const { return value; }
  friend bool operator==(const SourcedValue&, const SourcedValue&) = default;
};
inline const std::string& to_string(const SourcedValue& v) { return v.value; }

// The seven settings of one layer or one profile table; each absent or present.
struct LayerSettings {
  std::optional<SourcedValue> agent_base_url;
  std::optional<SourcedValue> cloud_proxy_base_url;
  std::optional<SourcedValue> authenticator_base_url;
  std::optional<SourcedValue> environment;
  std::optional<std::string> project;
  std::optional<SourcedValue> acme_directory_url;
  std::optional<SourcedValue> acme_ca_cert;

  friend bool operator==(const LayerSettings&, const LayerSettings&) = default;
};

// One source's contribution. `settings` apply to whichever profile is chosen; a table of
// `profiles` applies only to the profile of its name. The default-constructed layer is the empty
// layer (a source that gave nothing).
struct ConfigLayer {
  std::optional<std::string> profile;
  LayerSettings settings;
  std::map<std::string, LayerSettings> profiles;

  friend bool operator==(const ConfigLayer&, const ConfigLayer&) = default;
};

// The resolved configuration of one run.
struct ResolvedConfig {
  std::string profile;  // passed the profile-name check; carries no source
  SourcedValue agent_base_url;
  SourcedValue cloud_proxy_base_url;
  SourcedValue authenticator_base_url;
  SourcedValue environment;         // may be empty
  SourcedValue acme_directory_url;  // may be empty
  std::optional<std::string> project;
  std::optional<std::string> acme_ca_cert;  // its source is not kept
  // Environment name by cloud proxy URL text, over every profile table of the merged layer.
  std::map<std::string, std::string> environments;

  friend bool operator==(const ResolvedConfig&, const ResolvedConfig&) = default;
};

// The built-in defaults, which form the table of the profile "default".
struct ConfigDefaults {
  std::string agent_base_url;
  std::string cloud_proxy_base_url;
  std::string authenticator_base_url;
  std::string environment;
  std::string acme_directory_url;
};

// What the command-line start-up passes: the public agent endpoint (also the cloud proxy),
// "http://127.0.0.1:3334/", "default" and the certificate authority's ACME directory. The two
// hosts are build settings (TARNU_AGENT_HOST, TARNU_CA_HOST).
ConfigDefaults builtin_config_defaults();

// The shared options --profile, --agent-base-url, --cloud-proxy-base-url and
// --authenticator-base-url; each absent when not given, otherwise its text unchanged.
struct ConfigArgs {
  std::optional<std::string> profile;
  std::optional<std::string> agent_base_url;
  std::optional<std::string> cloud_proxy_base_url;
  std::optional<std::string> authenticator_base_url;
};

// ---------------------------------------------------------------- errors

// A configuration file that exists but cannot be read or parsed.
struct TomlSourceError {
  enum class Kind : std::uint8_t { Read, Parse };
  Kind kind;
  std::filesystem::path path;
  std::string error;  // the system's error text, or the TOML reader's message

  friend bool operator==(const TomlSourceError&, const TomlSourceError&) = default;
};
// "Failed to read TOML file at <path>: <error>" / "Failed to parse TOML file at <path>: <error>".
std::string to_string(const TomlSourceError& e);

// The environment file could not be used: "Failed to load .env file: <reader's message>"; or
// an endpoint variable is set but not UTF-8: "invalid URL in <name>: value is not valid UTF-8".
struct EnvSourceError {
  std::string error;
  std::string not_utf8_variable;  // set for the second kind
  friend bool operator==(const EnvSourceError&, const EnvSourceError&) = default;
};
std::string to_string(const EnvSourceError& e);

struct ResolveError {
  enum class Kind : std::uint8_t { ProfileNotFound, MissingSetting, InvalidProfileName };
  Kind kind;
  std::string profile;
  std::string setting;  // MissingSetting: "cloud_proxy_base_url" or "authenticator_base_url"

  friend bool operator==(const ResolveError&, const ResolveError&) = default;
};
// "Profile '<p>' not found"; "Chosen profile '<p>' is missing required setting: <s>"; the
// profile-name check's message.
std::string to_string(const ResolveError& e);

// The error of `load_config`.
struct ConfigError {
  std::variant<TomlSourceError, ResolveError, EnvSourceError> error;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};
// "Failed to parse TOML file: <toml error>"; the resolve error's message; "Failed to load
// environment configuration: <env error>".
std::string to_string(const ConfigError& e);

// ---------------------------------------------------------------- loading

// What the loader reads besides the caller's records; `process_config_inputs()` gives the real
// ones. Tests and embedders may point them elsewhere.
struct ConfigInputs {
  EnvLookup env;                                   // the process environment
  std::optional<std::filesystem::path> cwd;        // start of the upward searches; none: no search
  std::filesystem::path system_file;               // <machine config>/tarnu/config.toml
  std::optional<std::filesystem::path> user_file;  // <user profile>/.tarnu/config.toml
};
ConfigInputs process_config_inputs();

// Reads every source, merges and resolves. The first error ends the load (later sources are not
// read). With `load_env_file`, a ".env" found upward fills variables the environment lacks; its
// values go into the configuration only (the process environment is left alone).
std::expected<ResolvedConfig, ConfigError> load_config(ConfigDefaults defaults, ConfigArgs args, bool load_env_file);
std::expected<ResolvedConfig, ConfigError> load_config(ConfigDefaults defaults, ConfigArgs args, bool load_env_file,
                                                       const ConfigInputs& inputs);

// The layer of the built-in defaults: profile "default" and one table "default" holding the five
// defaults, labelled Default.
ConfigLayer default_layer(ConfigDefaults defaults);
// The command-line layer: profile and the three base URLs labelled CommandLine.
ConfigLayer config_args_to_layer(ConfigArgs args);

// Slot by slot, a present value of `later` replaces `earlier`'s together with its label.
LayerSettings merge_settings(LayerSettings earlier, LayerSettings later);
// Profile: later's when present. Own settings merged; profile tables merged by name.
ConfigLayer merge_layers(ConfigLayer accumulated, ConfigLayer later);
// Chooses the profile, applies the own settings over its table, fills the fallbacks.
std::expected<ResolvedConfig, ResolveError> resolve_config(ConfigLayer merged);

// ---------------------------------------------------------------- config list

// Five lines: profile, agent_base_url, cloud_proxy_base_url, authenticator_base_url,
// environment, each "key = value"; with `verbose` the four settings end with "  (<label>)".
std::string render_config_list(const ResolvedConfig& config, bool verbose);
// Writes `render_config_list` to standard output; returns the exit status 0, or fails when the
// output cannot be written ("failed to write to standard output: <system error>").
qnl_error::Result<int> print_config_list(const ResolvedConfig& config, bool verbose);

}  // namespace cli_config
