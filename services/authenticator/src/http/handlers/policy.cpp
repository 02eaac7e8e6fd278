// The launcher's calls: policy evaluation, feature flags, analytics capture and the project check.

#include "authenticator/http/forwarding.hpp"
#include "authenticator/http/middleware.hpp"
#include "authenticator/http/provider_routes.hpp"
#include "authenticator/http/upstream_response.hpp"
#include "qnl_net/extract.hpp"

namespace authenticator {

namespace {

constexpr qnl_net::QueryField kProjectCheckQuery[] = {{"slug", qnl_net::QueryKind::Text, true}};

std::uint16_t status_of(const UpstreamJson& answer) { return answer.status; }
std::uint16_t status_of(std::uint16_t status) { return status; }

// The credential the middleware stored, and whether a session can be had for it: the handler's
// own session lookup answers 401 when it fails.
qnl_runtime::Task<std::expected<qv_ai_core::SessionHandle, qnl_net::Response>> handler_session(
    ServiceState state, const qnl_net::Request& request) {
  const auto* credential = request.extension<RequestCredential>();
  if (credential == nullptr) co_return std::unexpected(qnl_net::missing_extension("RequestCredential"));
  auto op = session_for_credential(state, credential->id, request_context_of(request));
  co_return co_await std::move(op);
}

template <class T>
using Call = std::function<qnl_runtime::Task<qnl_error::Result<T>>(qv_ai_core::SessionHandle)>;

// Runs `call` for the request's credential; `answer` makes the local answer of its outcome.
template <class T, class Answer>
qnl_runtime::Task<qnl_net::Response> run_call(ServiceState state, qnl_net::Request request, Call<T> call, Answer answer) {
  const auto context = request_context_of(request);
  auto session_op = handler_session(state, request);
  auto session = co_await std::move(session_op);
  if (!session) co_return std::move(session.error());
  const qnl_wire::Uuid id = request.extension<RequestCredential>()->id;
  auto first_op = call(std::move(*session));
  auto outcome = co_await std::move(first_op);
  if (outcome) {
    auto reauth_op = reauthenticate_on_unauthorized(state, id, status_of(*outcome), context);
    auto renewed = co_await std::move(reauth_op);
    if (renewed) {
      auto second_op = call(std::move(*renewed));
      outcome = co_await std::move(second_op);
    }
  }
  co_return answer(std::move(outcome), context);
}

}  // namespace

qnl_net::Task<qnl_net::Response> evaluate_policy(ServiceState state, qnl_net::Request request) {
  auto body = qnl_net::json_body(request);
  if (!body) co_return std::move(body.error());
  std::shared_ptr<const CloudProxyClient> cloud = state.cloud_client;
  Call<UpstreamJson> call = [cloud, value = std::move(*body)](qv_ai_core::SessionHandle session) {
    return cloud_evaluate_session_policy(*cloud, std::move(session), value);
  };
  auto op = run_call<UpstreamJson>(std::move(state), std::move(request), std::move(call), upstream_json_response);
  co_return co_await std::move(op);
}

qnl_net::Task<qnl_net::Response> evaluate_agent_flag(ServiceState state, qnl_net::Request request) {
  auto key = qnl_net::path_param(request, "flag_key");
  if (!key) co_return std::move(key.error());
  std::shared_ptr<const CloudProxyClient> cloud = state.cloud_client;
  Call<UpstreamJson> call = [cloud, flag = std::move(*key)](qv_ai_core::SessionHandle session) {
    return cloud_evaluate_agent_flag(*cloud, std::move(session), flag);
  };
  auto op = run_call<UpstreamJson>(std::move(state), std::move(request), std::move(call), upstream_json_response);
  co_return co_await std::move(op);
}

qnl_net::Task<qnl_net::Response> capture_agent_event(ServiceState state, qnl_net::Request request) {
  auto body = qnl_net::json_body(request);
  if (!body) co_return std::move(body.error());
  std::shared_ptr<const CloudProxyClient> cloud = state.cloud_client;
  Call<std::uint16_t> call = [cloud, value = std::move(*body)](qv_ai_core::SessionHandle session) {
    return cloud_capture_agent_event(*cloud, std::move(session), value);
  };
  auto op = run_call<std::uint16_t>(std::move(state), std::move(request), std::move(call), upstream_status_response);
  co_return co_await std::move(op);
}

qnl_net::Task<qnl_net::Response> check_project(ServiceState state, qnl_net::Request request) {
  auto query = qnl_net::read_query(request.query, kProjectCheckQuery);
  if (!query) co_return std::move(query.error());
  std::shared_ptr<const CloudProxyClient> cloud = state.cloud_client;
  Call<UpstreamJson> call = [cloud, slug = query->text("slug").value_or("")](qv_ai_core::SessionHandle session) {
    return cloud_check_project(*cloud, std::move(session), slug);
  };
  auto op = run_call<UpstreamJson>(std::move(state), std::move(request), std::move(call), upstream_json_response);
  co_return co_await std::move(op);
}

void add_cloud_api_routes(qnl_net::Router& required, const ServiceState& state) {
  required.post("/api/policy/evaluate", qnl_net::with_state(state, evaluate_policy));
  required.get("/api/agent/flags/{flag_key}", qnl_net::with_state(state, evaluate_agent_flag));
  required.post("/api/agent/capture", qnl_net::with_state(state, capture_agent_event));
  required.get("/api/projects/check", qnl_net::with_state(state, check_project));
}

}  // namespace authenticator
