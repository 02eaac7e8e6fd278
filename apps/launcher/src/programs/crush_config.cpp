// The crush provider file and the crush profile's preparation.

#include "launcher/crush_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "programs/os_error.hpp"

#ifndef TARNU_CRUSH_SCHEMA_HOST
#define TARNU_CRUSH_SCHEMA_HOST "charm.land"
#endif

namespace launcher {
namespace {

constexpr std::string_view kFileName = "crush.json";

CrushProvider provider(std::string type, std::string base_url, std::string_view key, CrushModel model) {
  CrushProvider p;
  p.type = std::move(type);
  p.base_url = std::move(base_url);
  p.api_key = std::string(key);
  p.models.push_back(std::move(model));
  return p;
}

// Writes `text` to `path`, created (mode 0600) or truncated; links are not followed.
std::error_code write_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = {errno, std::generic_category()};
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
  return ec;
}

}  // namespace

std::string_view default_crush_schema_host() { return TARNU_CRUSH_SCHEMA_HOST; }

qnl_wire::Result<std::string> CrushConfig::serialize() const {
  return qnl_wire::encode_json(*this, qnl_wire::JsonWriter::Style::Pretty);
}

CrushConfig crush_config_for(std::string_view base_url, std::string_view provider_key, std::string_view schema_host) {
  const std::string base(base_url);
  CrushConfig c;
  c.schema = "https://" + std::string(schema_host) + "/crush.json";
  c.providers.emplace("ZORV-Anthropic",
                      provider("anthropic", base + "anthropic", provider_key,
                               CrushModel{.id = "claude-sonnet-4-5",
                                          .name = "Claude Sonnet 4.5",
                                          .supports_attachments = true,
                                          .cost_per_1m_in = 3.0,
                                          .cost_per_1m_out = 15.0,
                                          .cost_per_1m_in_cached = 0.3,
                                          .cost_per_1m_out_cached = 15.0,
                                          .can_reason = true,
                                          .context_window = 200000,
                                          .default_max_tokens = 16000}));
  c.providers.emplace("ZORV-OpenAI",
                      provider("openai", base + "openai/v1", provider_key,
                               CrushModel{.id = "gpt-5.1",
                                          .name = "GPT-4.1",
                                          .supports_attachments = true,
                                          .cost_per_1m_in = 1.25,
                                          .cost_per_1m_out = 10.0,
                                          .cost_per_1m_in_cached = 0.125,
                                          .cost_per_1m_out_cached = 10.0,
                                          .can_reason = false,
                                          .context_window = 400000,
                                          .default_max_tokens = 16000}));
  return c;
}

qnl_error::Result<PreparedProgram> prepare_crush(const qnl_net::Url& base_url,
                                                 const qv_ai_domain::CredentialId& credential_id,
                                                 const qnl_wire::Uuid& instance_id, std::string_view schema_host) {
  auto dir = create_temp_dir();
  if (!dir) return std::unexpected(detail::os_error(dir.error()).context("failed to create temp directory"));
  const std::filesystem::path path = dir->path() / std::string(kFileName);
  const std::string key = provider_key(credential_id, instance_id);
  const CrushConfig config = crush_config_for(base_url.href(), key, schema_host);
  auto text = config.serialize();
  // On failure `dir` goes out of scope and takes the folder with it.
  if (!text) return std::unexpected(qnl_error::Error::from(std::move(text.error())).context("failed to serialize crush config"));
  if (auto ec = write_file(path, *text)) {
    return std::unexpected(detail::os_error(ec).context("failed to write crush config"));
  }
  PreparedProgram prepared;
  prepared.working_dir = dir->path();
  prepared.temp_dir(std::move(*dir));
  return prepared;
}

}  // namespace launcher
