#pragma once
// The crush tool's provider file "crush.json": two providers, both pointing at the local
// authenticating service and carrying the launch's provider key, one model each.
//
//   auto config = launcher::crush_config_for("http://127.0.0.1:4312/", key);
//   auto text = config.serialize();   // indented JSON, providers in byte order, no final line feed
//
//   {
//     "$schema": "https://<schema host>/crush.json",
//     "providers": {
//       "ZORV-Anthropic": { "type": "anthropic", "base_url": "<base>anthropic", "api_key": ...,
//                           "models": [ { "id": "claude-sonnet-4-5", ... } ] },
//       "ZORV-OpenAI":    { "type": "openai", "base_url": "<base>openai/v1", ... }
//     }
//   }

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/programs.hpp"
#include "qnl_wire/record.hpp"

namespace launcher {

struct CrushModel {
  std::string id;
  std::string name;
  bool supports_attachments = false;
  double cost_per_1m_in = 0;
  double cost_per_1m_out = 0;
  double cost_per_1m_in_cached = 0;
  double cost_per_1m_out_cached = 0;
  bool can_reason = false;
  std::uint32_t context_window = 0;
  std::uint32_t default_max_tokens = 0;
  friend bool operator==(const CrushModel&, const CrushModel&) = default;
};

struct CrushProvider {
  std::string type;
  std::string base_url;
  std::string api_key;
  std::vector<CrushModel> models;
  friend bool operator==(const CrushProvider&, const CrushProvider&) = default;
};

struct CrushConfig {
  std::string schema;  // "$schema"
  std::map<std::string, CrushProvider> providers;

  // The file's text: two spaces per level, ": " after keys, no final line feed.
  qnl_wire::Result<std::string> serialize() const;
  friend bool operator==(const CrushConfig&, const CrushConfig&) = default;
};

// The schema host this build names in "$schema" (a build setting).
std::string_view default_crush_schema_host();

// The file for the local service at `base_url` (a text ending in "/").
CrushConfig crush_config_for(std::string_view base_url, std::string_view provider_key,
                             std::string_view schema_host = default_crush_schema_host());

// What the crush profile prepares: "crush.json" written into a new temporary folder, which is
// both the record's `temp_dir` and its `working_dir`.
qnl_error::Result<PreparedProgram> prepare_crush(const qnl_net::Url& base_url,
                                                 const qv_ai_domain::CredentialId& credential_id,
                                                 const qnl_wire::Uuid& instance_id, std::string_view schema_host);

}  // namespace launcher

template <>
inline constexpr auto qnl_wire::schema<launcher::CrushModel> = qnl_wire::record<launcher::CrushModel>(
    "CrushModel",
    qnl_wire::field<&launcher::CrushModel::id>("id"),
    qnl_wire::field<&launcher::CrushModel::name>("name"),
    qnl_wire::field<&launcher::CrushModel::supports_attachments>("supports_attachments"),
    qnl_wire::field<&launcher::CrushModel::cost_per_1m_in>("cost_per_1m_in"),
    qnl_wire::field<&launcher::CrushModel::cost_per_1m_out>("cost_per_1m_out"),
    qnl_wire::field<&launcher::CrushModel::cost_per_1m_in_cached>("cost_per_1m_in_cached"),
    qnl_wire::field<&launcher::CrushModel::cost_per_1m_out_cached>("cost_per_1m_out_cached"),
    qnl_wire::field<&launcher::CrushModel::can_reason>("can_reason"),
    qnl_wire::field<&launcher::CrushModel::context_window>("context_window"),
    qnl_wire::field<&launcher::CrushModel::default_max_tokens>("default_max_tokens"));

template <>
inline constexpr auto qnl_wire::schema<launcher::CrushProvider> = qnl_wire::record<launcher::CrushProvider>(
    "CrushProvider",
    qnl_wire::field<&launcher::CrushProvider::type>("type"),
    qnl_wire::field<&launcher::CrushProvider::base_url>("base_url"),
    qnl_wire::field<&launcher::CrushProvider::api_key>("api_key"),
    qnl_wire::field<&launcher::CrushProvider::models>("models"));

template <>
inline constexpr auto qnl_wire::schema<launcher::CrushConfig> = qnl_wire::record<launcher::CrushConfig>(
    "CrushConfig",
    qnl_wire::field<&launcher::CrushConfig::schema>("$schema"),
    qnl_wire::field<&launcher::CrushConfig::providers>("providers"));
