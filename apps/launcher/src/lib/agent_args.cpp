// The rework of the agent's arguments and the injection of MCP server configurations.

#include "launcher/agent_args.hpp"

#include <filesystem>
#include <system_error>

#include "proxy_utils/log.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace launcher {
namespace {

using qnl_wire::JsonValue;

constexpr std::string_view kLogTarget = "launcher";
constexpr std::string_view kServersKey = "mcpServers";

JsonValue* member(JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (auto& [k, v] : object.as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

JsonValue stdio_entry(const qv_ai_c2::McpServerConfig& server) {
  JsonValue entry = JsonValue::object();
  entry.insert("command", *server.command);
  if (!server.args.empty()) {
    JsonValue args = JsonValue::array();
    for (const auto& a : server.args) args.push_back(a);
    entry.insert("args", std::move(args));
  }
  if (!server.env.empty()) {
    JsonValue env = JsonValue::object();
    for (const auto& [k, v] : server.env) env.insert(k, v);
    entry.insert("env", std::move(env));
  }
  return entry;
}

ArgList with_config(ArgList args, const JsonValue& config) {
  args.emplace_back(MCP_CONFIG_OPTION);
  args.push_back(qnl_wire::to_json_text(config));
  return args;
}

}  // namespace

ArgList strip_program_path(std::string_view program, const ArgList& args) {
  if (args.empty()) return args;
  const std::string& first = args.front();
  if (!first.empty() && first.front() == '-') return args;
  const auto cut = first.find_last_of("/\\");
  const std::string_view last = cut == std::string::npos ? std::string_view(first) : std::string_view(first).substr(cut + 1);
  if (!qnl_wire::valid_utf8(last) || last != program) return args;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(first), ec)) return args;
  return ArgList(args.begin() + 1, args.end());
}

ArgList remove_option_with_value(const ArgList& args, std::string_view option) {
  ArgList out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == option) {
      ++i;  // and its value, when there is one
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

std::vector<qv_ai_c2::McpServerConfig> select_stdio_servers(const std::vector<qv_ai_c2::McpServerConfig>& servers) {
  std::vector<qv_ai_c2::McpServerConfig> out;
  for (const auto& s : servers) {
    if (s.transport_type == "stdio") out.push_back(s);
  }
  return out;
}

ExtractedMcpConfig extract_mcp_config(const ArgList& args) {
  ExtractedMcpConfig out;
  out.args.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != MCP_CONFIG_OPTION || i + 1 == args.size()) {
      out.args.push_back(args[i]);
      continue;
    }
    auto parsed = qnl_wire::parse_json(args[i + 1]);
    if (parsed) {
      out.config = std::move(*parsed);
    } else {
      out.args.push_back(args[i]);
      out.args.push_back(args[i + 1]);
    }
    ++i;  // the value is never taken for an option
  }
  return out;
}

ArgList inject_stdio_mcp_servers(const ArgList& profile_args, const std::vector<qv_ai_c2::McpServerConfig>& stdio_servers) {
  JsonValue entries = JsonValue::object();
  for (const auto& server : stdio_servers) {
    if (server.command) entries.insert(server.name, stdio_entry(server));
  }

  ExtractedMcpConfig extracted = extract_mcp_config(profile_args);
  if (extracted.config && !extracted.config->is_object()) return profile_args;
  JsonValue config = extracted.config ? std::move(*extracted.config) : JsonValue::object();

  if (JsonValue* servers = member(config, kServersKey); servers != nullptr && servers->is_object()) {
    for (auto& [name, entry] : entries.as_object()) servers->insert(name, std::move(entry));
  } else {
    config.insert(std::string(kServersKey), std::move(entries));
  }
  return with_config(std::move(extracted.args), config);
}

MergedArgs merge_user_mcp_config(const ArgList& profile_args, const ArgList& user_args) {
  ExtractedMcpConfig profile = extract_mcp_config(profile_args);
  ExtractedMcpConfig user = extract_mcp_config(user_args);
  if (!profile.config || !user.config) return MergedArgs{profile_args, user_args};

  JsonValue* servers = member(*profile.config, kServersKey);
  JsonValue* user_servers = member(*user.config, kServersKey);
  if (servers != nullptr && servers->is_object() && user_servers != nullptr && user_servers->is_object()) {
    for (auto& [name, entry] : user_servers->as_object()) servers->insert(name, std::move(entry));
  }
  return MergedArgs{with_config(std::move(profile.args), *profile.config), std::move(user.args)};
}

ArgList agent_arguments(const AgentArgsInput& input) {
  ArgList user = strip_program_path(input.program, input.user_args);
  if (input.enrolled_this_launch) user = remove_option_with_value(user, RESUME_OPTION);

  ArgList profile = input.profile_args;
  const auto stdio = select_stdio_servers(input.managed_servers);
  if (!stdio.empty()) {
    TLOG_DEBUG(kLogTarget, "injecting stdio MCP servers", proxy_utils::log::field("count", stdio.size()));
    profile = inject_stdio_mcp_servers(profile, stdio);
  }

  MergedArgs merged = merge_user_mcp_config(profile, user);
  ArgList out = std::move(merged.profile_args);
  out.insert(out.end(), std::make_move_iterator(merged.user_args.begin()),
             std::make_move_iterator(merged.user_args.end()));
  return out;
}

}  // namespace launcher
