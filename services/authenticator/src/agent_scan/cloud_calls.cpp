#include "authenticator/agent_scan/cloud_calls.hpp"

#include "authenticator/cloud_proxy/calls.hpp"
#include "authenticator/cloud_proxy/session_call.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace authenticator {

using qnl_error::Error;

qnl_runtime::Task<ScanConfigOutcome> fetch_scan_config(const CloudProxyClient& cloud, qv_ai_core::SessionHandle session) {
  SessionCall call;
  call.url = join_cloud_url(cloud, "api/agent/scan/config");
  auto send = send_session_call(cloud, std::move(session), std::move(call));
  auto response = co_await std::move(send);
  if (!response) co_return std::move(response.error());
  const std::uint16_t status = response->status();
  if (status == 401) co_return ScanConfigUnauthorized{};
  if (status < 200 || status > 299) co_return Error("scan config fetch failed: " + status_with_reason(status));
  auto read = response->read_all();
  auto body = co_await std::move(read);
  if (!body) co_return Error(to_string(body.error())).context("error decoding response body");
  auto config = qnl_wire::from_json<ScanConfigResponse>(*body);
  if (!config) co_return Error(config.error().text()).context("error decoding response body");
  co_return *config;
}

qnl_runtime::Task<qnl_error::Result<std::uint16_t>> submit_agent_scan(const CloudProxyClient& cloud,
                                                                     qv_ai_core::SessionHandle session,
                                                                     const AgentScanReport& report) {
  SessionCall call;
  call.method = qnl_net::Method::Post;
  call.url = join_cloud_url(cloud, "api/agent/scan");
  if (!call.url) call.url = std::unexpected(std::move(call.url.error()).context("failed to build agent scan URL"));
  call.headers.add("content-type", "application/json");
  call.body = qnl_wire::to_json(report);
  call.proof_failure = "failed to generate DPoP proof";
  call.call_failure = "failed to submit agent scan to cloud proxy";
  auto send = send_session_call(cloud, std::move(session), std::move(call));
  auto response = co_await std::move(send);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return response->status();
}

}  // namespace authenticator
