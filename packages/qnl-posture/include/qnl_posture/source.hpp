#pragma once
// A source of answers to host queries, and the one this system has: the `hostinfo` source, which
// routes each query to a host collector and wraps the collector's result into an answer.
//
// Collectors plug into the source's dispatch table, one route per kind and sub-query; a query
// whose route is not wired, or that needs an interface only Windows has while the source reads
// the Linux host, fails with "query not supported: <query>".

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_posture/answer.hpp"
#include "qnl_posture/host_query.hpp"
#include "qnl_posture/query_error.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_posture {

using QueryOutcome = std::expected<HostQueryAnswer, HostQueryError>;

class HostInfoSource {
 public:
  virtual ~HostInfoSource() = default;
  // Short name, used in logs, failure texts and capabilities.
  virtual std::string name() const = 0;
  // Whether the source takes queries of this kind.
  virtual qnl_runtime::Task<bool> supports(HostQueryKind query) = 0;
  virtual qnl_runtime::Task<QueryOutcome> execute(HostQueryKind query) = 0;
  virtual std::vector<std::string> categories() const = 0;
};

// Where the source reads the host: the Linux host itself, or a recorded machine (the fixture
// named by TARNU_HOST_FIXTURE).
enum class HostPlatform : std::uint8_t { LinuxHost, RecordedMachine };
// The platform chosen once: a recorded machine when TARNU_HOST_FIXTURE is set, else the Linux host.
HostPlatform platform_from_environment();

// Whether answering `q` needs an interface only Windows has (WMI, the registry, TBS, the
// security center, ...): on the Linux host these queries are not supported. The one list.
bool needs_windows_interface(const HostQueryKind& q);

// The route of a query: its kind and sub-query (parameters play no part).
struct QueryRoute {
  std::size_t kind = 0;
  std::size_t sub = 0;
  friend auto operator<=>(const QueryRoute&, const QueryRoute&) = default;
};
QueryRoute route_of(const HostQueryKind& q);

class HostInfoAdapter final : public HostInfoSource {
 public:
  // A collector: the data of one query, or the collector's failure.
  using Collector =
      std::function<qnl_runtime::Task<std::expected<HostData, qnl_hostinfo::HostCollectorError>>(HostQueryKind)>;

  explicit HostInfoAdapter(HostPlatform platform = platform_from_environment());

  // Wires the collector of one route (a collector issue's row of the dispatch).
  void route(QueryRoute r, Collector c) { collectors_[r] = std::move(c); }

  std::string name() const override { return "hostinfo"; }
  // Every kind but Applications and Sql.
  qnl_runtime::Task<bool> supports(HostQueryKind query) override;
  qnl_runtime::Task<QueryOutcome> execute(HostQueryKind query) override;
  // "Self", "System", "Processes", "Security", "Boot", "Network", "Hardware", "Users".
  std::vector<std::string> categories() const override;

 private:
  HostPlatform platform_;
  std::map<QueryRoute, Collector> collectors_;
};

}  // namespace qnl_posture
