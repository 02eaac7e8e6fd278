#pragma once
// The posture provider answers host queries: from its answer cache while an equal query's answer
// is still valid, otherwise from its sources in order (the first that supports the query and
// answers wins). Failures are never cached. Many queries may run on one provider at once; the
// cache lock is never held while a source runs.
//
//   auto provider = PostureProvider::create();
//   auto answer = co_await provider->query(SystemQuery::OsInfo);

#include <memory>
#include <string>
#include <vector>

#include "qnl_posture/query_cache.hpp"
#include "qnl_posture/source.hpp"
#include "qnl_runtime/sync.hpp"

namespace qnl_posture {

struct CapabilityInfo {
  std::string name;
  bool available = true;
  std::vector<std::string> supported_categories;
};

class PostureProvider {
 public:
  // The provider with the one `hostinfo` source and the default lifetimes.
  static std::unique_ptr<PostureProvider> create();
  // A provider over the given sources (asked in this order), for tests and other hosts.
  PostureProvider(std::vector<std::shared_ptr<HostInfoSource>> sources,
                  QueryCache::Clock clock = &std::chrono::steady_clock::now);

  // The answer (with `cached` true when it came from the cache), or the failure:
  // NoSourceAvailable when no source takes the query, AllSourcesFailed with one
  // "<source>: <error text>" per failed source otherwise.
  qnl_runtime::Task<QueryOutcome> query(HostQueryKind query);
  // Every query of `queries` at once (equal queries are not merged); outcome i belongs to
  // query i, and a failed query leaves the others alone.
  qnl_runtime::Task<std::vector<QueryOutcome>> query_batch(std::vector<HostQueryKind> queries);

  std::vector<CapabilityInfo> capabilities() const;

 private:
  std::vector<std::shared_ptr<HostInfoSource>> sources_;
  QueryCache cache_;
  qnl_runtime::AsyncMutex lock_;
};

}  // namespace qnl_posture
