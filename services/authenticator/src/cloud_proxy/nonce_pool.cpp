#include "authenticator/cloud_proxy/nonce_pool.hpp"

#include "authenticator/cloud_proxy/calls.hpp"
#include "authenticator/cloud_proxy/records.hpp"
#include "authenticator/cloud_proxy/session_call.hpp"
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
  SessionCall call;
  call.url = join_cloud_url(cloud, path);
  if (!call.url) call.url = std::unexpected(std::move(call.url.error()).context("failed to build signals nonce URL"));
  call.proof_with_query = true;  // the proof names the whole URL, query included
  call.proof_failure = "failed to generate DPoP proof for signals nonce fetch";
  call.call_failure = "failed to fetch signals nonces";
  auto send = send_session_call(cloud, std::move(session), std::move(call));
  auto response = co_await std::move(send);
  if (!response) co_return std::unexpected(std::move(response.error()));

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
