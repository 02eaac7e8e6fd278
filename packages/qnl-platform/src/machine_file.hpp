#pragma once
// machine.toml of a recorded machine: its system facts, known folders, environment, services,
// CPUID answers, loaded drivers, injected faults, program outputs and trust verdicts. Unknown sections and keys
// are refused with the file, the line and the key, so a typo never reads as "absent".

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_platform/machine.hpp"

namespace qnl_platform::recorded {

struct SystemRecord {
  std::optional<std::string> computer_name;
  std::optional<std::uint64_t> total_memory;
  std::optional<std::uint64_t> available_memory;
  std::optional<std::uint64_t> tick_count;
  std::optional<std::string> windows_dir;
  std::optional<std::uint32_t> dep_policy;
  std::optional<std::uint32_t> code_integrity_options;
  std::optional<NtStatus> code_integrity_status;  // the query fails with this NTSTATUS
  std::optional<bool> elevated;
  std::optional<std::string> user_name;
};

// One loaded driver as the driver calls see it.
struct DriverRecord {
  std::uint64_t image_base = 0;
  std::optional<std::string> base_name;  // default: the file name's last component; "" cannot be read
  std::optional<std::string> file_name;  // none: the file name cannot be read
  // The lengths the name calls report, when they report another than the units copied.
  std::optional<std::uint32_t> base_name_length;
  std::optional<std::uint32_t> file_name_length;
  bool late = false;  // loaded after a size query: only a listing into a buffer shows it
};

struct FaultRecord {
  std::size_t line = 0;
  std::optional<std::string> key;      // a registry key, "HKLM\..." or "HKEY_LOCAL_MACHINE\..."
  std::optional<std::string> value;    // a value of that key ("" is the default value)
  std::optional<std::string> service;  // a service name
  std::optional<std::string> call;     // the failing call; by default every call that meets the target
  std::uint32_t code = 0;
};

struct ProgramRecord {
  std::string command;
  ProgramOutput output;
};

struct MachineRecord {
  std::optional<SystemRecord> system;
  std::optional<std::map<KnownFolder, std::string>> known_folders;
  std::optional<std::vector<std::pair<std::string, std::string>>> environment;
  std::optional<std::vector<std::pair<std::string, std::uint32_t>>> services;  // name, state
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::array<std::uint32_t, 4>> cpuid;
  std::optional<std::vector<DriverRecord>> drivers;
  std::vector<FaultRecord> faults;
  std::optional<std::vector<ProgramRecord>> programs;
  // WinVerifyTrust results by file path (the path as a Windows path; compared by components,
  // without regard to case).
  std::optional<std::vector<std::pair<std::string, std::uint32_t>>> wintrust;
};

// Reads the text of `file_name`; errors read "<file>:<line>:<column>: <reason>".
std::expected<MachineRecord, std::string> read_machine_file(std::string_view text, std::string_view file_name);

}  // namespace qnl_platform::recorded
