#pragma once
// Host records that belong to no one platform: the answer of a configuration-file query with its
// typed value, the processor, the GPU inventories of Windows and Linux hosts, the virtualization
// of the host and the platform identifier of an account. Each record is declared once below;
// every reader and writer (JSON text and buffered values, compact and pretty JSON, JSON value,
// CBOR) comes from its table, built in host_config_records.cpp:
//
//   ConfValue v(std::in_place_index<1>, std::int64_t{8080});
//   qnl_wire::to_json(v);   // {"type":"integer","value":8080}
//
// `ConfValue` and `PlatformId` are tagged by a kind key ("type" / "kind") with the payload under
// "value"; the payload-less kinds ("null", "unknown") are written with the kind alone. A table is
// held ordered, so one value always gives the same bytes. `GpuInfoClaim` is {"platform", "data"}.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/nullable_float.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/path.hpp"

namespace qnl_posture_evidence {

// ---- configuration-file queries ----

struct ConfValue;
using ConfArray = std::vector<ConfValue>;
using ConfTable = std::map<std::string, ConfValue>;  // a key read twice keeps the later value

// "string", "integer", "float", "boolean", "array", "table", "null".
struct ConfValue
    : qnl_wire::Enum<std::string, std::int64_t, NullableFloat, bool, ConfArray, ConfTable, qnl_wire::Unit> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(ConfValue);
  QNL_WIRE_VARIANT_EQUALITY(ConfValue);
};

struct ConfQueryResult {
  std::filesystem::path path;
  std::string key;
  std::optional<ConfFormat> format;
  bool exists = false;
  std::optional<ConfValue> value;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const ConfQueryResult&, const ConfQueryResult&) = default;
};

// ---- processor ----

struct CpuInfo {
  std::optional<std::string> model_name;
  std::optional<std::uint32_t> physical_cores;
  std::optional<std::uint32_t> logical_cores;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const CpuInfo&, const CpuInfo&) = default;
};

// ---- virtualization ----

enum class VmType : std::uint8_t {
  Qemu, Kvm, Vmware, Virtualbox, Hyperv, Xen, Parallels, Bhyve, AppleVz, Gce, Ec2, Azure, Openstack, Other
};
enum class VirtualizationDetectionMethod : std::uint8_t { Cpuid, Dmi, DeviceTree, Hypervisor, ProcCpuinfo, Cgroup };
enum class ContainerType : std::uint8_t { Docker, Lxc, Openvz, SystemdNspawn, Kubernetes, Podman, Other };

struct VirtualizationInfo {
  bool virtualized = false;
  std::optional<VmType> vm_type;
  std::vector<VirtualizationDetectionMethod> detection_methods;  // in the order found; always written
  std::optional<ContainerType> container_type;
  friend bool operator==(const VirtualizationInfo&, const VirtualizationInfo&) = default;
};

// ---- platform identifier ----

// {"kind":"numeric","value":1000}, {"kind":"opaque","value":"S-1-5-18"}, {"kind":"unknown"}.
struct PlatformId : qnl_wire::Enum<std::uint32_t, std::string, qnl_wire::Unit> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(PlatformId);
  QNL_WIRE_VARIANT_EQUALITY(PlatformId);
};

// ---- GPU inventories ----

// One adapter of a Windows host; every absent optional is left out ({"is_hardware":false}).
struct WindowsGpuEntryClaim {
  std::optional<std::string> name;
  std::optional<std::uint32_t> vendor_id;  // PCI ids in decimal (0x10DE is 4318)
  std::optional<std::uint32_t> device_id;
  std::optional<std::uint64_t> vram_bytes;
  std::optional<bool> is_integrated;
  bool is_hardware = false;
  std::optional<std::string> driver_version;
  std::optional<std::string> driver_date;  // as the host reports it, not parsed
  std::optional<bool> driver_is_signed;
  std::optional<std::string> driver_signer;
  std::optional<std::string> pnp_device_id;
  std::optional<std::string> nvml_uuid;
  std::optional<std::string> nvml_serial;
  std::optional<std::string> nvml_vbios_version;
  std::optional<bool> nvml_ecc_enabled;
  std::optional<std::string> nvml_driver_version;
  friend bool operator==(const WindowsGpuEntryClaim&, const WindowsGpuEntryClaim&) = default;
};

struct WindowsGpuInfoClaim {
  std::vector<WindowsGpuEntryClaim> gpus;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsGpuInfoClaim&, const WindowsGpuInfoClaim&) = default;
};

// One adapter of a Linux host; every absent optional is left out.
struct LinuxGpuEntryClaim {
  std::optional<std::string> name;
  std::optional<std::uint32_t> vendor_id;
  std::optional<std::uint32_t> device_id;
  std::optional<std::uint64_t> vram_bytes;
  std::optional<bool> is_integrated;
  bool is_hardware = false;
  std::optional<std::string> pci_address;
  std::optional<std::string> drm_driver;
  std::optional<std::string> driver_version;
  std::optional<bool> driver_is_in_tree;
  std::optional<bool> driver_is_signed;
  std::optional<std::string> driver_signer;
  std::optional<std::string> vbios_version;
  std::optional<std::uint32_t> iommu_group;
  bool is_vfio_passthrough = false;
  std::optional<std::string> nvidia_gpu_uuid;
  std::optional<std::string> amdgpu_unique_id;
  std::optional<std::string> nvml_uuid;
  std::optional<std::string> nvml_serial;
  std::optional<std::string> nvml_vbios_version;
  std::optional<bool> nvml_ecc_enabled;
  std::optional<std::string> nvml_driver_version;
  friend bool operator==(const LinuxGpuEntryClaim&, const LinuxGpuEntryClaim&) = default;
};

struct LinuxGpuInfoClaim {
  std::vector<LinuxGpuEntryClaim> gpus;
  bool iommu_available = false;  // always written
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const LinuxGpuInfoClaim&, const LinuxGpuInfoClaim&) = default;
};

// {"platform": "windows" | "linux", "data": the inventory}.
struct GpuInfoClaim : qnl_wire::Enum<WindowsGpuInfoClaim, LinuxGpuInfoClaim> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(GpuInfoClaim);
  QNL_WIRE_VARIANT_EQUALITY(GpuInfoClaim);
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// A hand-made codec: a number, or null for a float that was not finite.

// The codecs are built in host_config_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ConfValue);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ConfQueryResult);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::CpuInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::VmType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::VirtualizationDetectionMethod);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ContainerType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::VirtualizationInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PlatformId);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsGpuEntryClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsGpuInfoClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxGpuEntryClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxGpuInfoClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::GpuInfoClaim);

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ConfValue> =
    qnl_wire::adjacent_enum<qnl_posture_evidence::ConfValue>("ConfValue", "type", "value", "string", "integer",
                                                             "float", "boolean", "array", "table", "null");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ConfQueryResult> =
    qnl_wire::record<qnl_posture_evidence::ConfQueryResult>(
        "ConfQueryResult", qnl_wire::field<&qnl_posture_evidence::ConfQueryResult::path>("path"),
        qnl_wire::field<&qnl_posture_evidence::ConfQueryResult::key>("key"),
        qnl_wire::field<&qnl_posture_evidence::ConfQueryResult::format>("format").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::ConfQueryResult::exists>("exists"),
        qnl_wire::field<&qnl_posture_evidence::ConfQueryResult::value>("value").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::ConfQueryResult::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::CpuInfo> = qnl_wire::record<qnl_posture_evidence::CpuInfo>(
    "CpuInfo", qnl_wire::field<&qnl_posture_evidence::CpuInfo::model_name>("model_name").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::CpuInfo::physical_cores>("physical_cores").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::CpuInfo::logical_cores>("logical_cores").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::CpuInfo::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::VmType> = qnl_wire::unit_enum<qnl_posture_evidence::VmType>(
    "VmType", "qemu", "kvm", "vmware", "virtualbox", "hyperv", "xen", "parallels", "bhyve", "apple_vz", "gce", "ec2",
    "azure", "openstack", "other");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::VirtualizationDetectionMethod> =
    qnl_wire::unit_enum<qnl_posture_evidence::VirtualizationDetectionMethod>(
        "VirtualizationDetectionMethod", "cpuid", "dmi", "device_tree", "hypervisor", "proc_cpuinfo", "cgroup");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ContainerType> =
    qnl_wire::unit_enum<qnl_posture_evidence::ContainerType>("ContainerType", "docker", "lxc", "openvz",
                                                             "systemd_nspawn", "kubernetes", "podman", "other");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::VirtualizationInfo> =
    qnl_wire::record<qnl_posture_evidence::VirtualizationInfo>(
        "VirtualizationInfo", qnl_wire::field<&qnl_posture_evidence::VirtualizationInfo::virtualized>("virtualized"),
        qnl_wire::field<&qnl_posture_evidence::VirtualizationInfo::vm_type>("vm_type").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::VirtualizationInfo::detection_methods>("detection_methods"),
        qnl_wire::field<&qnl_posture_evidence::VirtualizationInfo::container_type>("container_type").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::PlatformId> =
    qnl_wire::adjacent_enum<qnl_posture_evidence::PlatformId>("PlatformId", "kind", "value", "numeric", "opaque",
                                                              "unknown");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsGpuEntryClaim> =
    qnl_wire::record<qnl_posture_evidence::WindowsGpuEntryClaim>(
        "WindowsGpuEntryClaim",
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::name>("name").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::vendor_id>("vendor_id").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::device_id>("device_id").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::vram_bytes>("vram_bytes").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::is_integrated>("is_integrated").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::is_hardware>("is_hardware"),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::driver_version>("driver_version").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::driver_date>("driver_date").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::driver_is_signed>("driver_is_signed")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::driver_signer>("driver_signer").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::pnp_device_id>("pnp_device_id").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::nvml_uuid>("nvml_uuid").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::nvml_serial>("nvml_serial").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::nvml_vbios_version>("nvml_vbios_version")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::nvml_ecc_enabled>("nvml_ecc_enabled")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuEntryClaim::nvml_driver_version>("nvml_driver_version")
            .omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsGpuInfoClaim> =
    qnl_wire::record<qnl_posture_evidence::WindowsGpuInfoClaim>(
        "WindowsGpuInfoClaim", qnl_wire::field<&qnl_posture_evidence::WindowsGpuInfoClaim::gpus>("gpus"),
        qnl_wire::field<&qnl_posture_evidence::WindowsGpuInfoClaim::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxGpuEntryClaim> =
    qnl_wire::record<qnl_posture_evidence::LinuxGpuEntryClaim>(
        "LinuxGpuEntryClaim", qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::name>("name").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::vendor_id>("vendor_id").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::device_id>("device_id").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::vram_bytes>("vram_bytes").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::is_integrated>("is_integrated").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::is_hardware>("is_hardware"),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::pci_address>("pci_address").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::drm_driver>("drm_driver").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::driver_version>("driver_version").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::driver_is_in_tree>("driver_is_in_tree")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::driver_is_signed>("driver_is_signed").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::driver_signer>("driver_signer").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::vbios_version>("vbios_version").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::iommu_group>("iommu_group").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::is_vfio_passthrough>("is_vfio_passthrough"),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::nvidia_gpu_uuid>("nvidia_gpu_uuid").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::amdgpu_unique_id>("amdgpu_unique_id").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::nvml_uuid>("nvml_uuid").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::nvml_serial>("nvml_serial").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::nvml_vbios_version>("nvml_vbios_version")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::nvml_ecc_enabled>("nvml_ecc_enabled").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuEntryClaim::nvml_driver_version>("nvml_driver_version")
            .omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxGpuInfoClaim> =
    qnl_wire::record<qnl_posture_evidence::LinuxGpuInfoClaim>(
        "LinuxGpuInfoClaim", qnl_wire::field<&qnl_posture_evidence::LinuxGpuInfoClaim::gpus>("gpus"),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuInfoClaim::iommu_available>("iommu_available"),
        qnl_wire::field<&qnl_posture_evidence::LinuxGpuInfoClaim::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::GpuInfoClaim> =
    qnl_wire::adjacent_enum<qnl_posture_evidence::GpuInfoClaim>("GpuInfoClaim", "platform", "data", "windows", "linux");
