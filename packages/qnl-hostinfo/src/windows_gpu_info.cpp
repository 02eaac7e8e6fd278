#include "qnl_hostinfo/windows_gpu_info.hpp"

#include <chrono>
#include <charconv>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
namespace win32 = qnl_platform::win32;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_gpu_info";
constexpr std::uint32_t kDxgiAdapterFlagSoftware = 2;
constexpr std::string_view kSignedDriverQuery =
    "SELECT DeviceID, IsSigned, Signer FROM Win32_PnPSignedDriver WHERE DeviceClass='Display'";

// Hexadecimal digits of either case with an optional leading '+', as one unsigned 32-bit number.
std::optional<std::uint32_t> hex32(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string signing_key(std::string_view device_id) {
  std::string key(qnl_wire::trim_unicode_space(device_id));
  for (auto& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::uint64_t luid_of(const qnl_platform::DxgiAdapterDesc& d) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(d.luid_high)) << 32 | d.luid_low;
}

}  // namespace

PnpDeviceIds parse_pnp_device_ids(std::string_view s) {
  PnpDeviceIds ids;
  auto first = s.find('\\');
  if (first == std::string_view::npos) return ids;
  std::string_view piece = s.substr(first + 1);
  piece = piece.substr(0, piece.find('\\'));
  while (true) {
    auto amp = piece.find('&');
    std::string_view part = piece.substr(0, amp);
    if (part.size() >= 4) {
      if (part.starts_with("VEN_")) {
        ids.vendor_id = hex32(part.substr(4));
      } else if (part.starts_with("DEV_")) {
        ids.device_id = hex32(part.substr(4));
      } else if (part.starts_with("SUBSYS_") && part.size() > 7) {
        if (auto v = hex32(part.substr(7))) {
          ids.subsys_vendor_id = *v & 0xFFFF;
          ids.subsys_device_id = *v >> 16;
        }
      } else if (part.starts_with("REV_")) {
        ids.revision = hex32(part.substr(4));
      }
    }
    if (amp == std::string_view::npos) break;
    piece.remove_prefix(amp + 1);
  }
  return ids;
}

std::optional<std::string> driver_date_to_iso(std::string_view s) {
  if (s.size() < 8) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  return std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" + std::string(s.substr(6, 2));
}

std::map<std::string, Win32_PnPSignedDriver> build_driver_signing_map(const std::vector<Win32_PnPSignedDriver>& rows) {
  std::map<std::string, Win32_PnPSignedDriver> out;
  for (const auto& r : rows)
    if (r.DeviceID) out[signing_key(*r.DeviceID)] = r;
  return out;
}

std::vector<DxgiAdapterInfo> enumerate_dxgi_adapters(qnl_platform::Gpu& gpu) {
  std::vector<DxgiAdapterInfo> out;
  win32::Handle factory = 0;
  if (auto hr = gpu.create_dxgi_factory(&factory); hr < 0 || factory == 0) {
    TLOG_WARN(kTarget, "DXGI adapter enumeration failed, VRAM data will use WMI fallback",
              log::error(win32::hresult_text(hr < 0 ? hr : win32::kE_FAIL)));
    return out;
  }
  for (std::uint32_t index = 0;; ++index) {
    win32::Handle adapter = 0;
    auto hr = gpu.enum_adapters(factory, index, &adapter);
    if (hr == qnl_platform::Gpu::kDxgiErrorNotFound) break;
    if (hr < 0) {
      TLOG_WARN(kTarget, "DXGI EnumAdapters1 failed", log::error(win32::hresult_text(hr)), log::field("index", index));
      break;
    }
    qnl_platform::DxgiAdapterDesc desc;
    hr = gpu.adapter_desc(adapter, &desc);
    gpu.release(adapter);
    if (hr < 0) {
      TLOG_WARN(kTarget, "DXGI GetDesc1 failed, skipping adapter", log::error(win32::hresult_text(hr)),
                log::field("index", index));
      continue;
    }
    DxgiAdapterInfo a;
    std::u16string_view units(desc.description.data(), desc.description.size());
    a.description = qnl_platform::utf16_to_string_lossy(units.substr(0, units.find(u'\0')));
    a.dedicated_video_memory = desc.dedicated_video_memory;
    a.adapter_luid = luid_of(desc);
    a.vendor_id = desc.vendor_id;
    a.device_id = desc.device_id;
    a.sub_sys_id = desc.sub_sys_id;
    a.revision = desc.revision;
    a.is_software = (desc.flags & kDxgiAdapterFlagSoftware) != 0;
    out.push_back(std::move(a));
  }
  gpu.release(factory);
  return out;
}

GpuJoinTables make_gpu_join_tables(const std::vector<DxgiAdapterInfo>& adapters, const std::vector<NvmlDeviceInfo>& nvml,
                                   const std::vector<Win32_PnPSignedDriver>& signed_drivers) {
  GpuJoinTables t;
  t.signing = build_driver_signing_map(signed_drivers);
  for (const auto& a : adapters) t.dxgi.try_emplace({a.vendor_id, a.device_id}, a);  // the first one wins
  for (const auto& n : nvml) t.nvml.try_emplace({n.vendor_id, n.device_id}, n);
  return t;
}

WindowsGpuEntry build_gpu_entry(const Win32_VideoController& r, GpuJoinTables& tables) {
  WindowsGpuEntry e;
  PnpDeviceIds ids;
  if (r.PNPDeviceID) ids = parse_pnp_device_ids(*r.PNPDeviceID);
  e.vendor_id = ids.vendor_id;
  e.device_id = ids.device_id;
  e.subsys_vendor_id = ids.subsys_vendor_id;
  e.subsys_device_id = ids.subsys_device_id;
  e.revision = ids.revision;

  const DxgiAdapterInfo* a = nullptr;
  const NvmlDeviceInfo* n = nullptr;
  if (ids.vendor_id && ids.device_id) {
    std::pair pair{*ids.vendor_id, *ids.device_id};
    tables.seen.insert(pair);
    if (auto it = tables.dxgi.find(pair); it != tables.dxgi.end()) a = &it->second;
    if (auto it = tables.nvml.find(pair); it != tables.nvml.end()) n = &it->second;
  }

  bool adapter_ram = r.AdapterRAM && *r.AdapterRAM > 0;
  if (a && a->dedicated_video_memory > 0) {
    e.vram_bytes = a->dedicated_video_memory;
    e.vram_source = VramSource::Dxgi;
  } else if (adapter_ram) {
    e.vram_bytes = *r.AdapterRAM;
    e.vram_source = VramSource::Wmi;
  }
  if (a) {
    e.is_integrated = a->dedicated_video_memory == 0;
  } else if (adapter_ram) {
    e.is_integrated = false;
  }
  e.is_hardware = a && !a->is_software;
  if (a) e.adapter_luid = a->adapter_luid;

  if (r.PNPDeviceID) {
    if (auto it = tables.signing.find(signing_key(*r.PNPDeviceID)); it != tables.signing.end()) {
      e.driver_signer = it->second.Signer;
      e.driver_is_signed = it->second.IsSigned;
    }
  }
  if (n) {
    e.nvml_uuid = n->uuid;
    e.nvml_serial = n->serial;
    e.nvml_vbios_version = n->vbios_version;
    e.nvml_driver_version = n->driver_version;
    e.nvml_ecc_enabled = n->ecc_enabled;
  }
  if (r.DriverDate) e.driver_date = driver_date_to_iso(*r.DriverDate);
  e.name = r.Name;
  e.pnp_device_id = r.PNPDeviceID;
  e.driver_version = r.DriverVersion;
  e.status = r.Status;
  return e;
}

std::expected<std::optional<WindowsGpuInfo>, HostCollectorError> collect_windows_gpu_info(
    qnl_platform::Machine& machine) {
  auto session = wmi_connect_cimv2_checked(machine.wmi());
  if (!session) return std::unexpected(std::move(session.error()));
  auto rows = typed_query<Win32_VideoController>(*session);
  if (!rows)
    return std::unexpected(HostCollectorError::with_text(
        HostCollectorError::Kind::Platform, "Win32_VideoController WMI query failed: " + rows.error().message()));
  if (rows->empty()) TLOG_DEBUG(kTarget, "Win32_VideoController returned no results");

  auto signed_drivers = text_query<Win32_PnPSignedDriver>(*session->connection, kSignedDriverQuery);
  if (!signed_drivers) {
    TLOG_WARN(kTarget, "Win32_PnPSignedDriver query failed, driver signing info will be unavailable",
              log::error(signed_drivers.error().message()));
    signed_drivers = std::vector<Win32_PnPSignedDriver>{};
  }
  auto adapters = enumerate_dxgi_adapters(machine.gpu());
  auto nvml = collect_nvml_devices(machine.gpu());

  WindowsGpuInfo info;
  info.collected_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto tables = make_gpu_join_tables(adapters, nvml, *signed_drivers);
  for (const auto& r : *rows) info.gpus.push_back(build_gpu_entry(r, tables));
  for (const auto& a : adapters) {
    if (!a.is_software || tables.seen.contains({a.vendor_id, a.device_id})) continue;
    WindowsGpuEntry e;
    e.name = a.description;
    e.vendor_id = a.vendor_id;
    e.device_id = a.device_id;
    e.subsys_vendor_id = a.sub_sys_id & 0xFFFF;
    e.subsys_device_id = a.sub_sys_id >> 16;
    e.revision = a.revision;
    e.vram_bytes = a.dedicated_video_memory;
    e.vram_source = VramSource::Dxgi;
    e.is_hardware = false;
    e.is_integrated = false;
    e.adapter_luid = a.adapter_luid;
    info.gpus.push_back(std::move(e));
  }
  if (info.gpus.empty()) return std::nullopt;
  return info;
}

pe::WindowsGpuInfoClaim to_gpu_claim(const WindowsGpuInfo& info) {
  pe::WindowsGpuInfoClaim claim;
  for (const auto& e : info.gpus) {
    pe::WindowsGpuEntryClaim c;
    c.name = e.name;
    c.vendor_id = e.vendor_id;
    c.device_id = e.device_id;
    c.vram_bytes = e.vram_bytes;
    c.is_integrated = e.is_integrated;
    c.is_hardware = e.is_hardware;
    c.driver_version = e.driver_version;
    c.driver_date = e.driver_date;
    c.driver_is_signed = e.driver_is_signed;
    c.driver_signer = e.driver_signer;
    c.pnp_device_id = e.pnp_device_id;
    c.nvml_uuid = e.nvml_uuid;
    c.nvml_serial = e.nvml_serial;
    c.nvml_vbios_version = e.nvml_vbios_version;
    c.nvml_ecc_enabled = e.nvml_ecc_enabled;
    c.nvml_driver_version = e.nvml_driver_version;
    claim.gpus.push_back(std::move(c));
  }
  claim.collected_at = qnl_wire::UtcTimestamp{info.collected_at, 0};
  return claim;
}

}  // namespace qnl_hostinfo
