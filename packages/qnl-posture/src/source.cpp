#include "qnl_posture/source.hpp"

#include <cstdlib>

#include "proxy_utils/log.hpp"
#include "file_queries.hpp"
#include "process_rows.hpp"
#include "qnl_hostinfo/file_glob.hpp"
#include "qnl_hostinfo/process_table.hpp"
#include "qnl_hostinfo/registry_query.hpp"
#include "qnl_posture/boot_security_rows.hpp"
#include "qnl_posture/machine_collectors.hpp"
#include "qnl_posture/mdm_enrollment.hpp"
#include "qnl_posture/security_posture.hpp"
#include "qnl_posture/user_queries.hpp"

namespace qnl_posture {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_posture::source";

std::string_view hive_debug_name(RegistryHive h) {
  switch (h) {
    case RegistryHive::Hklm: return "Hklm";
    case RegistryHive::Hkcu: return "Hkcu";
    case RegistryHive::Hkcr: return "Hkcr";
    case RegistryHive::Hku: return "Hku";
    case RegistryHive::HkCurrentConfig: return "HkCurrentConfig";
  }
  return "Hklm";
}

std::unexpected<HostQueryError> absent(std::string text) {
  return std::unexpected(HostQueryError::unsupported_query(std::move(text)));
}

}  // namespace

QueryRoute route_of(const HostQueryKind& q) {
  QueryRoute r{q.index(), 0};
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_enum_v<V>) {
          r.sub = static_cast<std::size_t>(v);
        } else if constexpr (std::is_same_v<V, SqlQuery>) {
          r.sub = 0;
        } else {
          r.sub = static_cast<const typename V::Value&>(v).index();
        }
      },
      static_cast<const HostQueryVariant&>(q));
  return r;
}

bool needs_windows_interface(const HostQueryKind& q) {
  switch (q.index()) {
    case 0: return std::get<SelfInfoQuery>(q) == SelfInfoQuery::UserContext;
    case 1: return false;  // the OS identity, host name, memory and uptime
    case 2: return std::holds_alternative<ProcessQuery::SecurityContext>(std::get<ProcessQuery>(q));
    case 4:  // Boot
    case 7:  // Hardware
    case 8:  // Users
      return true;
    case 5: {
      using S = SecurityQuery;
      const auto& v = std::get<SecurityQuery>(q);
      if (std::holds_alternative<S::FileInfo>(v) || std::holds_alternative<S::FileContents>(v) ||
          std::holds_alternative<S::FileInfoAndContents>(v) || std::holds_alternative<S::ConfQuery>(v))
        return false;
      if (const auto* e = std::get_if<S::EnvironmentVariables>(&v)) return e->scope.index() != 2;  // Process scope
      return true;
    }
    default: return false;  // Network; Applications and Sql are refused before
  }
}

HostInfoAdapter::HostInfoAdapter(std::shared_ptr<qnl_platform::Machine> machine)
    : machine_(std::move(machine)), digests_(qnl_hostinfo::software_stream_digests()) {
  wire_machine_collectors(*this, machine_);
  wire_security_posture(*this, machine_);
  wire_boot_security_collectors(*this, machine_);
  wire_user_queries(*this, machine_);
  wire_mdm_enrollment(*this, machine_);
}

std::shared_ptr<HostInfoAdapter> HostInfoAdapter::from_environment() {
  auto machine = qnl_platform::machine_from_environment();
  if (machine) return std::make_shared<HostInfoAdapter>(*machine);
  std::shared_ptr<HostInfoAdapter> broken(new HostInfoAdapter());
  broken->machine_error_ = machine.error();
  return broken;
}

qnl_runtime::Task<bool> HostInfoAdapter::supports(HostQueryKind query) {
  co_return query.index() != 3 && query.index() != 9;
}

std::vector<std::string> HostInfoAdapter::categories() const {
  return {"Self", "System", "Processes", "Security", "Boot", "Network", "Hardware", "Users"};
}

std::expected<HostData, HostQueryError> HostInfoAdapter::registry_query(const HostQueryKind& query) {
  const auto& q = std::get<SecurityQuery::RegistryQuery>(std::get<SecurityQuery>(query));
  auto result = qnl_hostinfo::query_registry_value(machine_->registry(), q.hive, q.key_path, q.value_name);
  if (result) return HostData::RegistryQuery{std::move(*result)};
  // A key that cannot be opened is an absent value, never a failed query.
  TLOG_WARN(kTarget, "Registry query failed", log::error(result.error().message()),
            log::field("hive", hive_debug_name(q.hive)), log::field("key_path", q.key_path));
  pe::RegistryQueryResult empty;
  empty.hive = q.hive;
  empty.key_path = q.key_path;
  empty.value_name = q.value_name;
  empty.collected_at = qnl_wire::utc_now();
  return HostData::RegistryQuery{std::move(empty)};
}

qnl_runtime::Task<std::optional<std::expected<HostData, HostQueryError>>> HostInfoAdapter::process_row(
    HostQueryKind query) {
  std::shared_ptr<qnl_hostinfo::ProcessCollector> processes;
  {
    std::lock_guard lock(processes_mutex_);
    if (!processes_) processes_ = std::make_shared<qnl_hostinfo::ProcessCollector>(machine_, digests_);
    processes = processes_;
  }
  auto task = detail::process_query(*processes, *machine_, std::move(query));
  auto data = co_await std::move(task);
  if (!data) co_return std::nullopt;
  if (!*data) co_return std::unexpected(HostQueryError::host_info(std::move(data->error())));
  co_return std::move(**data);
}

qnl_runtime::Task<std::optional<std::expected<HostData, HostQueryError>>> HostInfoAdapter::file_query(
    HostQueryKind query) {
  using S = SecurityQuery;
  const auto& s = std::get<SecurityQuery>(query);
  if (const auto* q = std::get_if<S::FileInfo>(&s)) {
    auto task = detail::file_info_query(machine_, *q, digests_);
    co_return co_await std::move(task);
  }
  if (const auto* q = std::get_if<S::FileContents>(&s)) {
    auto task = detail::file_contents_query(machine_, *q, digests_);
    co_return co_await std::move(task);
  }
  if (const auto* q = std::get_if<S::FileInfoAndContents>(&s)) {
    auto task = detail::file_info_and_contents_query(machine_, *q, digests_);
    co_return co_await std::move(task);
  }
  if (const auto* q = std::get_if<S::ConfQuery>(&s)) {
    auto task = detail::conf_query(machine_, *q);
    co_return co_await std::move(task);
  }
  co_return std::nullopt;
}

qnl_runtime::Task<std::optional<std::expected<HostData, HostQueryError>>> HostInfoAdapter::by_rule(HostQueryKind query) {
  using Out = std::optional<std::expected<HostData, HostQueryError>>;
  auto failed = [](qnl_hostinfo::HostCollectorError e) -> Out {
    return std::unexpected(HostQueryError::host_info(std::move(e)));
  };
  if (query.index() == 1 && os_info_) {  // System OsInfo, Hostname, TotalMemory (Uptime has its own collector)
    auto which = std::get<SystemQuery>(query);
    if (which == SystemQuery::Uptime) co_return std::nullopt;
    auto info = co_await os_info_();
    if (!info) co_return failed(std::move(info.error()));
    if (which == SystemQuery::Hostname) co_return HostData(HostData::Hostname{info->hostname.value_or("unknown")});
    if (which == SystemQuery::TotalMemory) co_return HostData(HostData::TotalMemory{info->total_memory.value_or(0)});
    co_return HostData(HostData::OsInfo{std::move(*info)});
  }
  if (query.index() != 7) co_return std::nullopt;
  switch (std::get<HardwareQuery>(query)) {
    case HardwareQuery::Virtualization: {
      if (!os_info_) co_return std::nullopt;
      auto info = co_await os_info_();
      if (!info) co_return failed(std::move(info.error()));
      if (!info->virtualization) co_return absent("Virtualization info not available");
      co_return HostData(HostData::Virtualization{std::move(*info->virtualization)});
    }
    case HardwareQuery::Cpu: {
      if (!cpu_) co_return std::nullopt;
      auto cpu = co_await cpu_();
      if (!cpu) co_return failed(std::move(cpu.error()));
      if (!*cpu) co_return absent("CPU info not available");
      co_return HostData(HostData::Cpu{std::move(**cpu)});
    }
    case HardwareQuery::GpuInfo: {
      if (!gpu_) co_return std::nullopt;
      auto gpu = co_await gpu_();
      if (!gpu) co_return failed(std::move(gpu.error()));
      if (!*gpu) co_return absent("GPU info not available on this platform");
      co_return HostData(HostData::Gpu{std::move(**gpu)});
    }
    case HardwareQuery::System: {
      if (!hardware_) co_return std::nullopt;
      auto hw = co_await hardware_();
      if (!hw) co_return failed(std::move(hw.error()));
      if (!*hw) co_return absent("Hardware info not available");
      co_return HostData(HostData::HardwareSystem{std::move(**hw)});
    }
    default: co_return std::nullopt;
  }
}

qnl_runtime::Task<QueryOutcome> HostInfoAdapter::execute(HostQueryKind query) {
  using S = SecurityQuery;
  auto unsupported = [](const HostQueryKind& q) { return std::unexpected(HostQueryError::unsupported_query(render(q))); };
  // No collector at all: refused, or answered at once with the record absent.
  if (query.index() == 3 || query.index() == 9 ||
      (query.index() == 7 && std::get<HardwareQuery>(query) == HardwareQuery::Tpm))
    co_return unsupported(query);
  if (query.index() == 5) {
    const auto& s = std::get<SecurityQuery>(query);
    if (std::holds_alternative<S::ApplicationNotarization>(s)) {
      HostData data = HostData::ApplicationNotarization{};
      co_return HostQueryAnswer::make(std::move(query), std::move(data), name());
    }
    if (std::holds_alternative<S::InstalledServices>(s)) {
      TLOG_DEBUG(kTarget, "Installed services enumeration not supported on this platform");
      HostData data = HostData::InstalledServices{};
      co_return HostQueryAnswer::make(std::move(query), std::move(data), name());
    }
  }
  if (machine_error_)
    co_return std::unexpected(HostQueryError::with_text(HostQueryError::Kind::Configuration, *machine_error_));
  if (machine_->kind() == qnl_platform::MachineKind::LinuxHost && needs_windows_interface(query))
    co_return unsupported(query);
  if (query.index() == 5) {
    const auto& s = std::get<SecurityQuery>(query);
    if (std::holds_alternative<S::RegistryQuery>(s)) {
      auto data = registry_query(query);
      if (!data) co_return std::unexpected(std::move(data.error()));
      co_return HostQueryAnswer::make(std::move(query), std::move(*data), name());
    }
    HostQueryKind asked = query;
    auto task = file_query(std::move(asked));
    auto data = co_await std::move(task);
    if (data) {
      if (!*data) co_return std::unexpected(std::move(data->error()));
      co_return HostQueryAnswer::make(std::move(query), std::move(**data), name());
    }
  }
  // The process rows, unless a collector is wired for the route.
  if ((query.index() == 0 || query.index() == 2 || query.index() == 5) && !collectors_.contains(route_of(query))) {
    HostQueryKind asked = query;
    auto task = process_row(std::move(asked));
    auto data = co_await std::move(task);
    if (data) {
      if (!*data) co_return std::unexpected(std::move(data->error()));
      co_return HostQueryAnswer::make(std::move(query), std::move(**data), name());
    }
  }
  HostQueryKind ruled = query;
  auto by_record = co_await by_rule(std::move(ruled));
  if (by_record) {
    if (!*by_record) co_return std::unexpected(std::move(by_record->error()));
    co_return HostQueryAnswer::make(std::move(query), std::move(**by_record), name());
  }
  auto it = collectors_.find(route_of(query));
  if (it == collectors_.end()) co_return unsupported(query);
  HostQueryKind asked = query;
  auto data = co_await it->second(std::move(asked));
  if (!data) co_return std::unexpected(HostQueryError::host_info(std::move(data.error())));
  co_return HostQueryAnswer::make(std::move(query), std::move(*data), name());
}

std::optional<std::string> glob_pattern_error(std::string_view pattern) { return qnl_hostinfo::glob_pattern_error(pattern); }

}  // namespace qnl_posture
