#pragma once
// A source of answers to host queries, and the one this system has: the `hostinfo` source, which
// routes each query to a host collector and wraps the collector's result into an answer.
//
// Collectors plug into the source's dispatch table, one route per kind and sub-query; a query
// whose route is not wired, or that needs an interface only Windows has while the source reads
// the Linux host, fails with "query not supported: <query>". The source reads one machine
// (qnl_platform::Machine): the Linux host, or the recorded machine named by TARNU_HOST_FIXTURE.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture/answer.hpp"
#include "qnl_posture/host_query.hpp"
#include "qnl_posture/query_error.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {
class StreamDigests;
class ProcessCollector;
}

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
  // Collectors of records the source answers with rules of its own.
  template <class T>
  using RecordCollector = std::function<qnl_runtime::Task<std::expected<T, qnl_hostinfo::HostCollectorError>>()>;

  // Reads `machine`: on the Linux host the queries that need a Windows interface are refused;
  // on a recorded machine they reach their collectors. The registry query is wired here, the
  // machine's readers by wire_machine_collectors (machine_collectors.hpp).
  explicit HostInfoAdapter(std::shared_ptr<qnl_platform::Machine> machine);
  // The machine of the process (machine_from_environment); when it cannot be loaded (a bad
  // TARNU_HOST_FIXTURE), every query fails with that configuration error.
  static std::shared_ptr<HostInfoAdapter> from_environment();

  // Wires the collector of one route (a collector issue's row of the dispatch).
  void route(QueryRoute r, Collector c) { collectors_[r] = std::move(c); }
  // The operating-system record: answers System OsInfo, Hostname ("unknown" when the record has
  // none), TotalMemory (0 when none) and Hardware Virtualization (refused with "Virtualization
  // info not available" when none), each from a fresh record.
  void wire_os_info(RecordCollector<pe::host::OsInfo> c) { os_info_ = std::move(c); }
  // Optional records: an absent one is refused with "CPU info not available", "GPU info not
  // available on this platform", "Hardware info not available".
  void wire_cpu(RecordCollector<std::optional<pe::CpuInfo>> c) { cpu_ = std::move(c); }
  void wire_gpu(RecordCollector<std::optional<pe::GpuInfoClaim>> c) { gpu_ = std::move(c); }
  void wire_hardware(RecordCollector<std::optional<pe::HardwareInfo>> c) { hardware_ = std::move(c); }
  // The digests of the file queries (the software provider's streams unless replaced).
  void use_digests(std::shared_ptr<const qnl_hostinfo::StreamDigests> d) { digests_ = std::move(d); }

  std::string name() const override { return "hostinfo"; }
  // Every kind but Applications and Sql.
  qnl_runtime::Task<bool> supports(HostQueryKind query) override;
  qnl_runtime::Task<QueryOutcome> execute(HostQueryKind query) override;
  // "Self", "System", "Processes", "Security", "Boot", "Network", "Hardware", "Users".
  std::vector<std::string> categories() const override;

 private:
  HostInfoAdapter() = default;
  // The answer of a query with a record rule, or nothing when its collector is not wired.
  qnl_runtime::Task<std::optional<std::expected<HostData, HostQueryError>>> by_rule(HostQueryKind query);
  std::expected<HostData, HostQueryError> registry_query(const HostQueryKind& query);
  // The process rows (the table made at the first of them); nothing for any other query.
  qnl_runtime::Task<std::optional<std::expected<HostData, HostQueryError>>> process_row(HostQueryKind query);
  // The file and configuration-file rows; nothing for any other query.
  qnl_runtime::Task<std::optional<std::expected<HostData, HostQueryError>>> file_query(HostQueryKind query);

  std::shared_ptr<qnl_platform::Machine> machine_;
  std::optional<std::string> machine_error_;  // the machine could not be loaded
  std::map<QueryRoute, Collector> collectors_;
  RecordCollector<pe::host::OsInfo> os_info_;
  RecordCollector<std::optional<pe::CpuInfo>> cpu_;
  RecordCollector<std::optional<pe::GpuInfoClaim>> gpu_;
  RecordCollector<std::optional<pe::HardwareInfo>> hardware_;
  std::shared_ptr<const qnl_hostinfo::StreamDigests> digests_;
  std::mutex processes_mutex_;
  std::shared_ptr<qnl_hostinfo::ProcessCollector> processes_;
};

// The syntax check of a file glob pattern: nothing when it parses, else "Pattern syntax error
// near position {pos}: {reason}" (the position in characters).
std::optional<std::string> glob_pattern_error(std::string_view pattern);

}  // namespace qnl_posture
