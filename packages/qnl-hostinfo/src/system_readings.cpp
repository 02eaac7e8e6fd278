#include "qnl_hostinfo/system_readings.hpp"

#include <sys/utsname.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qnl_hostinfo/windows_os_info.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"

namespace qnl_hostinfo {

namespace {

namespace pe = qnl_posture_evidence;
constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The value of one os-release line, unquoted ("a", 'a' or a).
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      if (v.front() == '"' && v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// A version text as loose as distributions write it: numbers separated by dots, missing ones 0.
qnl_wire::SemVer loose_version(std::string_view text) {
  qnl_wire::SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (auto* part : parts) {
    std::size_t i = 0;
    std::uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < (UINT64_MAX - 9) / 10)
      n = n * 10 + static_cast<unsigned>(text[i++] - '0');
    if (i == 0) break;
    *part = n;
    if (i >= text.size() || text[i] != '.') break;
    text.remove_prefix(i + 1);
  }
  return v;
}

}  // namespace

std::optional<pe::VmType> detect_hypervisor_by_cpuid(qnl_platform::SystemFacts& system) {
  auto leaf0 = system.cpuid(0, 0);
  if (!leaf0 || (*leaf0)[0] == 0) return std::nullopt;
  auto leaf1 = system.cpuid(1, 0);
  if (!leaf1 || ((*leaf1)[2] & 0x80000000u) == 0) return std::nullopt;
  auto hv = system.cpuid(0x40000000u, 0);
  if (!hv || (*hv)[0] == 0) return std::nullopt;
  char sig[12];
  std::memcpy(sig, &(*hv)[1], 4);  // EBX, ECX, EDX
  std::memcpy(sig + 4, &(*hv)[2], 4);
  std::memcpy(sig + 8, &(*hv)[3], 4);
  std::string_view s(sig, 12);
  static constexpr std::pair<std::string_view, pe::VmType> kSignatures[] = {
      {"TCGTCGTCGTCG", pe::VmType::Qemu},
      {std::string_view("KVMKVMKVM\0\0\0", 12), pe::VmType::Kvm},
      {"VMwareVMware", pe::VmType::Vmware},
      {"Microsoft Hv", pe::VmType::Hyperv},
      {"XenVMMXenVMM", pe::VmType::Xen},
      {"bhyve bhyve ", pe::VmType::Bhyve},
      {"BHyVE BHyVE ", pe::VmType::Bhyve},
  };
  for (auto [text, kind] : kSignatures)
    if (s == text) return kind;
  return pe::VmType::Other;
}

std::optional<pe::VirtualizationInfo> detect_hypervisor(qnl_platform::SystemFacts& system) {
  auto kind = detect_hypervisor_by_cpuid(system);
  if (!kind) return std::nullopt;
  pe::VirtualizationInfo info;
  info.virtualized = true;
  info.vm_type = *kind;
  info.detection_methods = {pe::VirtualizationDetectionMethod::Cpuid};
  return info;
}

std::optional<std::string> read_host_name(qnl_platform::SystemFacts& system) {
  std::u16string name;
  if (system.computer_name(&name) != 0) return std::nullopt;
  return qnl_platform::utf16_to_string_lossy(name);
}

std::optional<std::uint64_t> read_total_memory(qnl_platform::SystemFacts& system) {
  qnl_platform::MemoryStatus m;
  if (system.memory_status(&m) != 0) return std::nullopt;
  return m.total_phys;
}

std::uint64_t read_uptime_secs(qnl_platform::SystemFacts& system) { return system.tick_count64() / 1000; }

std::string windows_os_version_text(qnl_platform::Registry& registry) {
  std::string build;
  std::uint32_t major = 0;
  if (auto key = open_registry_key(registry, win32::kHkeyLocalMachine, kCurrentVersion); key && *key) {
    if (auto b = registry_query_string(**key, "CurrentBuildNumber")) build = *b;
    if (auto m = registry_query_dword(**key, "CurrentMajorVersionNumber")) major = *m;
  }
  if (auto b = parse_build_number(build); b && *b > 21999) major = 11;
  return std::to_string(major) + " (" + build + ")";
}

std::optional<std::string> windows_kernel_version_text(qnl_platform::Registry& registry) {
  auto key = open_registry_key(registry, win32::kHkeyLocalMachine, kCurrentVersion);
  if (!key || !*key) return std::nullopt;
  auto b = registry_query_string(**key, "CurrentBuildNumber");
  if (!b) return std::nullopt;
  return *b;
}

pe::OsIdentity read_windows_os_identity(qnl_platform::Registry& registry) {
  if (auto info = collect_windows_os_info(registry)) return pe::OsIdentity(std::move(*info));
  pe::UnknownOsIdentity generic;
  generic.name = "Windows";
  generic.version = windows_os_version_text(registry);
  generic.kernel = windows_kernel_version_text(registry).value_or("Unknown");
  return pe::OsIdentity(std::move(generic));
}

pe::LinuxInfo linux_identity(std::string_view os_release, std::optional<std::string> kernel) {
  std::string id, version_id, codename;
  std::istringstream in{std::string(os_release)};
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    std::string_view key(line.data(), eq);
    std::string value = unquote(std::string_view(line).substr(eq + 1));
    if (key == "ID") id = value;
    if (key == "VERSION_ID") version_id = value;
    if (key == "VERSION_CODENAME") codename = value;
  }
  pe::LinuxInfo info;
  info.distro.kind = pe::LinuxDistro::Kind::Other;
  info.distro.other = id;
  for (std::size_t k = 0; k + 1 < pe::kLinuxDistroCount; ++k) {
    pe::LinuxDistro d{static_cast<pe::LinuxDistro::Kind>(k), {}};
    if (pe::fmt(d) == id) info.distro = d;
  }
  info.version = loose_version(version_id);
  info.kernel_version = std::move(kernel);
  if (!codename.empty()) info.codename = codename;
  return info;
}

pe::LinuxInfo read_linux_identity() {
  std::string text;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream f(path);
    if (!f) continue;
    std::ostringstream s;
    s << f.rdbuf();
    text = s.str();
    break;
  }
  std::optional<std::string> kernel;
  struct utsname u {};
  if (uname(&u) == 0) kernel = u.release;
  return linux_identity(text, std::move(kernel));
}

}  // namespace qnl_hostinfo
