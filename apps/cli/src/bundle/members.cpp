// The members of the diagnostic bundle that come from this machine's files and settings: the
// manifest, the system information, the user's configuration file, the credential database's
// snapshot, and the folder a bundle goes to.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/bundle.hpp"
#include "cli/output.hpp"
#include "cli/values.hpp"
#include "cli/version_check.hpp"
#include "cli_config/paths.hpp"
#include "qnl_platform/child_process.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qnl_wire/unicode_space.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace cli {

namespace fs = std::filesystem;

namespace {

// What `program` writes on its standard output (at most 64 KiB), or nothing when it cannot be
// started. Its exit status and error output are not looked at.
std::optional<std::string> program_output(const std::string& program, const std::vector<std::string>& args) {
  auto child = qnl_platform::ChildProcess::spawn(program, args);
  if (!child) return std::nullopt;
  qnl_platform::OwnedFd out = child->take_stdout();
  child->take_stderr();  // closed: nothing reads it
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < 64 * 1024) text.append(buf, static_cast<std::size_t>(n));
  }
  (void)child->wait();
  return text;
}

std::optional<std::string> read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool status_ok(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The XDG desktop folder: XDG_DESKTOP_DIR, the answer of `xdg-user-dir DESKTOP`, ~/Desktop.
std::optional<fs::path> desktop_dir() {
  if (auto v = qnl_platform::env_var("XDG_DESKTOP_DIR"); v && !v->empty()) return fs::path(*v);
  if (auto out = program_output("xdg-user-dir", {"DESKTOP"})) {
    const std::string_view dir = qnl_wire::trim_unicode_space(*out);
    if (!dir.empty()) return fs::path(std::string(dir));
  }
  if (auto home = qnl_platform::user_profile_dir()) return *home / "Desktop";
  return std::nullopt;
}

}  // namespace

std::string lookup_hostname() {
  if (auto v = qnl_platform::env_var("HOSTNAME"); v && !v->empty() && is_valid_utf8(*v)) return *v;
  auto out = program_output("hostname", {});
  if (!out || !is_valid_utf8(*out)) return "";
  return std::string(qnl_wire::trim_unicode_space(*out));
}

std::string write_bundle_json(const cli_config::ResolvedConfig& config, std::string_view log_since,
                              const std::vector<std::string>& contents) {
  const ClientBuildInfo build = ClientBuildInfo::of_this_build();
  qnl_wire::JsonValue manifest = qnl_wire::JsonValue::object();
  manifest.insert("bundle_version", "1");
  manifest.insert("created_at", qnl_wire::format_rfc3339(qnl_wire::utc_now(), qnl_wire::OffsetStyle::PlusZero));
  manifest.insert("tarnu_version", build.version);
  manifest.insert("platform", build.os_name);
  manifest.insert("arch", build.arch);
  manifest.insert("profile", config.profile);
  manifest.insert("hostname", lookup_hostname());
  manifest.insert("log_since", std::string(log_since));
  qnl_wire::JsonValue names = qnl_wire::JsonValue::array();
  for (const auto& name : contents) names.push_back(name);
  manifest.insert("contents", std::move(names));
  return qnl_wire::to_json_text(manifest, qnl_wire::JsonWriter::Style::Pretty);
}

std::string write_bundle_system_info(const cli_config::ResolvedConfig& config) {
  const ClientBuildInfo build = ClientBuildInfo::of_this_build();
  std::string out;
  auto line = [&out](std::string_view label, std::string_view value) {
    out.append(label);
    out.append(value);
    out.push_back('\n');
  };
  line("tarnu_version: ", build.version);
  line("platform: ", build.os_name);
  line("arch: ", build.arch);
  line("hostname: ", lookup_hostname());
  line("profile: ", config.profile);
  line("cloud_proxy_url: ", config.cloud_proxy_base_url.value);
  line("authenticator_url: ", config.authenticator_base_url.value);
  line("agent_url: ", config.agent_base_url.value);
  line("environment: ", config.environment.value);
  return out;
}

fs::path default_bundle_output_dir() {
  if (auto desktop = desktop_dir(); desktop && status_ok(*desktop)) return *desktop;
  if (auto home = qnl_platform::user_profile_dir()) return *home;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) return cwd;
  return ".";
}

std::optional<std::string> read_home_config_file() {
  auto home = qnl_platform::user_profile_dir();
  if (!home) return std::nullopt;
  return read_file_bytes(*home / ".tarnu" / "config.toml");
}

std::optional<std::string> snapshot_database_file(const fs::path& path) {
  // Read-only first (nothing of the live database is touched); a database whose write-ahead log
  // cannot be shared read-only is read through a read-write connection that writes nothing.
  for (const int mode : {SQLITE_OPEN_READONLY, SQLITE_OPEN_READWRITE}) {
    sqlite3* db = nullptr;
    const int rc = ::sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      ::sqlite3_close(db);
      if (rc == SQLITE_CANTOPEN && !status_ok(path)) return std::nullopt;
      continue;
    }
    ::sqlite3_busy_timeout(db, 5000);
    sqlite3_int64 size = 0;
    // One read transaction over every page: the committed state, write-ahead log included.
    unsigned char* image = ::sqlite3_serialize(db, "main", &size, 0);
    ::sqlite3_close(db);
    if (image == nullptr) continue;
    std::string bytes(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size));
    ::sqlite3_free(image);
    // The copy stands alone, without a log beside it: its header says rollback journal, as a
    // database taken out of WAL mode does.
    if (bytes.size() >= 100 && bytes[18] == 2 && bytes[19] == 2) bytes[18] = bytes[19] = 1;
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::string> snapshot_credential_db(const cli_config::ResolvedConfig& config) {
  return snapshot_database_file(cli_config::profile_state_dir(config.profile) / "local-proxy.db");
}

qnl_error::Error bundle_create_error(const fs::path& path, const std::error_code& ec) {
  const std::string& raw = path.native();
  const std::string shown =
      qnl_wire::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  return qnl_error::Error(os_error_text(ec)).context("failed to create " + shown);
}

}  // namespace cli
