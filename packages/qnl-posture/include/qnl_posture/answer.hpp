#pragma once
// The answer to one host query: which source made it, the query, the data and when it was
// collected; and `HostData`, the result, one alternative per kind of result.
//
// The alternatives below are the results whose records are declared; each collector adds the
// alternative of its own results beside them.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qnl_posture/host_query.hpp"
#include "qnl_posture_evidence/attestation_records.hpp"
#include "qnl_posture_evidence/firewall_records.hpp"
#include "qnl_posture_evidence/host_config_records.hpp"
#include "qnl_posture_evidence/network_records.hpp"
#include "qnl_posture_evidence/os_hardware_records.hpp"
#include "qnl_posture_evidence/platform_claims.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"

namespace qnl_posture {

namespace pe = qnl_posture_evidence;

struct HostDataVariants {
  struct CurrentProcess {
    pe::ProcessInfo process;  // with its modules for SelfInfo(ProcessWithModules)
  };
  struct Ancestry {
    std::vector<pe::ProcessInfo> ancestors;
  };
  struct UserContext {
    pe::UserContext context;
  };
  struct OsInfo {
    pe::host::OsInfo info;
  };
  struct Hostname {
    std::string name;
  };
  struct Uptime {
    std::uint64_t secs = 0;
  };
  struct TotalMemory {
    std::uint64_t bytes = 0;  // 0 when the system information has none
  };
  struct ProcessList {
    std::vector<pe::ProcessInfo> processes;
  };
  struct ProcessesByPattern {
    pe::RunningProcessesByPattern matches;
  };
  struct Process {
    std::optional<pe::ProcessInfo> process;  // absent when the process is not there or cannot be read
  };
  // The program's own environment, name to value.
  struct SelfEnvironment {
    std::map<std::string, std::string> variables;
  };
  struct EnvironmentVariables {
    pe::EnvironmentVariables variables;
  };
  // The token security of one process, in its platform's form.
  struct ProcessSecurity {
    pe::ProcessSecurity security;
  };
  struct FileContents {
    pe::FileContents contents;
  };
  struct ConfQuery {
    std::optional<pe::ConfQueryResult> result;  // absent after a failed read
  };
  struct NetworkConnections {
    pe::NetworkConnections connections;
  };
  struct ProcessConnections {
    pe::ProcessNetwork connections;
  };
  struct NetworkInterfaces {
    std::vector<pe::NetworkInterface> interfaces;
  };
  // The network collector has no interface data.
  struct NetworkInterfacesUnavailable {};
  struct BootIntegrity {
    pe::BootIntegrityEvidence evidence;
  };
  struct Virtualization {
    pe::VirtualizationInfo info;
  };
  struct Cpu {
    pe::CpuInfo info;
  };
  struct Gpu {
    pe::GpuInfoClaim gpus;
  };
  struct HardwareSystem {
    pe::HardwareInfo info;
  };
  // Answered without collecting: the record is absent on this system.
  struct ApplicationNotarization {};
  struct InstalledServices {};
  struct RegistryQuery {
    pe::RegistryQueryResult result;
  };
  // Absent when the boot log names no anti-malware boot driver, or the detection failed.
  struct Elam {
    std::optional<pe::ElamInfo> info;
  };
  // Absent when the loaded drivers could not be enumerated.
  struct DriverSignatures {
    std::optional<pe::DriverSignatureInfo> info;
  };
  struct DriverSigningPolicy {
    std::optional<pe::DriverSigningPolicy> policy;
  };
  // One record per file of the target (the path, or each file a pattern matches).
  struct FileInfo {
    std::vector<pe::FileIntegrity> files;
  };
  // The two lists of the combined query, of one length and in one path order.
  struct FileInfoAndContents {
    std::pair<std::vector<pe::FileIntegrity>, std::vector<pe::FileContents>> lists;
  };
  // Security SystemSecurity and SecurityModules.
  struct SystemSecurity {
    pe::WindowsSystemSecurity security;
  };
  // The firewall state; absent when its collection failed.
  struct Firewall {
    std::optional<pe::Firewall> firewall;
  };
  // The antivirus record (always present on Windows).
  struct Antivirus {
    std::optional<pe::Antivirus> antivirus;
  };
  // Every Users query: the accounts found.
  struct Users {
    std::vector<pe::WindowsUserAccount> users;
  };
  struct MdmEnrollment {
    pe::MdmEnrollment enrollment;
  };
  // The volume-encryption summary; absent when the volumes could not be read.
  struct VolumeEncryption {
    std::optional<pe::VolumeEncryption> encryption;
  };
  using Value = std::variant<CurrentProcess, Ancestry, UserContext, OsInfo, Hostname, Uptime, TotalMemory, ProcessList,
                             ProcessesByPattern, Process, EnvironmentVariables, FileContents, ConfQuery,
                             NetworkConnections, ProcessConnections, NetworkInterfaces, NetworkInterfacesUnavailable,
                             BootIntegrity, Virtualization, Cpu, Gpu, HardwareSystem, ApplicationNotarization,
                             InstalledServices, RegistryQuery, FileInfo, FileInfoAndContents, SelfEnvironment,
                             SystemSecurity, Elam, DriverSignatures, DriverSigningPolicy, ProcessSecurity, Firewall,
                             Antivirus, Users, MdmEnrollment, VolumeEncryption>;
};
struct HostData : HostDataVariants, HostDataVariants::Value {
  using Value::Value;
  using variant_type = Value;
  QNL_WIRE_VARIANT_MEMBERS(HostData);
};

struct HostQueryAnswer {
  std::string source;           // "hostinfo"
  HostQueryKind query;          // the query answered
  HostData data;
  std::int64_t collected_at = 0;  // milliseconds since the Unix epoch (UTC), truncated
  bool cached = false;            // true only on a copy handed out from the provider's cache

  // A fresh answer (not cached), collected now by the wall clock.
  static HostQueryAnswer make(HostQueryKind query, HostData data, std::string source,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
};

}  // namespace qnl_posture
