#include "qnl_posture/machine_collectors.hpp"

#include "qnl_error/diagnostic.hpp"
#include "qnl_hostinfo/cpu_detection.hpp"
#include "qnl_hostinfo/system_readings.hpp"
#include "qnl_hostinfo/windows_wmi_info.hpp"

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

void wire_machine_collectors(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine) {
  source.wire_os_info([machine]() { return collect_os_info(machine); });
  source.wire_cpu([machine]() { return collect_cpu_info(machine); });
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
