#pragma once
// The graphics adapters of a Windows host: each Win32_VideoController row joined with the signed
// display driver of its device, the DXGI adapter of its PCI vendor and device (64-bit memory
// size, software flag, LUID) and the NVIDIA device of that pair; then the software adapters
// DXGI lists that no controller row named.
//
//   auto gpus = collect_windows_gpu_info(*machine);   // nothing when no adapter was found
//
// Blocking; events under qnl_hostinfo::provider::windows_gpu_info (and nvidia_nvml).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/nvml_probe.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/host_config_records.hpp"

namespace qnl_hostinfo {

enum class VramSource : std::uint8_t { Wmi, Dxgi };

struct WindowsGpuEntry {
  std::optional<std::string> name;
  std::optional<std::uint32_t> vendor_id;
  std::optional<std::uint32_t> device_id;
  std::optional<std::uint32_t> subsys_vendor_id;
  std::optional<std::uint32_t> subsys_device_id;
  std::optional<std::uint32_t> revision;
  std::optional<std::uint64_t> vram_bytes;
  std::optional<VramSource> vram_source;
  bool is_hardware = false;
  std::optional<bool> is_integrated;
  std::optional<std::string> pnp_device_id;
  std::optional<std::string> driver_version;
  std::optional<std::string> driver_date;  // YYYY-MM-DD
  std::optional<std::string> driver_signer;
  std::optional<bool> driver_is_signed;
  std::optional<std::string> status;
  std::optional<std::string> nvml_uuid;
  std::optional<std::string> nvml_serial;
  std::optional<std::string> nvml_vbios_version;
  std::optional<std::string> nvml_driver_version;
  std::optional<bool> nvml_ecc_enabled;
  std::optional<std::uint64_t> adapter_luid;  // HighPart in the upper 32 bits
  friend bool operator==(const WindowsGpuEntry&, const WindowsGpuEntry&) = default;
};

struct WindowsGpuInfo {
  std::vector<WindowsGpuEntry> gpus;
  std::int64_t collected_at = 0;  // whole seconds since 1970
};

// One adapter of the DXGI enumeration.
struct DxgiAdapterInfo {
  std::string description;
  std::uint64_t dedicated_video_memory = 0;
  std::uint64_t adapter_luid = 0;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t sub_sys_id = 0;
  std::uint32_t revision = 0;
  bool is_software = false;
};

struct PnpDeviceIds {
  std::optional<std::uint32_t> vendor_id;
  std::optional<std::uint32_t> device_id;
  std::optional<std::uint32_t> subsys_vendor_id;  // low 16 bits of SUBSYS_
  std::optional<std::uint32_t> subsys_device_id;  // high 16 bits
  std::optional<std::uint32_t> revision;
  friend bool operator==(const PnpDeviceIds&, const PnpDeviceIds&) = default;
};

// The numbers of "PCI\VEN_10DE&DEV_2684&SUBSYS_16F110DE&REV_A1\4&1"; all absent without a second
// backslash-separated piece.
PnpDeviceIds parse_pnp_device_ids(std::string_view pnp_device_id);
// "20230915..." as "2023-09-15"; nothing when shorter than 8 bytes or one of them no digit.
std::optional<std::string> driver_date_to_iso(std::string_view text);
// The signed-driver rows by their trimmed, upper-cased DeviceID (the later row wins).
std::map<std::string, Win32_PnPSignedDriver> build_driver_signing_map(const std::vector<Win32_PnPSignedDriver>& rows);
// The DXGI adapters in enumeration order (failures are WARNs and end or skip as they say).
std::vector<DxgiAdapterInfo> enumerate_dxgi_adapters(qnl_platform::Gpu& gpu);

// What the controller rows are joined with; `seen` gathers the pairs of the rows.
struct GpuJoinTables {
  std::map<std::pair<std::uint32_t, std::uint32_t>, DxgiAdapterInfo> dxgi;  // the first adapter of a pair
  std::map<std::pair<std::uint32_t, std::uint32_t>, NvmlDeviceInfo> nvml;    // the first device of a pair
  std::map<std::string, Win32_PnPSignedDriver> signing;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
};
GpuJoinTables make_gpu_join_tables(const std::vector<DxgiAdapterInfo>& adapters, const std::vector<NvmlDeviceInfo>& nvml,
                                   const std::vector<Win32_PnPSignedDriver>& signed_drivers);
// One controller row as an entry.
WindowsGpuEntry build_gpu_entry(const Win32_VideoController& row, GpuJoinTables& tables);

// Platform "Failed to connect to WMI: ..." or "Win32_VideoController WMI query failed: ...";
// every other source only costs its fields.
std::expected<std::optional<WindowsGpuInfo>, HostCollectorError> collect_windows_gpu_info(
    qnl_platform::Machine& machine);

// The inventory in its evidence form.
qnl_posture_evidence::WindowsGpuInfoClaim to_gpu_claim(const WindowsGpuInfo& info);

}  // namespace qnl_hostinfo
