#pragma once
// The launcher's answers to the cloud's three channel methods:
//   "posture.query"      a fresh posture from the local service, with the time of the answer
//   "policy.changed"     for agent/launch: re-evaluates the launch policy; a deny ends the session
//   "session.terminate"  ends the session at once
// Each takes the message's params (JSON null when it had none) and gives a JSON value or an RPC
// error: -32602 with the reader's text for params that do not read, -32603 for a failed posture
// refresh or policy evaluation. Log events on target "launcher::c2::handlers".
//
//   auto context = std::make_shared<const launcher::HandlerContext>(...);
//   co_await channel->register_handler("session.terminate", [context](qnl_wire::JsonValue p) {
//     return launcher::handle_session_terminate(context, std::move(p)); });

#include <expected>
#include <memory>
#include <string>

#include "launcher/agent_launch.hpp"
#include "launcher/auth_client.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/value.hpp"
#include "qv_ai_c2/error.hpp"
#include "qv_ai_c2/method_params.hpp"

namespace launcher {

using HandlerResult = std::expected<qnl_wire::JsonValue, qv_ai_c2::RpcError>;

qnl_runtime::Task<HandlerResult> handle_posture_query(AuthClient client, qnl_wire::JsonValue params);
qnl_runtime::Task<HandlerResult> handle_policy_changed(std::shared_ptr<const HandlerContext> context,
                                                       qnl_wire::JsonValue params);
qnl_runtime::Task<HandlerResult> handle_session_terminate(std::shared_ptr<const HandlerContext> context,
                                                          qnl_wire::JsonValue params);

// `PolicyChangedParams { resource_type: "agent", action: "launch" }` (texts escaped as debug
// strings: \" \\ \n \r \t \0 and \u{..} for other control characters).
std::string policy_changed_debug(const qv_ai_c2::PolicyChangedParams& p);

}  // namespace launcher
