#include "launcher/c2_handlers.hpp"

#include <cstdio>

#include "launcher/agent_run.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_wire/record.hpp"

namespace launcher {

namespace {

constexpr std::string_view kLogTarget = "launcher::c2::handlers";
constexpr std::int32_t kInvalidParams = -32602;
constexpr std::int32_t kInternalError = -32603;

using qnl_runtime::Task;
using qnl_wire::JsonValue;

std::unexpected<qv_ai_c2::RpcError> rpc_error(std::int32_t code, std::string message) {
  return std::unexpected(qv_ai_c2::RpcError{code, std::move(message), std::nullopt});
}

template <class Params>
std::expected<Params, qv_ai_c2::RpcError> read_params(const JsonValue& params) {
  auto read = qnl_wire::from_json_value<Params>(params);
  if (!read) return rpc_error(kInvalidParams, read.error().text());
  return std::move(*read);
}

std::string debug_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string policy_changed_debug(const qv_ai_c2::PolicyChangedParams& p) {
  return "PolicyChangedParams { resource_type: " + debug_text(p.resource_type) + ", action: " + debug_text(p.action) +
         " }";
}

Task<HandlerResult> handle_posture_query(AuthClient client, JsonValue params) {
  auto read = read_params<qv_ai_c2::PostureQueryParams>(params);
  if (!read) co_return std::unexpected(std::move(read.error()));
  TLOG_DEBUG(kLogTarget, "Received PostureQuery from cloud");
  auto posture = co_await client.refresh_posture();
  if (!posture) co_return rpc_error(kInternalError, "Failed to collect posture: " + posture.error().message());
  const qv_ai_c2::PostureQueryResult result{std::move(*posture), qnl_wire::utc_now()};
  auto value = qnl_wire::encode_json_value(result);
  if (!value) co_return rpc_error(kInternalError, value.error().text());
  co_return std::move(*value);
}

Task<HandlerResult> handle_policy_changed(std::shared_ptr<const HandlerContext> context, JsonValue params) {
  auto read = read_params<qv_ai_c2::PolicyChangedParams>(params);
  if (!read) co_return std::unexpected(std::move(read.error()));
  TLOG_INFO(kLogTarget, "Received PolicyChanged notification: " + policy_changed_debug(*read));
  if (read->resource_type != "agent" || read->action != "launch") {
    TLOG_DEBUG(kLogTarget, "Ignoring policy change for non-agent-launch resource");
    co_return JsonValue(nullptr);
  }
  TLOG_INFO(kLogTarget, "Re-evaluating launch policy for program: " + context->program);
  auto posture = co_await context->client.refresh_posture();
  if (!posture) {
    const std::string text = posture.error().message();
    TLOG_WARN(kLogTarget, "Failed to collect current posture for policy re-evaluation: " + text);
    co_return rpc_error(kInternalError, "Failed to collect posture: " + text);
  }
  JsonValue input = JsonValue::object();
  input.insert("program", context->program);
  PolicyEvaluation request{qv_ai_c2::PolicyAction::Launch, qv_ai_c2::ResourceType::Agent, context->program,
                           std::move(*posture), std::move(input), context->credential_id, context->instance_id};
  auto decision = co_await context->client.policy_evaluate_request(std::move(request));
  if (!decision) {
    const std::string text = decision.error().message();
    TLOG_WARN(kLogTarget, "Failed to re-evaluate policy: " + text);
    co_return rpc_error(kInternalError, "Policy evaluation failed: " + text);
  }
  const bool allowed = decision->decision == qv_ai_c2::PolicyDecision::Allow;
  TLOG_INFO(kLogTarget, std::string("Policy re-evaluation result: ") + (allowed ? "Allow" : "Deny"));
  if (allowed) {
    TLOG_INFO(kLogTarget, "Policy still allows agent launch");
  } else {
    announce_session_termination(*context->termination, "Session terminated: policy no longer permits this agent",
                                 true);
  }
  co_return JsonValue(nullptr);
}

Task<HandlerResult> handle_session_terminate(std::shared_ptr<const HandlerContext> context, JsonValue params) {
  auto read = read_params<qv_ai_c2::TerminateSessionParams>(params);
  if (!read) co_return std::unexpected(std::move(read.error()));
  TLOG_INFO(kLogTarget, "Received explicit session termination request from cloud");
  announce_session_termination(*context->termination, "Session terminated from tenant UI", false);
  co_return JsonValue(nullptr);
}

}  // namespace launcher
