#include "qnl_platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "env_overlay_lookup.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_platform {
namespace fs = std::filesystem;

namespace {

// An absolute folder from the variable `name`, if it names one.
std::optional<fs::path> absolute_from_env(std::string_view name) {
  auto value = env_var(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> account_home() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr) {
    return std::nullopt;
  }
  fs::path home(result->pw_dir);
  if (!home.is_absolute() || !qnl_wire::valid_utf8(result->pw_dir)) return std::nullopt;
  return home;
}

std::optional<fs::path> home_dir() {
  if (auto home = absolute_from_env("HOME")) return home;
  return account_home();
}

// True when `path` is a real folder (not a link) owned by this user with no access for others.
bool is_private_dir(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    auto loaded = detail::env_overlay_value(name);
    if (!loaded || !qnl_wire::valid_utf8(*loaded)) return std::nullopt;
    return loaded;
  }
  if (!qnl_wire::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool env_var_present(std::string_view name) {
  return std::getenv(std::string(name).c_str()) != nullptr || detail::env_overlay_value(name).has_value();
}

std::optional<fs::path> local_app_data_dir() {
  if (auto p = absolute_from_env("LOCALAPPDATA")) return p;
  if (auto p = absolute_from_env("XDG_DATA_HOME")) return p;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
  if (auto p = absolute_from_env("APPDATA")) return p;
  return local_app_data_dir();
}

std::optional<fs::path> user_profile_dir() {
  if (auto p = absolute_from_env("USERPROFILE")) return p;
  return home_dir();
}

fs::path program_data_dir() {
  if (auto p = absolute_from_env("PROGRAMDATA")) return *p;
  return "/var/lib";
}

fs::path machine_config_dir() {
  if (auto p = absolute_from_env("PROGRAMDATA")) return *p;
  return "/etc";
}

fs::path temp_dir() {
  if (auto p = absolute_from_env("TMPDIR")) return *p;
  return "/tmp";
}

std::expected<fs::path, std::error_code> private_temp_dir(std::string_view name) {
  const std::string stem = std::string(name) + "-" + std::to_string(geteuid());
  const fs::path fixed = temp_dir() / stem;
  if (mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
    if (is_private_dir(fixed)) return fixed;
  }
  std::string pattern = (temp_dir() / (stem + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  return fs::path(pattern);
}

}  // namespace qnl_platform
