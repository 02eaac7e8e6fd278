// The version check's exchange over the HTTP client: a client of its own for this one request,
// bounded by the check's overall time-out.

#include "cli/version_check.hpp"

#include <qnl_net/client.hpp>

namespace cli {
namespace {

// One GET with a client of its own, bounded as a whole (connecting, the answer's head and its
// body) by the check's time-out; the body is read only for a 2xx answer.
qnl_runtime::Task<VersionFetchOutcome> ask(std::string url, qnl_net::Headers headers) {
  qnl_net::ClientConfig config;
  config.total_timeout = kVersionCheckTimeout;
  auto client = qnl_net::HttpClient::create(config);
  if (!client) co_return VersionClientUnavailable{};
  qnl_net::ClientRequest request = qnl_net::ClientRequest::get(std::move(url));
  request.headers = std::move(headers);
  auto response = co_await client->send(std::move(request));
  if (!response) co_return VersionTransportFailed{qnl_net::to_string(response.error())};
  VersionAnswered answer;
  answer.status = response->status();
  answer.status_text = response->status_line();
  if (answer.status >= 200 && answer.status <= 299) {
    auto body = co_await response->read_all();
    if (body) answer.body = std::move(*body);
  }
  co_return answer;
}

}  // namespace

VersionFetch http_version_fetch() { return &ask; }

}  // namespace cli
