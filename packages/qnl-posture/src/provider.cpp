#include "qnl_posture/provider.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "proxy_utils/log.hpp"

namespace qnl_posture {

namespace {
constexpr const char* kLogTarget = "qnl_posture::provider";
namespace log = proxy_utils::log;
}  // namespace

std::unique_ptr<PostureProvider> PostureProvider::create() {
  std::vector<std::shared_ptr<HostInfoSource>> sources{HostInfoAdapter::from_environment()};
  return std::make_unique<PostureProvider>(std::move(sources));
}

PostureProvider::PostureProvider(std::vector<std::shared_ptr<HostInfoSource>> sources, QueryCache::Clock clock)
    : sources_(std::move(sources)), cache_(CacheLifetimes::provider_defaults(), std::move(clock)) {}

qnl_runtime::Task<QueryOutcome> PostureProvider::query(HostQueryKind query) {
  {
    auto guard = co_await lock_.lock();
    if (!guard) co_return std::unexpected(HostQueryError::with_text(HostQueryError::Kind::Internal, "cancelled"));
    if (auto hit = cache_.get(query)) {
      TLOG_TRACE(kLogTarget, "Cache hit", log::field("query", render(query)));
      hit->cached = true;
      co_return std::move(*hit);
    }
  }
  TLOG_TRACE(kLogTarget, "Cache miss, executing query", log::field("query", render(query)));
  std::vector<std::string> failures;
  for (const auto& source : sources_) {
    HostQueryKind asked = query;
    if (!co_await source->supports(std::move(asked))) continue;
    HostQueryKind run = query;
    auto outcome = co_await source->execute(std::move(run));
    if (outcome) {
      auto guard = co_await lock_.lock();
      if (guard) cache_.insert(query, *outcome);
      TLOG_TRACE(kLogTarget, "Query executed and cached", log::field("query", render(query)),
                 log::field("source", source->name()));
      co_return outcome;
    }
    // A collector's failure is handed on with its own text.
    const auto& e = outcome.error();
    TLOG_WARN(kLogTarget, "Source failed to execute query", log::field("source", source->name()),
              log::error(e.message()));
    failures.push_back(source->name() + ": " + (e.collector_error() ? e.collector_error()->message() : e.message()));
  }
  if (!failures.empty()) co_return std::unexpected(HostQueryError::all_sources_failed(std::move(failures)));
  co_return std::unexpected(HostQueryError::no_source_available(render(query)));
}

qnl_runtime::Task<std::vector<QueryOutcome>> PostureProvider::query_batch(std::vector<HostQueryKind> queries) {
  namespace asio = qnl_runtime::asio;
  if (queries.empty()) co_return std::vector<QueryOutcome>{};
  auto ex = co_await asio::this_coro::executor;
  // All queries run at once; each runs to its end whatever the others do.
  using Op = decltype(asio::co_spawn(ex, query(HostQueryKind{}), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(queries.size());
  for (auto& q : queries) ops.push_back(asio::co_spawn(ex, query(std::move(q)), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto [order, errors, outcomes] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // Outcomes stand in list order, not in order of completion.
  for (std::size_t i = 0; i < errors.size(); ++i)
    if (errors[i]) std::rethrow_exception(errors[i]);
  co_return std::move(outcomes);
}

std::vector<CapabilityInfo> PostureProvider::capabilities() const {
  std::vector<CapabilityInfo> out;
  for (const auto& s : sources_) out.push_back(CapabilityInfo{s->name(), true, s->categories()});
  return out;
}

}  // namespace qnl_posture
