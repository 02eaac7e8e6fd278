#include "authenticator/http/forwarding.hpp"

#include <chrono>

#include "authenticator/http/upstream_response.hpp"
#include "authenticator/logs/request_context.hpp"
#include "qnl_wire/json_writer.hpp"

namespace authenticator {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kRetryTarget = "authenticator::http::forwarding::retry";
constexpr std::string_view kMiddlewareTarget = "authenticator::http::middleware";

ForwardInputs inputs_of(const ProviderForwardRequest& r, qv_ai_core::SessionHandle session) {
  return ForwardInputs{r.body, r.headers, r.upstream_path, r.path_and_query, std::move(session)};
}

}  // namespace

qnl_runtime::Task<std::optional<qv_ai_core::SessionHandle>> reauthenticate_on_unauthorized(
    ServiceState state, std::optional<qnl_wire::Uuid> credential_id, std::uint16_t status,
    std::optional<RequestContext> context) {
  if (status != 401 || !credential_id) co_return std::nullopt;
  RLOG_WARN(context, kRetryTarget, "upstream returned 401, attempting reauthentication",
            log::field("cred_id", qnl_wire::format_uuid(*credential_id)));
  auto op = state.session_manager->refresh_session(*credential_id);
  auto session = co_await std::move(op);
  if (!session) {
    RLOG_ERROR(context, kRetryTarget, "reauthentication failed: " + session.error().message());
    co_return std::nullopt;
  }
  co_return state.session_manager->handle(std::move(*session));
}

void log_proxy_request(const ProxyRequestMetrics& m, const std::optional<RequestContext>& context) {
  RLOG_INFO(context, "authenticator::runtime", "proxy.request", log::field("provider", m.provider),
            log::field("route", m.route), log::field("streaming", m.streaming),
            log::field("status", m.status ? std::to_string(*m.status) : std::string("none")),
            log::field("latency_ms", m.latency_ms), log::field("request_bytes", m.request_bytes),
            log::field("response_bytes", m.response_bytes ? std::to_string(*m.response_bytes) : std::string("unknown")),
            log::field("reauth_attempted", m.reauth_attempted), log::field("outcome", m.ok ? "ok" : "error"));
}

qnl_runtime::Task<qnl_net::Response> forward_provider_request(ProviderForwardRequest request) {
  ProxyRequestMetrics metrics;
  metrics.provider = request.provider;
  metrics.route = request.route;
  metrics.streaming = request.streaming;
  metrics.request_bytes = qnl_wire::to_json_text(request.body).size();
  const auto started = std::chrono::steady_clock::now();
  const CloudProxyClient& cloud = *request.state.cloud_client;

  auto finish = [&](std::optional<std::uint16_t> status, std::optional<std::uint64_t> size) {
    metrics.status = status;
    metrics.response_bytes = size;
    metrics.ok = status.has_value();
    metrics.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    log_proxy_request(metrics, request.context);
  };

  if (request.streaming) {
    auto first_inputs = inputs_of(request, request.session);
    auto first_op = cloud_forward_request_streaming(cloud, std::move(first_inputs));
    auto outcome = co_await std::move(first_op);
    if (outcome) {
      auto reauth_op = reauthenticate_on_unauthorized(request.state, request.credential_id, outcome->status(), request.context);
      auto renewed = co_await std::move(reauth_op);
      if (renewed) {
        metrics.reauth_attempted = true;
        outcome = std::unexpected(qnl_error::Error("superseded"));  // the first answer is dropped unread
        auto second_inputs = inputs_of(request, std::move(*renewed));
        auto second_op = cloud_forward_request_streaming(cloud, std::move(second_inputs));
        outcome = co_await std::move(second_op);
      }
    }
    if (outcome) {
      finish(outcome->status(), content_length_of(outcome->headers()));
    } else {
      finish(std::nullopt, std::nullopt);
    }
    co_return upstream_streaming_response(std::move(outcome), request.context);
  }

  auto first_inputs = inputs_of(request, request.session);
  auto first_op = cloud_forward_request(cloud, std::move(first_inputs));
  auto outcome = co_await std::move(first_op);
  if (outcome) {
    auto reauth_op = reauthenticate_on_unauthorized(request.state, request.credential_id, outcome->status, request.context);
    auto renewed = co_await std::move(reauth_op);
    if (renewed) {
      metrics.reauth_attempted = true;
      auto second_inputs = inputs_of(request, std::move(*renewed));
      auto second_op = cloud_forward_request(cloud, std::move(second_inputs));
      outcome = co_await std::move(second_op);
    }
  }
  if (outcome) {
    finish(outcome->status, qnl_wire::to_json_text(outcome->value).size());
  } else {
    finish(std::nullopt, std::nullopt);
  }
  co_return upstream_json_response(std::move(outcome), request.context);
}

qnl_runtime::Task<std::expected<qv_ai_core::SessionHandle, qnl_net::Response>> session_for_credential(
    ServiceState state, qnl_wire::Uuid credential_id, std::optional<RequestContext> context) {
  auto op = state.session_manager->get_or_create_session(credential_id);
  auto session = co_await std::move(op);
  if (!session) {
    RLOG_ERROR(context, kMiddlewareTarget,
               "failed to get session for " + qnl_wire::format_uuid(credential_id) + ": " + session.error().message());
    co_return std::unexpected(authentication_failed_response());
  }
  co_return state.session_manager->handle(std::move(*session));
}

qnl_runtime::Task<std::expected<ProviderCaller, qnl_net::Response>> authenticate_provider_request(
    ServiceState state, qnl_net::Headers headers, std::string path) {
  const auto who = identify_local_credential(headers);
  if (!who) {
    log_rejected_local_credential(headers, who, "provider_auth_rejected", std::nullopt, path);
    co_return std::unexpected(authentication_failed_response());
  }
  std::optional<RequestContext> context;
  if (who->instance_id) context = RequestContext{who->credential_id, *who->instance_id};
  auto op = session_for_credential(state, who->credential_id, context);
  auto session = co_await std::move(op);
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return ProviderCaller{std::move(*session), *who};
}

}  // namespace authenticator
