// The walk over agents and their configuration paths.
#include "qv_ai_mcp_disco/discovery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "proxy_utils/log.hpp"
#include "qnl_exec_signals/entities.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_wire/codecs.hpp"

namespace qv_ai_mcp_disco {
namespace {

namespace plog = proxy_utils::log;
constexpr const char* kTarget = "qv_ai_mcp_disco";

std::string os_error(int err) {
  return std::error_code(err, std::system_category()).message() + " (os error " + std::to_string(err) + ")";
}

// The whole file, or the text of the I/O failure.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string out;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxConfigFileBytes) {
      ::close(fd);
      return std::unexpected("file is larger than " + std::to_string(kMaxConfigFileBytes) + " bytes");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!qnl_wire::valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

bool has_metadata(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}

// Reads one existing file and records it, or logs why it gave nothing.
void parse_into(const DiscoveryAgent& agent, const std::filesystem::path& path, ConfigScope scope,
                std::vector<DiscoveredConfig>& out) {
  auto servers = parse_config_file(agent.config_format, path);
  if (!servers) {
    TLOG_DEBUG(kTarget, "failed to parse config", plog::field("agent", agent.name),
               plog::error(servers.error().text()));
    return;
  }
  auto count = static_cast<std::uint64_t>(servers->size());
  if (scope == ConfigScope::Global) {
    TLOG_DEBUG(kTarget, "discovered global config: " + path_text(path), plog::field("agent", agent.name),
               plog::field("count", count));
  } else {
    TLOG_DEBUG(kTarget, "discovered project config", plog::field("agent", agent.name),
               plog::field("path", path_text(path)), plog::field("count", count));
  }
  out.push_back(DiscoveredConfig{agent.name, path, std::move(*servers), scope});
}

}  // namespace

std::optional<ConfigFormat> config_format_from_text(std::string_view text) {
  if (text == "claude") return ConfigFormat::Claude;
  if (text == "vscode") return ConfigFormat::Vscode;
  if (text == "gemini") return ConfigFormat::Gemini;
  if (text == "codex") return ConfigFormat::Codex;
  return std::nullopt;
}

std::optional<std::filesystem::path> expand_path_template(std::string_view tmpl) {
  constexpr std::string_view kHome = "~/";
  constexpr std::string_view kAppData = "%APPDATA%/";
  if (tmpl.size() < 2) return std::filesystem::path(tmpl);
  if (tmpl.starts_with(kHome)) {
    auto home = qnl_platform::user_profile_dir();
    if (!home) return std::nullopt;
    return *home / tmpl.substr(kHome.size());
  }
  if (tmpl.starts_with(kAppData)) {
    auto roaming = qnl_platform::roaming_app_data_dir();
    if (!roaming) return std::nullopt;
    return *roaming / tmpl.substr(kAppData.size());
  }
  return std::filesystem::path(tmpl);
}

ServersResult parse_config_file(ConfigFormat format, const std::filesystem::path& path) {
  auto text = read_whole(path);
  if (!text) return std::unexpected(DiscoveryError{DiscoveryError::Kind::ReadFile, path, std::move(text.error())});
  switch (format) {
    case ConfigFormat::Vscode: return validate_server_entry(*text, path);
    case ConfigFormat::Gemini: return parse_gemini_config(*text, path);
    case ConfigFormat::Codex: return parse_codex_config(*text, path);
    case ConfigFormat::Claude: break;
  }
  return parse_claude_config(*text, path);
}

std::vector<DiscoveredConfig> discover_mcp_configs(const DiscoveryAgent& agent, std::string_view platform_key,
                                                   const DiscoveryOptions& options) {
  std::vector<DiscoveredConfig> out;
  if (options.agent_filter &&
      std::find(options.agent_filter->begin(), options.agent_filter->end(), agent.name) == options.agent_filter->end())
    return out;

  if (options.include_global) {
    auto list = agent.global_paths.find(std::string(platform_key));
    if (list != agent.global_paths.end()) {
      for (const std::string& tmpl : list->second) {
        auto path = expand_path_template(tmpl);
        if (!path) {
          TLOG_DEBUG(kTarget, "skipping: cannot expand path", plog::field("agent", agent.name),
                     plog::field("template", tmpl));
          continue;
        }
        if (!has_metadata(*path)) {
          TLOG_DEBUG(kTarget, "skipping: file not found", plog::field("agent", agent.name),
                     plog::field("path", path_text(*path)));
          continue;
        }
        parse_into(agent, *path, ConfigScope::Global, out);
      }
    }
  }

  if (options.project_root) {
    for (const std::string& relative : agent.project_paths) {
      std::filesystem::path path = *options.project_root / relative;
      if (!has_metadata(path)) {
        TLOG_DEBUG(kTarget, "skipping: file not found", plog::field("agent", agent.name),
                   plog::field("path", path_text(path)));
        continue;
      }
      parse_into(agent, path, ConfigScope::Project, out);
    }
  }
  return out;
}

std::vector<DiscoveredConfig> discover_all_mcp_configs(const std::vector<DiscoveryAgent>& agents,
                                                       const DiscoveryOptions& options) {
  std::vector<DiscoveredConfig> out;
  for (const DiscoveryAgent& agent : agents) {
    auto found = discover_mcp_configs(agent, qnl_exec_signals::kEntityPlatform.platform_key, options);
    std::move(found.begin(), found.end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace qv_ai_mcp_disco
