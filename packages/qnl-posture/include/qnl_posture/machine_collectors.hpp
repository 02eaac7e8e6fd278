#pragma once
// The host readers as the `hostinfo` source awaits them: each blocking reader runs on the
// blocking pool, and a reader whose task is lost (it threw) becomes a Platform error whose text is
// the operation's prefix and the task's failure ("Blocking task panicked: task panicked with
// message \"...\"").
//
//   auto cpu = co_await collect_cpu_info(machine);   // optional CpuInfo, or the reader's error
//
// `wire_machine_collectors` plugs them into a source: Hardware Cpu, System and GpuInfo, the System
// queries, Hardware Virtualization and the Network queries.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/network_windows.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture/source.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_posture {

// The text of a lost blocking task (an exception thrown by the reader).
std::string lost_task_text(std::exception_ptr failure);

// Runs `reader` on the blocking pool; a lost task gives Platform `prefix` + its text.
template <class R>
qnl_runtime::Task<std::expected<R, qnl_hostinfo::HostCollectorError>> run_blocking_reader(
    std::string prefix, std::function<std::expected<R, qnl_hostinfo::HostCollectorError>()> reader) {
  std::exception_ptr lost;
  std::optional<std::expected<R, qnl_hostinfo::HostCollectorError>> out;
  try {
    auto task = qnl_runtime::spawn_blocking(std::move(reader));
    out.emplace(co_await std::move(task));
  } catch (...) {
    lost = std::current_exception();
  }
  if (lost)
    co_return std::unexpected(qnl_hostinfo::HostCollectorError::with_text(qnl_hostinfo::HostCollectorError::Kind::Platform,
                                                                          prefix + lost_task_text(lost)));
  co_return std::move(*out);
}

using CollectedCpu = std::expected<std::optional<pe::CpuInfo>, qnl_hostinfo::HostCollectorError>;
using CollectedHardware = std::expected<pe::HardwareInfo, qnl_hostinfo::HostCollectorError>;

// Hardware Cpu: the processor from WMI; nothing when WMI reports no processor.
qnl_runtime::Task<CollectedCpu> collect_cpu_info(std::shared_ptr<qnl_platform::Machine> machine);
// Hardware System: the Windows hardware identity in its platform form.
qnl_runtime::Task<CollectedHardware> collect_hardware_info(std::shared_ptr<qnl_platform::Machine> machine);
// System OsInfo (and Hostname, TotalMemory, Hardware Virtualization): the OS identity (Windows from
// the registry with its generic fallback; on the Linux host the distribution of os-release), host
// name, memory, uptime and the hypervisor named by CPUID. On Windows the answer also waits for the
// WMI hardware query, whose failure is the answer's failure.
qnl_runtime::Task<std::expected<pe::host::OsInfo, qnl_hostinfo::HostCollectorError>> collect_os_info(
    std::shared_ptr<qnl_platform::Machine> machine);
// System Uptime: whole seconds since the machine started (the tick count divided, truncated).
std::uint64_t collect_uptime(qnl_platform::Machine& machine);
// The domain membership and the VBS state, for the system-security collection.
qnl_runtime::Task<std::expected<pe::WindowsDomainInfo, qnl_hostinfo::HostCollectorError>> collect_domain_info(
    std::shared_ptr<qnl_platform::Machine> machine);
qnl_runtime::Task<std::expected<pe::VbsStatus, qnl_hostinfo::HostCollectorError>> collect_vbs_status(
    std::shared_ptr<qnl_platform::Machine> machine);

// Network Interfaces and Connections: the interfaces and the connections by owning process.
qnl_runtime::Task<std::expected<qnl_hostinfo::WindowsNetworkInfo, qnl_hostinfo::HostCollectorError>> collect_network(
    std::shared_ptr<qnl_platform::Machine> machine);
// Network ProcessConnections: the connections of one process; nothing when it has none.
qnl_runtime::Task<std::expected<std::optional<pe::ProcessNetworkInfo>, qnl_hostinfo::HostCollectorError>>
collect_process_network(std::shared_ptr<qnl_platform::Machine> machine, std::uint32_t pid);

// Hardware GpuInfo: the graphics adapters in their Windows evidence form; nothing when none was
// found.
qnl_runtime::Task<std::expected<std::optional<pe::GpuInfoClaim>, qnl_hostinfo::HostCollectorError>> collect_gpu_info(
    std::shared_ptr<qnl_platform::Machine> machine);

// Wires the readers above into `source` for `machine`.
void wire_machine_collectors(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_posture
