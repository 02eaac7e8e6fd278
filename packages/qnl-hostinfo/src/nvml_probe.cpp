#include "qnl_hostinfo/nvml_probe.hpp"

#include <array>
#include <string_view>

#include "proxy_utils/log.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::nvidia_nvml";

constexpr int kNotSupported = 3;
constexpr int kDriverNotLoaded = 9;
constexpr int kLibraryNotFound = 12;
constexpr int kInvalidText = -1;  // a text that is not UTF-8 (our own status)

std::string nvml_error(int status) {
  switch (status) {
    case kInvalidText: return "the library returned text that is not UTF-8";
    case 1: return "NVML was not initialized";
    case 2: return "an invalid argument was passed";
    case 3: return "not supported on this device";
    case 4: return "no permission";
    case 6: return "not found";
    case 7: return "insufficient size";
    case 9: return "the NVIDIA driver is not loaded";
    case 12: return "the NVML library was not found";
    case 13: return "a function was not found in the NVML library";
    case 15: return "the GPU is lost";
    default: return "NVML error " + std::to_string(status);
  }
}

// A NUL-ended text of a fixed buffer: the bytes before the first NUL, when they are UTF-8.
template <std::size_t N, class F>
int read_text(F call, std::optional<std::string>* out) {
  std::array<char, N> buffer{};
  int rc = call(buffer.data(), static_cast<std::uint32_t>(N));
  if (rc != 0) return rc;
  std::string_view v(buffer.data(), N);
  v = v.substr(0, v.find('\0'));
  if (!qnl_wire::valid_utf8(v)) return kInvalidText;
  *out = std::string(v);
  return 0;
}

// The library stays loaded and initialised for the object's life.
class Session {
 public:
  Session(std::unique_ptr<qnl_platform::NvmlLibrary> lib) : lib_(std::move(lib)) {}
  ~Session() {
    (void)lib_->shutdown();  // the library is unloaded with `lib_`
  }
  qnl_platform::NvmlLibrary& operator*() { return *lib_; }
  qnl_platform::NvmlLibrary* operator->() { return lib_.get(); }

 private:
  std::unique_ptr<qnl_platform::NvmlLibrary> lib_;
};

}  // namespace

std::vector<NvmlDeviceInfo> collect_nvml_devices(qnl_platform::Gpu& gpu) {
  std::unique_ptr<qnl_platform::NvmlLibrary> lib;
  if (auto rc = gpu.load_nvml(&lib); rc != 0) {
    TLOG_WARN(kTarget, "NVML: init failed unexpectedly",
              log::error("nvml.dll could not be loaded: " + qnl_platform::win32::system_error_text(rc)));
    return {};
  }
  if (int rc = lib->init(); rc != 0) {
    if (rc == kDriverNotLoaded) {
      TLOG_DEBUG(kTarget, "NVML: NVIDIA driver not loaded — no NVML data");
    } else if (rc == kLibraryNotFound) {
      TLOG_DEBUG(kTarget, "NVML: library not found — non-NVIDIA or driver absent");
    } else {
      TLOG_WARN(kTarget, "NVML: init failed unexpectedly", log::error(nvml_error(rc)));
    }
    return {};
  }
  Session nvml(std::move(lib));
  std::uint32_t count = 0;
  if (int rc = nvml->device_count(&count); rc != 0) {
    TLOG_WARN(kTarget, "NVML: device_count() failed", log::error(nvml_error(rc)));
    return {};
  }
  std::vector<NvmlDeviceInfo> out;
  if (count == 0) return out;
  out.reserve(count);
  std::optional<std::string> driver_version;
  if (int rc = read_text<80>([&](char* b, std::uint32_t n) { return nvml->system_driver_version(b, n); },
                             &driver_version);
      rc != 0)
    TLOG_WARN(kTarget, "NVML: sys_driver_version() failed", log::error(nvml_error(rc)));

  for (std::uint32_t index = 0; index < count; ++index) {
    qnl_platform::win32::Handle device = 0;
    if (int rc = nvml->device_handle_by_index(index, &device); rc != 0) {
      TLOG_WARN(kTarget, "NVML: device_by_index() failed, skipping", log::error(nvml_error(rc)),
                log::field("index", index));
      continue;
    }
    qnl_platform::NvmlPciInfo pci;
    std::optional<std::string> bus_id;
    int pci_rc = nvml->device_pci_info(device, &pci);
    if (pci_rc == 0) {
      std::string_view v(pci.bus_id.data(), pci.bus_id.size());
      v = v.substr(0, v.find('\0'));
      if (qnl_wire::valid_utf8(v)) bus_id = std::string(v);
      else pci_rc = kInvalidText;
    }
    if (pci_rc != 0) {
      TLOG_WARN(kTarget, "NVML: pci_info() failed, skipping device", log::error(nvml_error(pci_rc)),
                log::field("index", index));
      continue;
    }
    NvmlDeviceInfo info;
    info.pci_bus_id = std::move(*bus_id);
    if (int rc = read_text<96>([&](char* b, std::uint32_t n) { return nvml->device_uuid(device, b, n); }, &info.uuid);
        rc != 0)
      TLOG_WARN(kTarget, "NVML: uuid() failed", log::error(nvml_error(rc)), log::field("index", index));
    if (int rc = read_text<30>([&](char* b, std::uint32_t n) { return nvml->device_serial(device, b, n); },
                               &info.serial);
        rc != 0 && rc != kNotSupported)
      TLOG_DEBUG(kTarget, "NVML: serial() failed", log::error(nvml_error(rc)), log::field("index", index));
    if (int rc = read_text<32>([&](char* b, std::uint32_t n) { return nvml->device_vbios_version(device, b, n); },
                               &info.vbios_version);
        rc != 0)
      TLOG_WARN(kTarget, "NVML: vbios_version() failed", log::error(nvml_error(rc)), log::field("index", index));
    std::uint32_t current = 0, pending = 0;
    int ecc_rc = nvml->device_ecc_mode(device, &current, &pending);
    if (ecc_rc == 0 && (current > 1 || pending > 1)) ecc_rc = 999;  // a mode that is neither on nor off
    if (ecc_rc == 0) {
      info.ecc_enabled = current == 1;
    } else if (ecc_rc != kNotSupported) {
      TLOG_DEBUG(kTarget, "NVML: is_ecc_enabled() failed", log::error(nvml_error(ecc_rc)), log::field("index", index));
    }
    info.driver_version = driver_version;
    info.vendor_id = pci.pci_device_id & 0xFFFF;
    info.device_id = pci.pci_device_id >> 16;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace qnl_hostinfo
