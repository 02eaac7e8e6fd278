#include "qnl_posture/provider.hpp"

namespace qnl_posture {

std::unique_ptr<PostureProvider> PostureProvider::create() {
  std::vector<std::shared_ptr<HostInfoSource>> sources{std::make_shared<HostInfoAdapter>()};
  return std::make_unique<PostureProvider>(std::move(sources));
}

PostureProvider::PostureProvider(std::vector<std::shared_ptr<HostInfoSource>> sources, QueryCache::Clock clock)
    : sources_(std::move(sources)), cache_(CacheLifetimes::provider_defaults(), std::move(clock)) {}

qnl_runtime::Task<QueryOutcome> PostureProvider::query(HostQueryKind query) {
  {
    auto guard = co_await lock_.lock();
    if (!guard) co_return std::unexpected(HostQueryError::with_text(HostQueryError::Kind::Internal, "cancelled"));
    if (auto hit = cache_.get(query)) {
      hit->cached = true;
      co_return std::move(*hit);
    }
  }
  std::vector<std::string> failures;
  for (const auto& source : sources_) {
    HostQueryKind asked = query;
    if (!co_await source->supports(std::move(asked))) continue;
    HostQueryKind run = query;
    auto outcome = co_await source->execute(std::move(run));
    if (outcome) {
      auto guard = co_await lock_.lock();
      if (guard) cache_.insert(query, *outcome);
      co_return outcome;
    }
    // A collector's failure is handed on with its own text.
    const auto& e = outcome.error();
    failures.push_back(source->name() + ": " + (e.collector_error() ? e.collector_error()->message() : e.message()));
  }
  if (!failures.empty()) co_return std::unexpected(HostQueryError::all_sources_failed(std::move(failures)));
  co_return std::unexpected(HostQueryError::no_source_available(render(query)));
}

qnl_runtime::Task<std::vector<QueryOutcome>> PostureProvider::query_batch(std::vector<HostQueryKind> queries) {
  std::vector<QueryOutcome> out;
  out.reserve(queries.size());
  for (auto& q : queries) {
    auto outcome = co_await query(std::move(q));
    out.push_back(std::move(outcome));
  }
  co_return out;
}

std::vector<CapabilityInfo> PostureProvider::capabilities() const {
  std::vector<CapabilityInfo> out;
  for (const auto& s : sources_) out.push_back(CapabilityInfo{s->name(), true, s->categories()});
  return out;
}

}  // namespace qnl_posture
