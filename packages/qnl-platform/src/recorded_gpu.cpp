// gpu.toml of a recorded machine: the adapters DXGI enumerates (with failures of the factory, of
// one enumeration step or of one description) and the NVIDIA devices the management library
// reports (with a status per call).

#include "recorded_gpu.hpp"

#include <cstring>
#include <map>
#include <mutex>

#include "qnl_platform/utf16.hpp"
#include "toml_reader.hpp"

namespace qnl_platform::recorded {

namespace {

constexpr win32::Status kModNotFound = 126;  // ERROR_MOD_NOT_FOUND
constexpr int kNvmlNotSupported = 3;

struct Adapter {
  DxgiAdapterDesc desc;
  std::optional<win32::HResult> enum_hresult;  // EnumAdapters1 of this index fails
  std::optional<win32::HResult> desc_hresult;  // GetDesc1 fails
};

struct NvmlDevice {
  std::optional<int> handle_status;  // nvmlDeviceGetHandleByIndex_v2 fails
  std::optional<int> pci_status;
  std::string bus_id;
  std::uint32_t pci_device_id = 0;
  std::optional<std::string> uuid, serial, vbios;  // absent: the call answers not supported
  std::map<std::string, int> statuses;             // call name: its failure status
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ecc;  // current, pending; absent: not supported
};

struct GpuRecord {
  std::optional<win32::HResult> factory_hresult;
  std::vector<Adapter> adapters;
  bool nvml = false;
  int init_status = 0;
  std::optional<int> count_status;
  std::optional<std::string> driver_version;  // absent: the call fails (status 999)
  std::vector<NvmlDevice> devices;
};

int copy_text(const std::string& text, char* buffer, std::uint32_t length) {
  if (text.size() + 1 > length) return 7;  // NVML_ERROR_INSUFFICIENT_SIZE
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return 0;
}

class RecordedNvml final : public NvmlLibrary {
 public:
  explicit RecordedNvml(const GpuRecord& r) : r_(r) {}
  int init() override { return r_.init_status; }
  int device_count(std::uint32_t* count) override {
    if (r_.count_status) return *r_.count_status;
    *count = static_cast<std::uint32_t>(r_.devices.size());
    return 0;
  }
  int system_driver_version(char* buffer, std::uint32_t length) override {
    if (!r_.driver_version) return 999;  // NVML_ERROR_UNKNOWN
    return copy_text(*r_.driver_version, buffer, length);
  }
  int device_handle_by_index(std::uint32_t index, win32::Handle* device) override {
    if (index >= r_.devices.size()) return 2;  // NVML_ERROR_INVALID_ARGUMENT
    if (r_.devices[index].handle_status) return *r_.devices[index].handle_status;
    *device = 0x100 + index;
    return 0;
  }
  int device_pci_info(win32::Handle device, NvmlPciInfo* out) override {
    const auto* d = at(device);
    if (!d) return 2;
    if (d->pci_status) return *d->pci_status;
    *out = NvmlPciInfo{};
    std::memcpy(out->bus_id.data(), d->bus_id.data(), std::min(d->bus_id.size(), out->bus_id.size()));
    out->pci_device_id = d->pci_device_id;
    return 0;
  }
  int device_uuid(win32::Handle device, char* buffer, std::uint32_t length) override {
    return text(device, "uuid", &NvmlDevice::uuid, buffer, length);
  }
  int device_serial(win32::Handle device, char* buffer, std::uint32_t length) override {
    return text(device, "serial", &NvmlDevice::serial, buffer, length);
  }
  int device_vbios_version(win32::Handle device, char* buffer, std::uint32_t length) override {
    return text(device, "vbios_version", &NvmlDevice::vbios, buffer, length);
  }
  int device_ecc_mode(win32::Handle device, std::uint32_t* current, std::uint32_t* pending) override {
    const auto* d = at(device);
    if (!d) return 2;
    if (auto it = d->statuses.find("ecc"); it != d->statuses.end()) return it->second;
    if (!d->ecc) return kNvmlNotSupported;
    *current = d->ecc->first;
    *pending = d->ecc->second;
    return 0;
  }
  int shutdown() override { return 0; }

 private:
  const NvmlDevice* at(win32::Handle device) const {
    if (device < 0x100 || device - 0x100 >= r_.devices.size()) return nullptr;
    return &r_.devices[device - 0x100];
  }
  int text(win32::Handle device, const std::string& call, std::optional<std::string> NvmlDevice::*field, char* buffer,
           std::uint32_t length) const {
    const auto* d = at(device);
    if (!d) return 2;
    if (auto it = d->statuses.find(call); it != d->statuses.end()) return it->second;
    if (!(d->*field)) return kNvmlNotSupported;
    return copy_text(*(d->*field), buffer, length);
  }
  const GpuRecord& r_;
};

class RecordedGpu final : public Gpu {
 public:
  explicit RecordedGpu(GpuRecord r) : r_(std::move(r)) {}

  win32::HResult create_dxgi_factory(win32::Handle* factory) override {
    if (r_.factory_hresult) return *r_.factory_hresult;
    std::lock_guard lock(mu_);
    *factory = kFactory;
    live_[kFactory] = true;
    return win32::kS_OK;
  }
  win32::HResult enum_adapters(win32::Handle factory, std::uint32_t index, win32::Handle* adapter) override {
    std::lock_guard lock(mu_);
    if (factory != kFactory || !live_.contains(kFactory)) return win32::kE_FAIL;
    if (index >= r_.adapters.size()) return kDxgiErrorNotFound;
    if (r_.adapters[index].enum_hresult) return *r_.adapters[index].enum_hresult;
    *adapter = kFactory + 1 + index;
    live_[*adapter] = true;
    return win32::kS_OK;
  }
  win32::HResult adapter_desc(win32::Handle adapter, DxgiAdapterDesc* out) override {
    std::lock_guard lock(mu_);
    if (adapter <= kFactory || !live_.contains(adapter)) return win32::kE_FAIL;
    const auto& a = r_.adapters[adapter - kFactory - 1];
    if (a.desc_hresult) return *a.desc_hresult;
    *out = a.desc;
    return win32::kS_OK;
  }
  void release(win32::Handle object) override {
    std::lock_guard lock(mu_);
    live_.erase(object);
  }
  win32::Status load_nvml(std::unique_ptr<NvmlLibrary>* out) override {
    if (!r_.nvml) return kModNotFound;
    *out = std::make_unique<RecordedNvml>(r_);
    return win32::kSuccess;
  }

 private:
  static constexpr win32::Handle kFactory = 0x7000;
  GpuRecord r_;
  std::mutex mu_;
  std::map<win32::Handle, bool> live_;
};

class Reader : public TomlReader {
 public:
  using TomlReader::TomlReader;

  win32::HResult hresult(const toml::node& n, const std::string& name) const {
    return static_cast<win32::HResult>(u32(n, name));
  }
  int status(const toml::node& n, const std::string& name) const { return static_cast<int>(u32(n, name)); }

  Adapter adapter(const toml::node& n) const {
    const auto& t = table(n, "dxgi.adapter");
    only(t, "dxgi.adapter",
         {"description", "vendor_id", "device_id", "sub_sys_id", "revision", "dedicated_video_memory", "luid_low",
          "luid_high", "flags", "enum_hresult", "desc_hresult"});
    Adapter a;
    if (const auto* v = t.get("description")) {
      auto units = utf8_to_utf16(text(*v, "dxgi.adapter.description"));
      if (units.size() > a.desc.description.size()) fail(*v, "`dxgi.adapter.description` holds at most 128 units");
      std::copy(units.begin(), units.end(), a.desc.description.begin());
    }
    if (const auto* v = t.get("vendor_id")) a.desc.vendor_id = u32(*v, "dxgi.adapter.vendor_id");
    if (const auto* v = t.get("device_id")) a.desc.device_id = u32(*v, "dxgi.adapter.device_id");
    if (const auto* v = t.get("sub_sys_id")) a.desc.sub_sys_id = u32(*v, "dxgi.adapter.sub_sys_id");
    if (const auto* v = t.get("revision")) a.desc.revision = u32(*v, "dxgi.adapter.revision");
    if (const auto* v = t.get("dedicated_video_memory"))
      a.desc.dedicated_video_memory = number(*v, "dxgi.adapter.dedicated_video_memory", ~0ull >> 1);
    if (const auto* v = t.get("luid_low")) a.desc.luid_low = u32(*v, "dxgi.adapter.luid_low");
    if (const auto* v = t.get("luid_high")) a.desc.luid_high = static_cast<std::int32_t>(u32(*v, "dxgi.adapter.luid_high"));
    if (const auto* v = t.get("flags")) a.desc.flags = u32(*v, "dxgi.adapter.flags");
    if (const auto* v = t.get("enum_hresult")) a.enum_hresult = hresult(*v, "dxgi.adapter.enum_hresult");
    if (const auto* v = t.get("desc_hresult")) a.desc_hresult = hresult(*v, "dxgi.adapter.desc_hresult");
    return a;
  }

  NvmlDevice device(const toml::node& n) const {
    const auto& t = table(n, "nvml.device");
    only(t, "nvml.device",
         {"bus_id", "pci_device_id", "uuid", "serial", "vbios_version", "ecc_current", "ecc_pending", "handle_status",
          "pci_status", "uuid_status", "serial_status", "vbios_version_status", "ecc_status"});
    NvmlDevice d;
    if (const auto* v = t.get("bus_id")) d.bus_id = text(*v, "nvml.device.bus_id");
    if (d.bus_id.size() >= 32) fail(n, "`nvml.device.bus_id` holds at most 31 bytes");
    if (const auto* v = t.get("pci_device_id")) d.pci_device_id = u32(*v, "nvml.device.pci_device_id");
    if (const auto* v = t.get("uuid")) d.uuid = text(*v, "nvml.device.uuid");
    if (const auto* v = t.get("serial")) d.serial = text(*v, "nvml.device.serial");
    if (const auto* v = t.get("vbios_version")) d.vbios = text(*v, "nvml.device.vbios_version");
    if (const auto* v = t.get("ecc_current")) {
      std::uint32_t pending = 0;
      if (const auto* p = t.get("ecc_pending")) pending = u32(*p, "nvml.device.ecc_pending");
      d.ecc = {u32(*v, "nvml.device.ecc_current"), pending};
    }
    if (const auto* v = t.get("handle_status")) d.handle_status = status(*v, "nvml.device.handle_status");
    if (const auto* v = t.get("pci_status")) d.pci_status = status(*v, "nvml.device.pci_status");
    for (const char* call : {"uuid", "serial", "vbios_version", "ecc"})
      if (const auto* v = t.get(std::string(call) + "_status"))
        d.statuses[call] = status(*v, "nvml.device." + std::string(call) + "_status");
    return d;
  }

  GpuRecord file(const toml::table& root) const {
    only(root, "", {"dxgi", "nvml"});
    GpuRecord r;
    if (const auto* d = root.get("dxgi")) {
      const auto& t = table(*d, "dxgi");
      only(t, "dxgi", {"factory_hresult", "adapter"});
      if (const auto* v = t.get("factory_hresult")) r.factory_hresult = hresult(*v, "dxgi.factory_hresult");
      if (const auto* as = t.get("adapter"))
        for (const auto& a : tables(*as, "dxgi.adapter")) r.adapters.push_back(adapter(a));
    } else {
      r.factory_hresult = win32::kE_NOTIMPL;  // no DXGI recorded
    }
    if (const auto* nv = root.get("nvml")) {
      const auto& t = table(*nv, "nvml");
      only(t, "nvml", {"init_status", "count_status", "driver_version", "device"});
      r.nvml = true;
      if (const auto* v = t.get("init_status")) r.init_status = status(*v, "nvml.init_status");
      if (const auto* v = t.get("count_status")) r.count_status = status(*v, "nvml.count_status");
      if (const auto* v = t.get("driver_version")) r.driver_version = text(*v, "nvml.driver_version");
      if (const auto* ds = t.get("device"))
        for (const auto& d : tables(*ds, "nvml.device")) r.devices.push_back(device(d));
    }
    return r;
  }
};

}  // namespace

std::expected<std::unique_ptr<Gpu>, std::string> read_gpu_file(std::string_view text, std::string_view file_name) {
  Reader reader(file_name);
  return read_toml_file<std::unique_ptr<Gpu>>(
      text, file_name, [&](const toml::table& root) { return std::make_unique<RecordedGpu>(reader.file(root)); });
}

}  // namespace qnl_platform::recorded
