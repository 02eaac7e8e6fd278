#include "cli_config/config.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "cli_config/sources.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_platform/paths.hpp"
#include "text.hpp"

#ifndef TARNU_AGENT_HOST
#define TARNU_AGENT_HOST "agent.quennel.ai"
#endif
#ifndef TARNU_CA_HOST
#define TARNU_CA_HOST "ca.quennel.ai"
#endif

namespace cli_config {
namespace fs = std::filesystem;
namespace log = proxy_utils::log;

namespace {

constexpr const char* kConfigTarget = "cli_config::config";

template <class T>
void take_if_present(std::optional<T>& slot, std::optional<T>&& later) {
  if (later) slot = std::move(later);
}

}  // namespace

std::string_view label(ValueSource source) {
  switch (source) {
    case ValueSource::Default: return "default";
    case ValueSource::SystemConfig: return "system config";
    case ValueSource::UserConfig: return "user config";
    case ValueSource::ProjectFile: return "tarnu.toml";
    case ValueSource::Env: return "env";
    case ValueSource::CommandLine: return "cli";
  }
  return "default";
}

ConfigDefaults builtin_config_defaults() {
  const std::string agent = "https://" TARNU_AGENT_HOST "/";
  return ConfigDefaults{agent, agent, "http://127.0.0.1:3334/", "default",
                        "https://" TARNU_CA_HOST "/acme/acme-rats/directory"};
}

std::string to_string(const TomlSourceError& e) {
  const char* what = e.kind == TomlSourceError::Kind::Read ? "Failed to read TOML file at " : "Failed to parse TOML file at ";
  return what + e.path.string() + ": " + e.error;
}

std::string to_string(const EnvSourceError& e) {
  if (!e.not_utf8_variable.empty()) return "invalid URL in " + e.not_utf8_variable + ": value is not valid UTF-8";
  return "Failed to load .env file: " + e.error;
}

std::string to_string(const ResolveError& e) {
  switch (e.kind) {
    case ResolveError::Kind::ProfileNotFound:
      return "Profile '" + e.profile + "' not found";
    case ResolveError::Kind::MissingSetting:
      return "Chosen profile '" + e.profile + "' is missing required setting: " + e.setting;
    case ResolveError::Kind::InvalidProfileName:
      return to_string(ProfileNameError{e.profile});
  }
  return {};
}

std::string to_string(const ConfigError& e) {
  struct Visit {
    std::string operator()(const TomlSourceError& t) const { return "Failed to parse TOML file: " + to_string(t); }
    std::string operator()(const ResolveError& r) const { return to_string(r); }
    std::string operator()(const EnvSourceError& s) const {
      return "Failed to load environment configuration: " + to_string(s);
    }
  };
  return std::visit(Visit{}, e.error);
}

ConfigInputs process_config_inputs() {
  ConfigInputs in;
  in.env = [](std::string_view name) { return qnl_platform::env_var(name); };
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) in.cwd = std::move(cwd);
  in.system_file = system_config_path();
  in.user_file = user_config_path();
  return in;
}

ConfigLayer default_layer(ConfigDefaults d) {
  ConfigLayer layer;
  layer.profile = std::string(DEFAULT_PROFILE);
  LayerSettings table;
  table.agent_base_url = SourcedValue{std::move(d.agent_base_url), ValueSource::Default};
  table.cloud_proxy_base_url = SourcedValue{std::move(d.cloud_proxy_base_url), ValueSource::Default};
  table.authenticator_base_url = SourcedValue{std::move(d.authenticator_base_url), ValueSource::Default};
  table.environment = SourcedValue{std::move(d.environment), ValueSource::Default};
  table.acme_directory_url = SourcedValue{std::move(d.acme_directory_url), ValueSource::Default};
  layer.profiles.emplace(std::string(DEFAULT_PROFILE), std::move(table));
  return layer;
}

ConfigLayer config_args_to_layer(ConfigArgs args) {
  ConfigLayer layer;
  layer.profile = std::move(args.profile);
  auto cli = [](std::optional<std::string> v) -> std::optional<SourcedValue> {
    if (!v) return std::nullopt;
    return SourcedValue{std::move(*v), ValueSource::CommandLine};
  };
  layer.settings.agent_base_url = cli(std::move(args.agent_base_url));
  layer.settings.cloud_proxy_base_url = cli(std::move(args.cloud_proxy_base_url));
  layer.settings.authenticator_base_url = cli(std::move(args.authenticator_base_url));
  return layer;
}

LayerSettings merge_settings(LayerSettings earlier, LayerSettings later) {
  take_if_present(earlier.agent_base_url, std::move(later.agent_base_url));
  take_if_present(earlier.cloud_proxy_base_url, std::move(later.cloud_proxy_base_url));
  take_if_present(earlier.authenticator_base_url, std::move(later.authenticator_base_url));
  take_if_present(earlier.environment, std::move(later.environment));
  take_if_present(earlier.project, std::move(later.project));
  take_if_present(earlier.acme_directory_url, std::move(later.acme_directory_url));
  take_if_present(earlier.acme_ca_cert, std::move(later.acme_ca_cert));
  return earlier;
}

ConfigLayer merge_layers(ConfigLayer accumulated, ConfigLayer later) {
  take_if_present(accumulated.profile, std::move(later.profile));
  accumulated.settings = merge_settings(std::move(accumulated.settings), std::move(later.settings));
  for (auto& [name, table] : later.profiles) {
    auto it = accumulated.profiles.find(name);
    if (it == accumulated.profiles.end()) {
      accumulated.profiles.emplace(name, std::move(table));
    } else {
      it->second = merge_settings(std::move(it->second), std::move(table));
    }
  }
  return accumulated;
}

std::expected<ResolvedConfig, ResolveError> resolve_config(ConfigLayer merged) {
  using Kind = ResolveError::Kind;
  std::string profile = merged.profile.value_or(std::string(DEFAULT_PROFILE));
  if (!check_profile_name(profile)) return std::unexpected(ResolveError{Kind::InvalidProfileName, profile, {}});
  auto table = merged.profiles.find(profile);
  if (table == merged.profiles.end()) return std::unexpected(ResolveError{Kind::ProfileNotFound, profile, {}});

  LayerSettings effective = merge_settings(table->second, merged.settings);
  if (!effective.cloud_proxy_base_url) {
    return std::unexpected(ResolveError{Kind::MissingSetting, profile, "cloud_proxy_base_url"});
  }
  if (!effective.agent_base_url) effective.agent_base_url = effective.cloud_proxy_base_url;
  if (!effective.authenticator_base_url) {
    return std::unexpected(ResolveError{Kind::MissingSetting, profile, "authenticator_base_url"});
  }

  ResolvedConfig out;
  out.profile = std::move(profile);
  out.agent_base_url = std::move(*effective.agent_base_url);
  out.cloud_proxy_base_url = std::move(*effective.cloud_proxy_base_url);
  out.authenticator_base_url = std::move(*effective.authenticator_base_url);
  out.environment = effective.environment.value_or(SourcedValue{});
  out.environments = environments_by_cloud_proxy_url(merged.profiles);
  out.acme_directory_url = effective.acme_directory_url.value_or(SourcedValue{});
  out.project = std::move(effective.project);
  if (effective.acme_ca_cert) out.acme_ca_cert = std::move(effective.acme_ca_cert->value);

  TLOG_DEBUG(kConfigTarget, "resolved configuration", log::field("profile", out.profile),
             log::field("agent_base_url", out.agent_base_url.value),
             log::field("cloud_proxy_base_url", out.cloud_proxy_base_url.value),
             log::field("authenticator_base_url", out.authenticator_base_url.value),
             log::field("environment", out.environment.value));
  return out;
}

std::expected<ResolvedConfig, ConfigError> load_config(ConfigDefaults defaults, ConfigArgs args, bool load_env_file) {
  return load_config(std::move(defaults), std::move(args), load_env_file, process_config_inputs());
}

std::expected<ResolvedConfig, ConfigError> load_config(ConfigDefaults defaults, ConfigArgs args, bool load_env_file,
                                                       const ConfigInputs& inputs) {
  auto fail = [](auto e) { return std::unexpected(ConfigError{std::move(e)}); };
  ConfigLayer acc = default_layer(std::move(defaults));

  auto file = [&](TomlSource source) -> std::optional<TomlSourceError> {
    auto layer = load_toml_layer(source, inputs.cwd);
    if (!layer) return std::move(layer.error());
    acc = merge_layers(std::move(acc), std::move(*layer));
    return std::nullopt;
  };
  if (auto e = file({TomlSource::Exact{inputs.system_file}, ValueSource::SystemConfig})) return fail(std::move(*e));
  if (inputs.user_file) {
    if (auto e = file({TomlSource::Exact{*inputs.user_file}, ValueSource::UserConfig})) return fail(std::move(*e));
  }
  if (auto e = file({TomlSource::UpwardSearch{std::string(PROJECT_FILE_NAME)}, ValueSource::ProjectFile})) {
    return fail(std::move(*e));
  }

  auto workspace = load_workspace_layer(inputs.cwd);
  if (!workspace) return fail(std::move(workspace.error()));
  acc = merge_layers(std::move(acc), std::move(*workspace));

  auto env = load_env_layer(load_env_file, inputs.env, inputs.cwd);
  if (!env) return fail(std::move(env.error()));
  acc = merge_layers(std::move(acc), std::move(*env));

  acc = merge_layers(std::move(acc), config_args_to_layer(std::move(args)));

  auto resolved = resolve_config(std::move(acc));
  if (!resolved) return fail(std::move(resolved.error()));
  return std::move(*resolved);
}

std::string render_config_list(const ResolvedConfig& config, bool verbose) {
  std::string out = "profile = " + config.profile + "\n";
  auto line = [&](std::string_view key, const SourcedValue& v) {
    out.append(key).append(" = ").append(v.value);
    if (verbose) out.append("  (").append(label(v.source)).append(")");
    out += '\n';
  };
  line("agent_base_url", config.agent_base_url);
  line("cloud_proxy_base_url", config.cloud_proxy_base_url);
  line("authenticator_base_url", config.authenticator_base_url);
  line("environment", config.environment);
  return out;
}

qnl_error::Result<int> print_config_list(const ResolvedConfig& config, bool verbose) {
  const std::string text = render_config_list(config, verbose);
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
    const int err = errno != 0 ? errno : EIO;
    return qnl_error::fail("failed to write to standard output: " +
                           detail::os_error_text(std::error_code(err, std::system_category())));
  }
  return 0;
}

}  // namespace cli_config
