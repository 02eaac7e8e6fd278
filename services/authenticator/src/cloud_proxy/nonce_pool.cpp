#include "authenticator/cloud_proxy/nonce_pool.hpp"

#include "authenticator/cloud_proxy/calls.hpp"
#include "authenticator/cloud_proxy/records.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_wire/json_reader.hpp"

namespace authenticator {

namespace {

using qnl_error::Error;
using qnl_error::Result;

constexpr const char* kTarget = "authenticator::cloud_proxy::nonce_pool";

}  // namespace

std::optional<qnl_wire::Uuid> SignalsNoncePool::take() {
  if (nonces_.empty()) return std::nullopt;
  qnl_wire::Uuid last = nonces_.back();
  nonces_.pop_back();
  return last;
}

void SignalsNoncePool::add(const std::vector<qnl_wire::Uuid>& nonces) {
  nonces_.insert(nonces_.end(), nonces.begin(), nonces.end());
}

qnl_runtime::Task<Result<std::vector<qnl_wire::Uuid>>> fetch_signals_nonces(const CloudProxyClient& cloud,
                                                                          qv_ai_core::SessionHandle session,
                                                                          std::uint32_t count) {
  const std::string path = "api/signals/nonce?count=" + std::to_string(count);
  auto url = join_cloud_url(cloud, path);
  if (!url) co_return std::unexpected(std::move(url.error()).context("failed to build signals nonce URL"));
  std::string bearer = "Bearer " + session.session->access_token;
  qnl_net::Url signed_url = *url;  // the whole URL, query included
  auto proof = co_await qv_ai_core::build_session_dpop_proof(std::move(session), "GET", std::move(signed_url));
  if (!proof) {
    co_return std::unexpected(std::move(proof.error()).context("failed to generate DPoP proof for signals nonce fetch"));
  }
  qnl_net::ClientRequest request;
  request.method = qnl_net::Method::Get;
  request.url = url->href();
  request.headers.add("authorization", std::move(bearer));
  request.headers.add("dpop", std::move(*proof));
  auto response = co_await cloud.http->send(std::move(request));
  if (!response) co_return std::unexpected(Error(to_string(response.error())).context("failed to fetch signals nonces"));

  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    // Outside input: decoded for the message only (a byte-order mark decides over the charset,
    // malformed sequences replaced), never read further.
    auto text = co_await response->text();
    std::string body = text ? std::move(*text) : std::string();
    co_return std::unexpected(Error("signals nonce fetch failed (" + status_with_reason(status) + "): " + body));
  }
  constexpr const char* kParseFailure = "failed to parse signals nonce batch response";
  auto body = co_await response->read_all();
  if (!body) co_return std::unexpected(Error(to_string(body.error())).context(kParseFailure));
  auto batch = qnl_wire::from_json<BatchResponse>(*body);
  if (!batch) co_return std::unexpected(Error(qnl_wire::to_string(batch.error())).context(kParseFailure));
  co_return std::move(batch->nonces);
}

qnl_runtime::Task<void> restock_signals_nonce_pool(SignalsNoncePool& pool, const CloudProxyClient& cloud,
                                                   qv_ai_core::SessionHandle session) {
  if (pool.size() > kNoncePoolLowWater) co_return;
  auto op = fetch_signals_nonces(cloud, std::move(session), kNonceRestockCount);
  auto fetched = co_await std::move(op);
  if (!fetched) {
    TLOG_WARN(kTarget, "Failed to restock signals nonce pool", proxy_utils::log::error(fetched.error().alternate()),
              proxy_utils::log::field("available", pool.size()));
    co_return;
  }
  pool.add(*fetched);
  TLOG_DEBUG(kTarget, "Restocked signals nonce pool", proxy_utils::log::field("added", fetched->size()),
             proxy_utils::log::field("total", pool.size()));
}

}  // namespace authenticator
