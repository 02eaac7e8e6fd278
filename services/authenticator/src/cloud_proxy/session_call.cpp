#include "authenticator/cloud_proxy/session_call.hpp"

namespace authenticator {

namespace {
qnl_error::Error with_context(qnl_error::Error e, const std::string& context) {
  if (context.empty()) return e;
  return std::move(e).context(context);
}
}  // namespace

qnl_runtime::Task<qnl_error::Result<qnl_net::ClientResponse>> send_session_call(const CloudProxyClient& cloud,
                                                                               qv_ai_core::SessionHandle session,
                                                                               SessionCall call) {
  if (!call.url) co_return std::unexpected(std::move(call.url.error()));
  std::string bearer = "Bearer " + session.session->access_token;
  qnl_net::Url signed_url = *call.url;
  if (!call.proof_with_query) signed_url.set_search("");
  signed_url.set_hash("");
  std::string method(qnl_net::method_name(call.method));
  std::optional<std::string> path_as_sent = call.path_as_sent;
  auto sign = qv_ai_core::build_session_dpop_proof(std::move(session), std::move(method), std::move(signed_url),
                                                   std::move(path_as_sent));
  auto proof = co_await std::move(sign);
  if (!proof) co_return std::unexpected(with_context(std::move(proof.error()), call.proof_failure));

  qnl_net::ClientRequest request;
  request.method = call.method;
  request.url = call.url->href();
  request.path_as_sent = std::move(call.path_as_sent);
  request.headers.add("authorization", std::move(bearer));
  request.headers.add("dpop", std::move(*proof));
  for (const auto& h : call.headers) request.headers.add(h.name, h.value);
  if (call.body) request.body = std::move(*call.body);
  auto send = cloud.http->send(std::move(request));
  auto response = co_await std::move(send);
  if (!response) co_return std::unexpected(with_context(qnl_error::Error(to_string(response.error())), call.call_failure));
  co_return std::move(*response);
}

}  // namespace authenticator
