#pragma once
// A host-information source that answers from a table, for tests and tools: each route (kind and
// sub-query) answers its data or its failure; a route without an entry is not supported. It
// counts the queries it ran per route.
//
//   auto source = std::make_shared<qnl_posture::ScriptedSource>();
//   source->answer(SystemQuery::OsInfo, HostData::OsInfo{os});
//   source->refuse(BootQuery::SecureBoot, "query not supported: Boot(SecureBoot)");
//   PostureProvider provider({source});

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qnl_posture/source.hpp"

namespace qnl_posture {

class ScriptedSource final : public HostInfoSource {
 public:
  void answer(const HostQueryKind& q, HostData data) {
    std::lock_guard g(mutex_);
    table_.insert_or_assign(route_of(q), Entry{std::move(data)});
  }
  // The query fails with an unsupported-query failure carrying `text`.
  void refuse(const HostQueryKind& q, std::string text) {
    std::lock_guard g(mutex_);
    table_.insert_or_assign(route_of(q), Entry{std::unexpected(HostQueryError::unsupported_query(std::move(text)))});
  }
  int runs(const HostQueryKind& q) const {
    std::lock_guard g(mutex_);
    auto it = runs_.find(route_of(q));
    return it == runs_.end() ? 0 : it->second;
  }

  std::string name() const override { return "hostinfo"; }
  qnl_runtime::Task<bool> supports(HostQueryKind q) override {
    std::lock_guard g(mutex_);
    co_return table_.contains(route_of(q));
  }
  qnl_runtime::Task<QueryOutcome> execute(HostQueryKind q) override {
    std::expected<HostData, HostQueryError> data = std::unexpected(HostQueryError::unsupported_query(render(q)));
    {
      std::lock_guard g(mutex_);
      ++runs_[route_of(q)];
      if (auto it = table_.find(route_of(q)); it != table_.end()) data = it->second.data;
    }
    if (!data) co_return std::unexpected(std::move(data.error()));
    co_return HostQueryAnswer::make(std::move(q), std::move(*data), "hostinfo");
  }
  std::vector<std::string> categories() const override {
    return {"Self", "System", "Processes", "Security", "Boot", "Network", "Hardware", "Users"};
  }

 private:
  struct Entry {
    std::expected<HostData, HostQueryError> data;
  };
  mutable std::mutex mutex_;
  std::map<QueryRoute, Entry> table_;
  std::map<QueryRoute, int> runs_;
};

}  // namespace qnl_posture
