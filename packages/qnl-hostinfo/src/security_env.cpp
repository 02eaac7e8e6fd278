#include "qnl_hostinfo/security_env.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;

namespace {

constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_security_env";

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::expected<Pairs, HostCollectorError> registry_environment(qnl_platform::Registry& registry, win32::Handle root,
                                                             const std::string& key_path) {
  auto key = open_registry_key(registry, root, key_path);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key)
    return std::unexpected(
        HostCollectorError::with_text(HostCollectorError::Kind::Platform, "registry key " + key_path + " does not exist"));
  auto values = registry_enum_string_values(**key);
  TLOG_DEBUG(kTarget, "Registry environment variables collected", log::field("key", key_path),
             log::field("count", values.size()));
  return values;
}

std::expected<Pairs, HostCollectorError> foreign_environment(qnl_platform::Processes& processes, std::uint32_t pid) {
  std::u16string block;
  std::uint64_t full = 0;
  if (processes.environment_block(pid, kEnvironmentBlockCap, &block, &full) != win32::kSuccess)
    return std::unexpected(HostCollectorError::permission_denied(pid));
  if (full > kEnvironmentBlockCap)
    TLOG_WARN(kTarget, "Environment block size exceeds limit, capping", log::field("pid", pid),
              log::field("env_size", full), log::field("max", kEnvironmentBlockCap));
  if (block.empty()) {
    TLOG_DEBUG(kTarget, "Foreign process has empty environment block", log::field("pid", pid));
    return Pairs{};
  }
  auto pairs = parse_environment_block(block);
  OPENSSL_cleanse(block.data(), block.size() * sizeof(char16_t));
  TLOG_DEBUG(kTarget, "Foreign process environment variables collected", log::field("pid", pid),
             log::field("count", pairs.size()));
  return pairs;
}

}  // namespace

bool is_sensitive_env_name(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "TOKENIZERS_PARALLELISM") return false;
  static constexpr std::array<std::string_view, 12> kWords = {
      "SECRET",  "TOKEN",    "PASSWORD",   "PASSWD",     "CREDENTIAL",        "PRIVATE_KEY",
      "API_KEY", "APIKEY",   "AUTH_KEY",   "ACCESS_KEY", "CONNECTION_STRING", "CONNSTR"};
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return upper.find(w) != std::string::npos; });
}

std::vector<std::pair<std::string, std::string>> parse_environment_block(std::u16string_view block) {
  Pairs out;
  while (!block.empty()) {
    auto end = block.find(u'\0');
    auto entry = block.substr(0, end);
    if (entry.empty()) break;
    auto eq = entry.find(u'=');
    if (eq != std::u16string_view::npos && eq != 0)
      out.emplace_back(qnl_platform::utf16_to_string_lossy(entry.substr(0, eq)),
                       qnl_platform::utf16_to_string_lossy(entry.substr(eq + 1)));
    if (end == std::u16string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return out;
}

std::expected<pe::EnvironmentVariables, HostCollectorError> collect_security_env_vars(qnl_platform::Machine& machine,
                                                                                     const pe::EnvScope& scope) {
  std::expected<Pairs, HostCollectorError> pairs;
  switch (scope.index()) {
    case 0: {
      pairs = registry_environment(machine.registry(), win32::kHkeyLocalMachine,
                                   "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
      if (!pairs)
        return std::unexpected(HostCollectorError::with_text(
            HostCollectorError::Kind::Platform, "failed to collect system environment variables: " + pairs.error().message()));
      break;
    }
    case 1: {
      pairs = registry_environment(machine.registry(), win32::kHkeyCurrentUser, "Environment");
      if (!pairs)
        return std::unexpected(HostCollectorError::with_text(
            HostCollectorError::Kind::Platform, "failed to collect user environment variables: " + pairs.error().message()));
      break;
    }
    default: {
      std::uint32_t pid = std::get<2>(scope).pid;
      if (pid == machine.processes().current_pid()) {
        Pairs own;
        for (auto& [k, v] : collect_process_environment(machine)) own.emplace_back(k, std::move(v));
        TLOG_DEBUG(kTarget, "Process environment variables collected", log::field("count", own.size()));
        pairs = std::move(own);
      } else {
        pairs = foreign_environment(machine.processes(), pid);
        if (!pairs) return std::unexpected(std::move(pairs.error()));
      }
    }
  }
  pe::EnvironmentVariables out;
  out.scope = scope;
  for (auto& [name, value] : *pairs) {
    pe::EnvVariable v;
    v.name = name;
    if (is_sensitive_env_name(name)) {
      v.is_redacted = true;
      OPENSSL_cleanse(value.data(), value.size());
    } else {
      v.value = std::move(value);
    }
    out.variables.push_back(std::move(v));
  }
  std::stable_sort(out.variables.begin(), out.variables.end(),
                   [](const pe::EnvVariable& a, const pe::EnvVariable& b) { return a.name < b.name; });
  out.collected_at = qnl_wire::utc_now();
  return out;
}

std::map<std::string, std::string> collect_process_environment(qnl_platform::Machine& machine) {
  std::map<std::string, std::string> out;
  for (const auto& entry : machine.system().environment_block()) {
    auto eq = entry.find(u'=', 1);
    if (eq == std::u16string::npos) continue;
    out[qnl_platform::utf16_to_string_lossy(std::u16string_view(entry).substr(0, eq))] =
        qnl_platform::utf16_to_string_lossy(std::u16string_view(entry).substr(eq + 1));
  }
  return out;
}

}  // namespace qnl_hostinfo
