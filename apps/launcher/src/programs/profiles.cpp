// The four agent program profiles and their selection.

#include <cstdio>
#include <cstdlib>

#include "launcher/crush_config.hpp"
#include "launcher/programs.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qnl_wire/value.hpp"

namespace launcher {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

class AiderProfile final : public ProgramProfile {
 public:
  std::string_view name() const override { return "aider"; }
  qnl_error::Result<PreparedProgram> prepare(const qnl_net::Url& base_url, const qv_ai_domain::CredentialId& credential,
                                             const qnl_wire::Uuid& instance,
                                             const std::optional<std::string>&) const override {
    const std::string base = base_url.href();
    PreparedProgram p;
    p.env = Env{{"AIDER_OPENAI_API_BASE", base + "openai/v1"},
                {"AIDER_MODEL", "openai/gpt-4.1"},
                {"AIDER_OPENAI_API_KEY", provider_key(credential, instance)}};
    return p;
  }
};

class ClaudeProfile final : public ProgramProfile {
 public:
  std::string_view name() const override { return "claude"; }
  qnl_error::Result<PreparedProgram> prepare(const qnl_net::Url& base_url, const qv_ai_domain::CredentialId& credential,
                                             const qnl_wire::Uuid& instance,
                                             const std::optional<std::string>& project) const override {
    const std::string base = base_url.href();
    const std::string credential_text = qv_ai_domain::to_string(credential);
    const std::string instance_text = qnl_wire::format_uuid(instance);

    qnl_wire::JsonValue headers = qnl_wire::JsonValue::object();
    headers.insert("x-tarnu-credential-id", credential_text);
    headers.insert("x-tarnu-instance-id", instance_text);
    qnl_wire::JsonValue server = qnl_wire::JsonValue::object();
    server.insert("type", "http");
    server.insert("url", base + "mcp");
    server.insert("headers", std::move(headers));
    qnl_wire::JsonValue servers = qnl_wire::JsonValue::object();
    servers.insert("tarnu", std::move(server));
    qnl_wire::JsonValue config = qnl_wire::JsonValue::object();
    config.insert("mcpServers", std::move(servers));

    std::string header_lines = "x-tarnu-credential-id: " + credential_text + "\nx-tarnu-instance-id: " + instance_text;
    if (project) header_lines += "\nx-tarnu-project: " + *project;

    PreparedProgram p;
    p.env = Env{{"ANTHROPIC_BASE_URL", base + "anthropic/"}, {"ANTHROPIC_CUSTOM_HEADERS", std::move(header_lines)}};
    p.args = {"--mcp-config", qnl_wire::to_json_text(config)};
    return p;
  }
};

class CrushProfile final : public ProgramProfile {
 public:
  std::string_view name() const override { return "crush"; }
  qnl_error::Result<PreparedProgram> prepare(const qnl_net::Url& base_url, const qv_ai_domain::CredentialId& credential,
                                             const qnl_wire::Uuid& instance,
                                             const std::optional<std::string>&) const override {
    return prepare_crush(base_url, credential, instance, default_crush_schema_host());
  }
};

class DefaultProfile final : public ProgramProfile {
 public:
  std::string_view name() const override { return "default"; }
  qnl_error::Result<PreparedProgram> prepare(const qnl_net::Url& base_url, const qv_ai_domain::CredentialId& credential,
                                             const qnl_wire::Uuid& instance,
                                             const std::optional<std::string>&) const override {
    const std::string base = base_url.href();
    const std::string key = provider_key(credential, instance);
    PreparedProgram p;
    p.env = Env{{"ANTHROPIC_BASE_URL", base + "anthropic/"},
                {"OPENAI_BASE_URL", base + "openai/"},
                {"ANTHROPIC_API_KEY", key},
                {"OPENAI_API_KEY", key}};
    return p;
  }
};

}  // namespace

void PreparedProgram::temp_dir(TempDir dir) {
  if (temp_dir_) {
    // Replacing the folder would delete it while the agent may still use it.
    std::fprintf(stderr, "PreparedProgram::temp_dir set twice\n");
    std::abort();
  }
  temp_dir_.emplace(std::move(dir));
}

const ProgramProfile& program_profile_for(std::string_view program) {
  static const AiderProfile aider;
  static const ClaudeProfile claude;
  static const CrushProfile crush;
  static const DefaultProfile fallback;
  if (program == "aider") return aider;
  if (program == "claude") return claude;
  if (program == "crush") return crush;
  return fallback;
}

std::string provider_key(const qv_ai_domain::CredentialId& credential_id, const qnl_wire::Uuid& instance_id) {
  return qv_ai_domain::to_string(credential_id) + ":" + qnl_wire::format_uuid(instance_id);
}

}  // namespace launcher
