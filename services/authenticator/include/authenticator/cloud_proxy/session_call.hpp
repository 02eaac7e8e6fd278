#pragma once
// One request of the local service's own to the cloud proxy, made with a credential's session:
// "authorization: Bearer <access token>" and "dpop" (a proof of the session key for the method and
// the URL without its query and fragment, or with its query when the call says so) come first, then
// the call's own headers.
//
//   SessionCall call;
//   call.url = join_cloud_url(cloud, "api/agent/scan/config");
//   auto response = co_await send_session_call(cloud, handle, std::move(call));
//   if (response && response->status() == 401) ...;   // the body is the caller's to read or drop
//
// Failures: the URL's own error; the proof's error, under `proof_failure` when one is given; the
// client's error, under `call_failure` when one is given. No status is a failure here.

#include <optional>
#include <string>

#include "authenticator/cloud_proxy/client.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/client.hpp"
#include "qv_ai_core/session.hpp"

namespace authenticator {

struct SessionCall {
  qnl_net::Method method = qnl_net::Method::Get;
  qnl_error::Result<qnl_net::Url> url = std::unexpected(qnl_error::Error("no URL"));
  bool proof_with_query = false;  // the proof names the whole URL, query included
  std::optional<std::string> path_as_sent;  // sent and signed instead of the URL's path
  qnl_net::Headers headers;       // sent after "authorization" and "dpop", in order
  std::optional<std::string> body;
  std::string proof_failure;  // context over a proof failure (none when empty)
  std::string call_failure;   // context over a transport failure (none when empty)
};

qnl_runtime::Task<qnl_error::Result<qnl_net::ClientResponse>> send_session_call(const CloudProxyClient& cloud,
                                                                               qv_ai_core::SessionHandle session,
                                                                               SessionCall call);

}  // namespace authenticator
