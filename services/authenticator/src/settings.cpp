#include "authenticator/settings.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "cli_config/dotenv.hpp"
#include "cli_config/endpoints.hpp"
#include "cli_config/paths.hpp"
#include "qnl_platform/env_overlay.hpp"
#include "qnl_platform/paths.hpp"

namespace authenticator {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEnvFileSize = 1024 * 1024;
constexpr std::uint64_t kDefaultPackRefreshSecs = 300;

// A variable's value when set, valid UTF-8 and not empty.
std::optional<std::string> non_empty_env(std::string_view name) {
  auto v = qnl_platform::env_var(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxEnvFileSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The entries of one environment file; at a malformed entry the file ends, what came before stays.
std::vector<cli_config::DotenvEntry> env_file_entries(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return {};
  const cli_config::EnvLookup env = [](std::string_view n) { return qnl_platform::env_var(n); };
  auto parsed = cli_config::parse_dotenv(*text, env);
  if (parsed) return std::move(*parsed);
  if (parsed.error().kind != cli_config::DotenvError::Kind::LineParse) return {};
  // The reader reports the malformed entry's text: parse what precedes it.
  std::string normal;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
    normal += (*text)[i];
  }
  auto at = normal.find(parsed.error().line);
  if (at == std::string::npos) return {};
  auto before = cli_config::parse_dotenv(std::string_view(normal).substr(0, at), env);
  return before ? std::move(*before) : std::vector<cli_config::DotenvEntry>{};
}

void load_nearest(const fs::path& cwd, std::string_view name) {
  auto found = cli_config::find_upward(cwd, name, cli_config::owned_by_user_or_root);
  if (!found) return;
  std::vector<qnl_platform::EnvEntry> loaded;
  for (auto& e : env_file_entries(*found)) loaded.emplace_back(std::move(e.name), std::move(e.value));
  qnl_platform::add_env_overlay(loaded);
}

// The checked profile name in TARNU_PROFILE, when it is set and not empty.
qnl_error::Result<std::optional<std::string>> env_profile() {
  auto name = non_empty_env("TARNU_PROFILE");
  if (!name) return std::optional<std::string>();
  if (auto ok = cli_config::check_profile_name(*name); !ok) {
    return std::unexpected(qnl_error::Error(cli_config::to_string(ok.error())));
  }
  return name;
}

qnl_error::Result<std::optional<fs::path>> env_store_path(std::string_view variable, std::string_view file_name) {
  if (auto v = non_empty_env(variable)) return std::optional<fs::path>(fs::path(*v));
  auto profile = env_profile();
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (!*profile) return std::optional<fs::path>();
  return std::optional<fs::path>(cli_config::profile_state_dir(**profile) / std::string(file_name));
}

// `p` as its list of components, without empty ones and "." (so "a//b/" equals "a/b").
std::vector<std::string> components_of(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    auto text = part.string();
    if (text.empty() || text == ".") continue;
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

ServiceSettings builtin_service_settings() {
  return ServiceSettings{cli_config::default_local_proxy_addr(), cli_config::default_cloud_proxy_url(),
                         local_proxy_db_path(), packs_db_path(), std::nullopt};
}

void load_service_env_files() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return;
  load_nearest(cwd, kLocalProxyEnvFile);
  load_nearest(cwd, kFallbackEnvFile);
}

qnl_error::Result<ServiceSettings> load_service_settings() {
  load_service_env_files();
  auto bind = cli_config::env_socket_addr("LOCAL_PROXY_BIND_ADDR");
  if (!bind) return std::unexpected(std::move(bind.error()));
  auto cloud = cli_config::env_url("CLOUD_PROXY_BASE_URL");
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  auto db = env_local_proxy_db_path();
  if (!db) return std::unexpected(std::move(db.error()));
  auto profile = env_profile();
  if (!profile) return std::unexpected(std::move(profile.error()));
  auto packs = env_packs_db_path();
  if (!packs) return std::unexpected(std::move(packs.error()));

  ServiceSettings s;
  s.bind_addr = *bind ? **bind : cli_config::default_local_proxy_addr();
  s.cloud_proxy = *cloud ? cli_config::ensure_trailing_slash(std::move(**cloud)) : cli_config::default_cloud_proxy_url();
  s.db_path = *db ? std::move(**db) : local_proxy_db_path();
  s.packs_db_path = *packs ? std::move(**packs) : packs_db_path();
  s.profile = std::move(*profile);
  return s;
}

fs::path local_proxy_db_path() { return cli_config::state_dir() / std::string(kCredentialDbFileName); }
fs::path packs_db_path() { return cli_config::state_dir() / std::string(kPacksDbFileName); }

qnl_error::Result<std::optional<fs::path>> env_local_proxy_db_path() {
  return env_store_path("LOCAL_PROXY_DB_PATH", kCredentialDbFileName);
}
qnl_error::Result<std::optional<fs::path>> env_packs_db_path() {
  return env_store_path("LOCAL_PROXY_PACKS_DB_PATH", kPacksDbFileName);
}

std::string profile_label(const std::optional<std::string>& profile, const fs::path& db_path) {
  if (profile) return *profile;
  return components_of(db_path) == components_of(local_proxy_db_path()) ? "default" : "custom";
}

const std::string& build_version() {
  static const std::string version = [] {
    auto v = qnl_platform::env_var("TARNU_BUILD_VERSION");
    return v ? *v : std::string(kServiceVersion);
  }();
  return version;
}

IntervalSeconds parse_pack_refresh_interval(std::optional<std::string_view> value) {
  const IntervalSeconds fallback{kDefaultPackRefreshSecs};
  if (!value) return fallback;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return IntervalSeconds{n};
}

IntervalSeconds pack_refresh_interval() {
  auto v = qnl_platform::env_var("PACK_REFRESH_INTERVAL_SECS");
  if (!v) return parse_pack_refresh_interval(std::nullopt);
  return parse_pack_refresh_interval(*v);
}

}  // namespace authenticator
