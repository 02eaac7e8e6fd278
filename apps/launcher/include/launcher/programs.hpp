#pragma once
// Agent program profiles: how each agent tool is pointed at the local authenticating service.
// A profile turns the identity of one launch (the local service's base URL, the credential id,
// the launch's instance id and the optional project) into what the agent process needs.
//
//   const launcher::ProgramProfile& profile = launcher::program_profile_for("claude");
//   auto prepared = profile.prepare(base_url, credential_id, instance_id, project);
//   // prepared->env: ANTHROPIC_BASE_URL, ANTHROPIC_CUSTOM_HEADERS
//   // prepared->args: "--mcp-config", {"mcpServers":{"tarnu":{"type":"http",...}}}
//   // keep `prepared` until the agent has ended: it owns crush's temporary folder
//
// Profiles by program name, exact and case-sensitive: "aider", "claude", "crush"; any other
// name (another letter case, a path, an extension) gets the default profile.
//
//   aider    AIDER_OPENAI_API_BASE=<base>openai/v1, AIDER_MODEL=openai/gpt-4.1,
//            AIDER_OPENAI_API_KEY=<provider key>
//   claude   ANTHROPIC_BASE_URL=<base>anthropic/, ANTHROPIC_CUSTOM_HEADERS=<header lines>;
//            "--mcp-config" with the local service as the MCP server "tarnu" (<base>mcp)
//   crush    "crush.json" (see crush_config.hpp) in a new private temporary folder, which is
//            also the agent's working folder
//   default  ANTHROPIC_BASE_URL=<base>anthropic/, OPENAI_BASE_URL=<base>openai/,
//            ANTHROPIC_API_KEY and OPENAI_API_KEY = <provider key>
//
// The provider key is "<credential id>:<instance id>", both lower-case hyphenated UUIDs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/temp_dir.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/url.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_domain/entity_id.hpp"

namespace launcher {

// What a profile prepares for the agent process.
struct PreparedProgram {
  // Names removed from the agent's environment before `env` is applied.
  std::vector<std::string> env_remove;
  // Variables set on the agent's environment, in this order.
  std::vector<std::pair<std::string, std::string>> env;
  // Arguments ahead of the user's own.
  std::vector<std::string> args;
  // The agent's working folder, when it is not the launcher's.
  std::optional<std::filesystem::path> working_dir;

  // The temporary folder that lives as long as this record. Set at most once: replacing it would
  // delete the first folder under the agent's feet, so a second call aborts the program.
  void temp_dir(TempDir dir);
  const std::optional<TempDir>& temp_dir() const { return temp_dir_; }

 private:
  std::optional<TempDir> temp_dir_;
};

class ProgramProfile {
 public:
  virtual ~ProgramProfile() = default;
  // "aider", "claude", "crush" or "default".
  virtual std::string_view name() const = 0;
  // `base_url` is the local service's base URL (its path ends in "/"). Only the crush profile
  // fails ("failed to create temp directory", "failed to serialize crush config", "failed to
  // write crush config", each around its cause); nothing is left behind then.
  virtual qnl_error::Result<PreparedProgram> prepare(const qnl_net::Url& base_url,
                                                     const qv_ai_domain::CredentialId& credential_id,
                                                     const qnl_wire::Uuid& instance_id,
                                                     const std::optional<std::string>& project) const = 0;
};

// The profile of the program named exactly `program`; never fails.
const ProgramProfile& program_profile_for(std::string_view program);

// "<credential id>:<instance id>" (73 characters): the API key every agent presents.
std::string provider_key(const qv_ai_domain::CredentialId& credential_id, const qnl_wire::Uuid& instance_id);

}  // namespace launcher
