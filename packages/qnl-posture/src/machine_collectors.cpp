#include "qnl_posture/machine_collectors.hpp"

#include "qnl_error/diagnostic.hpp"
#include "qnl_hostinfo/cpu_detection.hpp"
#include "qnl_hostinfo/system_readings.hpp"
#include "qnl_hostinfo/windows_gpu_info.hpp"
#include "qnl_hostinfo/windows_wmi_info.hpp"
#include "qnl_posture/connection_filter.hpp"
#include "qnl_posture/protection_collectors.hpp"

namespace qnl_posture {

namespace {
constexpr std::string_view kLostBlocking = "Blocking task panicked: ";
using qnl_hostinfo::HostCollectorError;
}  // namespace

std::string lost_task_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return "task panicked with message " + qnl_error::diag_quote(e.what());
  } catch (...) {
    return "task panicked";
  }
}

qnl_runtime::Task<CollectedCpu> collect_cpu_info(std::shared_ptr<qnl_platform::Machine> machine) {
  std::function<CollectedCpu()> reader = [machine] { return qnl_hostinfo::query_cpu_info_wmi(machine->wmi()); };
  auto task = run_blocking_reader<std::optional<pe::CpuInfo>>(std::string(kLostBlocking), std::move(reader));
  co_return co_await std::move(task);
}

qnl_runtime::Task<CollectedHardware> collect_hardware_info(std::shared_ptr<qnl_platform::Machine> machine) {
  std::function<std::expected<pe::WindowsHardwareInfo, HostCollectorError>()> reader = [machine] {
    return qnl_hostinfo::query_windows_hardware_info(machine->wmi());
  };
  auto task = run_blocking_reader<pe::WindowsHardwareInfo>(std::string(kLostBlocking), std::move(reader));
  auto hw = co_await std::move(task);
  if (!hw) co_return std::unexpected(std::move(hw.error()));
  co_return pe::HardwareInfo(std::move(*hw));
}

qnl_runtime::Task<std::expected<std::optional<pe::GpuInfoClaim>, HostCollectorError>> collect_gpu_info(
    std::shared_ptr<qnl_platform::Machine> machine) {
  std::function<std::expected<std::optional<pe::GpuInfoClaim>, HostCollectorError>()> reader =
      [machine]() -> std::expected<std::optional<pe::GpuInfoClaim>, HostCollectorError> {
    auto info = qnl_hostinfo::collect_windows_gpu_info(*machine);
    if (!info) return std::unexpected(std::move(info.error()));
    if (!*info) return std::optional<pe::GpuInfoClaim>();
    return std::optional<pe::GpuInfoClaim>(pe::GpuInfoClaim(qnl_hostinfo::to_gpu_claim(**info)));
  };
  auto task = run_blocking_reader<std::optional<pe::GpuInfoClaim>>(std::string(kLostBlocking), std::move(reader));
  co_return co_await std::move(task);
}

std::uint64_t collect_uptime(qnl_platform::Machine& machine) { return qnl_hostinfo::read_uptime_secs(machine.system()); }

qnl_runtime::Task<std::expected<pe::host::OsInfo, HostCollectorError>> collect_os_info(
    std::shared_ptr<qnl_platform::Machine> machine) {
  pe::host::OsInfo info;
  bool windows = machine->kind() != qnl_platform::MachineKind::LinuxHost;
  if (windows) {
    info.identity = qnl_hostinfo::read_windows_os_identity(machine->registry());
    info.platform = info.identity.index() == 0 ? pe::OsPlatform::Windows : pe::OsPlatform::Unknown;
  } else {
    info.identity = qnl_hostinfo::read_linux_identity();
    info.platform = pe::OsPlatform::Linux;
  }
  info.hostname = qnl_hostinfo::read_host_name(machine->system());
  info.total_memory = qnl_hostinfo::read_total_memory(machine->system());
  info.uptime_secs = collect_uptime(*machine);
  if (windows) {
    // The OS answer stands or falls with the WMI hardware query; its record is not kept here.
    auto task = collect_hardware_info(machine);
    auto hw = co_await std::move(task);
    if (!hw) co_return std::unexpected(std::move(hw.error()));
  }
  info.virtualization = qnl_hostinfo::detect_hypervisor(machine->system());
  info.collected_at = qnl_wire::utc_now();
  co_return info;
}

qnl_runtime::Task<std::expected<pe::WindowsDomainInfo, HostCollectorError>> collect_domain_info(
    std::shared_ptr<qnl_platform::Machine> machine) {
  std::function<std::expected<pe::WindowsDomainInfo, HostCollectorError>()> reader = [machine] {
    return qnl_hostinfo::query_domain_info(machine->wmi());
  };
  auto task = run_blocking_reader<pe::WindowsDomainInfo>(std::string(kLostBlocking), std::move(reader));
  co_return co_await std::move(task);
}

qnl_runtime::Task<std::expected<pe::VbsStatus, HostCollectorError>> collect_vbs_status(
    std::shared_ptr<qnl_platform::Machine> machine) {
  std::function<std::expected<pe::VbsStatus, HostCollectorError>()> reader = [machine] {
    return qnl_hostinfo::query_vbs_status(machine->wmi());
  };
  auto task = run_blocking_reader<pe::VbsStatus>(std::string(kLostBlocking), std::move(reader));
  co_return co_await std::move(task);
}

qnl_runtime::Task<std::expected<qnl_hostinfo::WindowsNetworkInfo, HostCollectorError>> collect_network(
    std::shared_ptr<qnl_platform::Machine> machine) {
  std::function<std::expected<qnl_hostinfo::WindowsNetworkInfo, HostCollectorError>()> reader = [machine] {
    return std::expected<qnl_hostinfo::WindowsNetworkInfo, HostCollectorError>(
        qnl_hostinfo::collect_windows_network_info(machine->ip_helper()));
  };
  auto task = run_blocking_reader<qnl_hostinfo::WindowsNetworkInfo>("Task join error during network collection: ",
                                                                     std::move(reader));
  co_return co_await std::move(task);
}

qnl_runtime::Task<std::expected<std::optional<pe::ProcessNetworkInfo>, HostCollectorError>> collect_process_network(
    std::shared_ptr<qnl_platform::Machine> machine, std::uint32_t pid) {
  std::function<std::expected<std::optional<pe::ProcessNetworkInfo>, HostCollectorError>()> reader = [machine, pid] {
    return std::expected<std::optional<pe::ProcessNetworkInfo>, HostCollectorError>(
        qnl_hostinfo::process_network_info_for_pid(machine->ip_helper(), pid));
  };
  auto task = run_blocking_reader<std::optional<pe::ProcessNetworkInfo>>(
      "Task join error during process network collection: ", std::move(reader));
  co_return co_await std::move(task);
}

namespace {

pe::OsPlatform platform_of(const qnl_platform::Machine& m) {
  return m.kind() == qnl_platform::MachineKind::LinuxHost ? pe::OsPlatform::Linux : pe::OsPlatform::Windows;
}

using Answer = std::expected<HostData, HostCollectorError>;

qnl_runtime::Task<Answer> network_answer(std::shared_ptr<qnl_platform::Machine> machine, HostQueryKind query) {
  const auto& q = std::get<NetworkQuery>(query);
  if (const auto* p = std::get_if<NetworkQuery::ProcessConnections>(&q)) {
    auto task = collect_process_network(machine, p->pid);
    auto info = co_await std::move(task);
    if (!info) co_return std::unexpected(std::move(info.error()));
    pe::ProcessNetwork out;
    out.platform = platform_of(*machine);
    if (*info) {
      out.data = std::move(**info);
    } else {  // no connection: an empty list for that process
      out.data.pid = p->pid;
      out.data.collected_at = qnl_wire::utc_now();
    }
    co_return HostData(HostData::ProcessConnections{std::move(out)});
  }
  auto task = collect_network(machine);
  auto info = co_await std::move(task);
  if (!info) co_return std::unexpected(std::move(info.error()));
  if (std::holds_alternative<NetworkQuery::Interfaces>(q))
    co_return HostData(HostData::NetworkInterfaces{std::move(info->interfaces)});
  const auto& params = std::get<NetworkQuery::Connections>(q);
  std::optional<ConnectionCollection> collection(ConnectionCollection{std::move(info->connections), qnl_wire::utc_now()});
  if (narrows(params)) collection = filter_connections(std::move(collection), params);
  pe::NetworkConnections out;
  out.platform = platform_of(*machine);
  out.data.collected_at = collection->collected_at;
  for (auto& [pid, list] : collection->connections)
    for (auto& c : list) out.data.connections.push_back(std::move(c));
  co_return HostData(HostData::NetworkConnections{std::move(out)});
}

}  // namespace

void wire_machine_collectors(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine) {
  wire_protection_collectors(source, machine);
  for (HostQueryKind q : {HostQueryKind(NetworkQuery::Interfaces{}), HostQueryKind(NetworkQuery::Connections{}),
                          HostQueryKind(NetworkQuery::ProcessConnections{})})
    source.route(route_of(q), [machine](HostQueryKind asked) { return network_answer(machine, std::move(asked)); });
  source.wire_os_info([machine]() { return collect_os_info(machine); });
  source.wire_cpu([machine]() { return collect_cpu_info(machine); });
  source.wire_gpu([machine]() { return collect_gpu_info(machine); });
  source.wire_hardware([machine]() -> qnl_runtime::Task<std::expected<std::optional<pe::HardwareInfo>, HostCollectorError>> {
    return [](std::shared_ptr<qnl_platform::Machine> m)
               -> qnl_runtime::Task<std::expected<std::optional<pe::HardwareInfo>, HostCollectorError>> {
      auto task = collect_hardware_info(std::move(m));
      auto hw = co_await std::move(task);
      if (!hw) co_return std::unexpected(std::move(hw.error()));
      co_return std::optional<pe::HardwareInfo>(std::move(*hw));
    }(machine);
  });
  source.route(route_of(SystemQuery::Uptime),
               [machine](HostQueryKind) -> qnl_runtime::Task<std::expected<HostData, HostCollectorError>> {
                 return [](std::shared_ptr<qnl_platform::Machine> m)
                            -> qnl_runtime::Task<std::expected<HostData, HostCollectorError>> {
                   co_return HostData(HostData::Uptime{collect_uptime(*m)});
                 }(machine);
               });
}

}  // namespace qnl_posture
