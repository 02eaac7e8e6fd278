#include "authenticator/http/middleware.hpp"

#include "authenticator/http/credential.hpp"
#include "proxy_utils/log.hpp"

namespace authenticator {

namespace {
constexpr std::string_view kTarget = "authenticator::http::middleware";

void attach_context(qnl_net::Request& request, const LocalCredential& who) {
  if (who.instance_id) request.set_extension(RequestContext{who.credential_id, *who.instance_id});
}
}  // namespace

std::optional<RequestContext> request_context_of(const qnl_net::Request& request) {
  if (const auto* c = request.extension<RequestContext>()) return *c;
  return std::nullopt;
}

qnl_net::Task<qnl_net::Response> credential_required_middleware(ServiceState state, qnl_net::Request request,
                                                                qnl_net::Next next) {
  const auto who = identify_local_credential(request.headers);
  if (!who) {
    const std::string method = request.method_token;
    log_rejected_local_credential(request.headers, who, "active_credential_route_rejected", method, request.path);
    co_return authentication_failed_response();
  }
  auto session = co_await state.session_manager->get_or_create_session(who->credential_id);
  if (!session) {
    TLOG_ERROR(kTarget, "failed to get active session for " + qnl_wire::format_uuid(who->credential_id) + ": " +
                            session.error().message());
    co_return authentication_failed_response();
  }
  { auto dropped = std::move(session); }  // the handler finds it again through the manager
  request.set_extension(RequestCredential{who->credential_id});
  attach_context(request, *who);
  qnl_net::Response response = co_await next(std::move(request));
  co_return response;
}

qnl_net::Task<qnl_net::Response> request_context_middleware(qnl_net::Request request, qnl_net::Next next) {
  if (const auto who = identify_local_credential(request.headers)) attach_context(request, *who);
  qnl_net::Response response = co_await next(std::move(request));
  co_return response;
}

}  // namespace authenticator
