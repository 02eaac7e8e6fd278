#pragma once
// Small readings of the operating system that the OS information collector puts together: the
// hypervisor named by CPUID, the host name, memory and uptime, the OS identity (Windows from the
// registry, with a generic fallback; Linux from os-release and the kernel release).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/linux_info.hpp"
#include "qnl_posture_evidence/os_hardware_records.hpp"

namespace qnl_hostinfo {

// The hypervisor's kind from its CPUID signature (leaf 0x40000000), only when leaf 1 reports a
// hypervisor (ECX bit 31): qemu, kvm, vmware, hyperv, xen, bhyve, or other for any other
// signature; nothing on bare metal.
std::optional<qnl_posture_evidence::VmType> detect_hypervisor_by_cpuid(qnl_platform::SystemFacts& system);
// The same as the virtualization record: virtualized, the kind, detected by cpuid.
std::optional<qnl_posture_evidence::VirtualizationInfo> detect_hypervisor(qnl_platform::SystemFacts& system);

// The physical DNS host name; nothing when the system cannot tell.
std::optional<std::string> read_host_name(qnl_platform::SystemFacts& system);
// Total physical memory in bytes; nothing when the memory status cannot be read.
std::optional<std::uint64_t> read_total_memory(qnl_platform::SystemFacts& system);
// Whole seconds since the machine started.
std::uint64_t read_uptime_secs(qnl_platform::SystemFacts& system);

// "major (build)" from CurrentVersion: major 11 when the build reads as a number above 21999,
// else CurrentMajorVersionNumber (0 when unreadable); the build as stored, empty when absent.
std::string windows_os_version_text(qnl_platform::Registry& registry);
// CurrentBuildNumber as stored; nothing when unreadable.
std::optional<std::string> windows_kernel_version_text(qnl_platform::Registry& registry);
// The Windows identity from the registry, or the generic form ("Windows", the version text, the
// kernel text or "Unknown") when the registry does not give it. Never fails.
qnl_posture_evidence::OsIdentity read_windows_os_identity(qnl_platform::Registry& registry);

// The Linux identity from the text of /etc/os-release and the kernel release: the distribution of
// ID (its listed name, or the ID itself), VERSION_ID as a version (missing parts are 0: "12" is
// 12.0.0), VERSION_CODENAME.
qnl_posture_evidence::LinuxInfo linux_identity(std::string_view os_release, std::optional<std::string> kernel);
// The same for this host (/etc/os-release, else /usr/lib/os-release; uname).
qnl_posture_evidence::LinuxInfo read_linux_identity();

}  // namespace qnl_hostinfo
