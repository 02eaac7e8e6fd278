#pragma once
// The NVIDIA devices the NVIDIA management library reports: bus id, UUID, serial, VBIOS and
// driver versions, PCI vendor and device, ECC mode. The library is loaded, initialised, shut down
// and unloaded by each probe.
//
//   auto devices = collect_nvml_devices(machine.gpu());   // never fails; empty without NVIDIA
//
// A device that cannot be read is left out, a detail that cannot be read left empty, each with
// its event under qnl_hostinfo::provider::nvidia_nvml.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qnl_platform/machine.hpp"

namespace qnl_hostinfo {

struct NvmlDeviceInfo {
  std::string pci_bus_id;
  std::optional<std::string> uuid;
  std::optional<std::string> serial;
  std::optional<std::string> vbios_version;
  std::optional<std::string> driver_version;  // the system's, the same in every record
  std::uint32_t vendor_id = 0;                // low 16 bits of the PCI device id
  std::uint32_t device_id = 0;                // high 16 bits
  std::optional<bool> ecc_enabled;
  friend bool operator==(const NvmlDeviceInfo&, const NvmlDeviceInfo&) = default;
};

// Blocking; in device index order.
std::vector<NvmlDeviceInfo> collect_nvml_devices(qnl_platform::Gpu& gpu);

}  // namespace qnl_hostinfo
