#include "cli_config/sources.hpp"

#include <system_error>
#include <utility>

#include "cli_config/config_files.hpp"
#include "cli_config/dotenv.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_wire/codecs.hpp"
#include "text.hpp"

namespace cli_config {
namespace fs = std::filesystem;
namespace log = proxy_utils::log;

namespace {

constexpr const char* kTomlTarget = "cli_config::sources::toml";
constexpr const char* kWorkspaceTarget = "cli_config::sources::workspace_toml";
constexpr const char* kEnvTarget = "cli_config::sources::env";

// Configuration files are small; anything larger than this is refused.
constexpr std::size_t kMaxConfigFileSize = 4u << 20;

log::DebugText debug_text(std::string_view s) { return {detail::quote_literal(s)}; }
log::DebugText debug_path(const fs::path& p) { return debug_text(p.string()); }
log::DebugText debug_optional(const std::optional<std::string>& s) {
  return {s ? "Some(" + detail::quote_literal(*s) + ")" : std::string("None")};
}

std::optional<SourcedValue> sourced(std::optional<std::string> v, ValueSource label) {
  if (!v) return std::nullopt;
  return SourcedValue{std::move(*v), label};
}

LayerSettings settings_from(TomlSettings s, ValueSource label) {
  LayerSettings out;
  out.agent_base_url = sourced(std::move(s.agent_base_url), label);
  out.cloud_proxy_base_url = sourced(std::move(s.cloud_proxy_base_url), label);
  out.authenticator_base_url = sourced(std::move(s.authenticator_base_url), label);
  out.environment = sourced(std::move(s.environment), label);
  out.acme_directory_url = sourced(std::move(s.acme_directory_url), label);
  out.acme_ca_cert = sourced(std::move(s.acme_ca_cert), label);
  return out;
}

// The upward search of `name` with the events of `target`; none when nothing was found.
std::optional<fs::path> search_upward(const fs::path& start, std::string_view name, bool workspace) {
  if (workspace) {
    TLOG_DEBUG(kWorkspaceTarget, "searching for .tarnu/config.toml upward from current directory",
               log::field("start", debug_path(start)));
  } else {
    TLOG_DEBUG(kTomlTarget, "searching for config file upward from current directory",
               log::field("filename", debug_text(name)), log::field("start", debug_path(start)));
  }
  auto found = find_upward(start, name, [&](const fs::path& candidate) {
    if (owned_by_user_or_root(candidate)) return true;
    TLOG_WARN(workspace ? kWorkspaceTarget : kTomlTarget, "ignoring config file owned by another user",
              log::field("path", debug_path(candidate)));
    return false;
  });
  if (found) {
    if (workspace) {
      TLOG_DEBUG(kWorkspaceTarget, "found .tarnu/config.toml", log::field("path", debug_path(*found)));
    } else {
      TLOG_DEBUG(kTomlTarget, "found config file", log::field("path", debug_path(*found)),
                 log::field("filename", debug_text(name)));
    }
  } else if (workspace) {
    TLOG_DEBUG(kWorkspaceTarget, ".tarnu/config.toml not found after searching to filesystem root");
  } else {
    TLOG_DEBUG(kTomlTarget, "config file not found after searching to filesystem root",
               log::field("filename", debug_text(name)));
  }
  return found;
}

TomlSourceError read_error(const fs::path& path, const detail::ReadFailure& f) {
  return {TomlSourceError::Kind::Read, path, f.text()};
}

TomlSourceError parse_error(const fs::path& path, const qnl_wire::WireError& e) {
  return {TomlSourceError::Kind::Parse, path, e.text()};
}

bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

fs::path system_config_path() { return qnl_platform::machine_config_dir() / "tarnu" / "config.toml"; }

std::optional<fs::path> user_config_path() {
  auto home = qnl_platform::user_profile_dir();
  if (!home) return std::nullopt;
  return *home / std::string(USER_FILE_SUFFIX);
}

std::expected<ConfigLayer, TomlSourceError> load_toml_layer(const TomlSource& source) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return load_toml_layer(source, ec ? std::nullopt : std::optional<fs::path>(std::move(cwd)));
}

std::expected<ConfigLayer, TomlSourceError> load_toml_layer(const TomlSource& source,
                                                            const std::optional<fs::path>& cwd) {
  fs::path path;
  std::string_view mode;
  if (const auto* exact = std::get_if<TomlSource::Exact>(&source.location)) {
    path = exact->path;
    mode = "exact";
  } else {
    const auto& search = std::get<TomlSource::UpwardSearch>(source.location);
    if (!cwd) return ConfigLayer{};
    auto found = search_upward(*cwd, search.file_name, false);
    if (!found) return ConfigLayer{};
    path = std::move(*found);
    mode = "upward_search";
  }

  auto text = detail::read_text_file(path, kMaxConfigFileSize);
  if (!text) {
    if (text.error().not_found()) {
      TLOG_DEBUG(kTomlTarget, "config file not found at path", log::field("path", debug_path(path)));
      return ConfigLayer{};
    }
    return std::unexpected(read_error(path, text.error()));
  }
  TLOG_DEBUG(kTomlTarget, "loading config from path", log::field("path", debug_path(path)), log::field("mode", mode));

  auto doc = parse_toml_config(*text);
  if (!doc) return std::unexpected(parse_error(path, doc.error()));

  ConfigLayer layer;
  layer.profile = doc->profile;
  const std::size_t profile_count = doc->profiles.size();
  for (auto& [name, settings] : doc->profiles) {
    layer.profiles.emplace(name, settings_from(std::move(settings), source.label));
  }
  TLOG_DEBUG(kTomlTarget, "successfully loaded config file", log::field("path", debug_path(path)),
             log::field("profile_count", static_cast<std::uint64_t>(profile_count)),
             log::field("selected_profile", debug_optional(doc->profile)));
  return layer;
}

std::expected<ConfigLayer, TomlSourceError> load_workspace_layer() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return load_workspace_layer(ec ? std::nullopt : std::optional<fs::path>(std::move(cwd)));
}

std::expected<ConfigLayer, TomlSourceError> load_workspace_layer(const std::optional<fs::path>& cwd) {
  if (!cwd) return ConfigLayer{};
  auto found = search_upward(*cwd, WORKSPACE_FILE_NAME, true);
  if (!found) return ConfigLayer{};
  const fs::path& path = *found;
  auto text = detail::read_text_file(path, kMaxConfigFileSize);
  if (!text) {
    if (text.error().not_found()) return ConfigLayer{};
    return std::unexpected(read_error(path, text.error()));
  }
  TLOG_DEBUG(kWorkspaceTarget, "loading .tarnu/config.toml", log::field("path", debug_path(path)));
  auto doc = parse_workspace_toml_config(*text);
  if (!doc) return std::unexpected(parse_error(path, doc.error()));
  TLOG_DEBUG(kWorkspaceTarget, "loaded .tarnu/config.toml", log::field("path", debug_path(path)),
             log::field("project", debug_optional(doc->project)));
  ConfigLayer layer;
  layer.settings.project = std::move(doc->project);
  return layer;
}

std::map<std::string, std::string> environments_by_cloud_proxy_url(
    const std::map<std::string, LayerSettings>& profiles) {
  std::map<std::string, std::string> out;
  for (const auto& [name, s] : profiles) {
    if (!s.cloud_proxy_base_url || s.cloud_proxy_base_url->value.empty()) continue;
    if (!s.environment || s.environment->value.empty()) continue;
    out[s.cloud_proxy_base_url->value] = s.environment->value;
  }
  return out;
}

std::expected<ConfigLayer, EnvSourceError> load_env_layer(bool load_env_file) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  EnvLookup env = [](std::string_view name) { return qnl_platform::env_var(name); };
  return load_env_layer(load_env_file, env, ec ? std::nullopt : std::optional<fs::path>(std::move(cwd)));
}

std::expected<ConfigLayer, EnvSourceError> load_env_layer(bool load_env_file, const EnvLookup& process_env,
                                                          const std::optional<fs::path>& cwd) {
  EnvLookup env = process_env;
  if (load_env_file) {
    auto trusted = [](const fs::path& candidate) {
      if (owned_by_user_or_root(candidate)) return true;
      TLOG_WARN(kEnvTarget, "ignoring .env file owned by another user", log::field("path", candidate.string()));
      return false;
    };
    std::optional<fs::path> found = cwd ? find_upward(*cwd, ENV_FILE_NAME, trusted) : std::nullopt;
    if (!found) {
      TLOG_DEBUG(kEnvTarget, ".env file not found (this is normal)");
    } else if (auto entries = read_dotenv_file(*found, process_env)) {
      env = overlay_env(process_env, std::move(*entries));
      TLOG_DEBUG(kEnvTarget, "loaded .env file", log::field("path", found->string()));
    } else if (entries.error().is_not_found()) {
      TLOG_DEBUG(kEnvTarget, ".env file not found (this is normal)");
    } else {
      std::string text = to_string(entries.error());
      if (text.find("permission") != std::string::npos || text.find("denied") != std::string::npos) {
        TLOG_WARN(kEnvTarget, "permission denied loading .env file: " + text);
      } else {
        return std::unexpected(EnvSourceError{std::move(text)});
      }
    }
  }

  // An endpoint variable that is set but not UTF-8 is an error naming it, never taken as unset:
  // the built-in endpoint would then receive requests the user meant for another.
  for (std::string_view name : {"AGENT_BASE_URL", "TENANT_UI_URL", "CLOUD_PROXY_BASE_URL", "AUTHENTICATOR_BASE_URL"}) {
    auto v = env(name);
    bool bad = v ? !qnl_wire::valid_utf8(*v) : qnl_platform::env_var_present(name) && !qnl_platform::env_var(name);
    if (bad) return std::unexpected(EnvSourceError{{}, std::string(name)});
  }

  auto read = [&](std::string_view name) -> std::optional<std::string> {
    auto v = env(name);
    if (!is_set(v)) return std::nullopt;
    return v;
  };

  ConfigLayer layer;
  auto tarnu_profile = read("TARNU_PROFILE");
  auto old_profile = read("PROFILE");
  if (tarnu_profile && old_profile && *tarnu_profile != *old_profile) {
    TLOG_WARN(kEnvTarget, "PROFILE and TARNU_PROFILE are both set with different values; using TARNU_PROFILE");
    layer.profile = std::move(tarnu_profile);
  } else if (old_profile) {
    TLOG_WARN(kEnvTarget, "PROFILE is deprecated; use TARNU_PROFILE");
    layer.profile = std::move(old_profile);
  } else {
    layer.profile = std::move(tarnu_profile);
  }

  auto agent = read("AGENT_BASE_URL");
  if (!agent) agent = read("TENANT_UI_URL");
  layer.settings.agent_base_url = sourced(std::move(agent), ValueSource::Env);
  layer.settings.cloud_proxy_base_url = sourced(read("CLOUD_PROXY_BASE_URL"), ValueSource::Env);
  layer.settings.authenticator_base_url = sourced(read("AUTHENTICATOR_BASE_URL"), ValueSource::Env);
  layer.settings.environment = sourced(read("TARNU_ENV"), ValueSource::Env);
  return layer;
}

}  // namespace cli_config
