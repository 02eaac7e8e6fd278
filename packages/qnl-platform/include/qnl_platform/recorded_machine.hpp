#pragma once
// A recorded Windows machine, replayed from a folder (tests/fixtures/hosts/<name>):
//
//   machine.toml       required (may be empty); its sections, each optional:
//     [system]           computer_name, total_memory, available_memory, tick_count (ms),
//                        windows_dir, dep_policy (0-3), code_integrity_options, elevated
//     [known_folders]    Profile, RoamingAppData, LocalAppData, ProgramData, ProgramFiles,
//                        System, Windows = 'C:\...'
//     [environment]      NAME = 'value'  (the process's own environment block)
//     [services]         Name = "running" | "stopped" | "start_pending" | "stop_pending" |
//                        "continue_pending" | "pause_pending" | "paused"
//     [cpuid]            "<leaf>" or "<leaf>.<subleaf>" (hex) = [eax, ebx, ecx, edx]
//     [[drivers]]        image_base ("0x..." or a number), file_name ("\SystemRoot\...\x.sys")
//     [[faults]]         key = 'HKLM\...' [value = "name"] | service = "name";
//                        [call = "RegOpenKeyExW"...]; code = <Win32 code>
//     [[programs]]       command = '<exact command line>', exit_code, stdout, stderr
//   registry/*.reg     registry exports ("Windows Registry Editor Version 5.00"; UTF-16LE with
//                      a BOM, or UTF-8), applied in name order
//   fs/C/...           the machine's files: C:\Windows\x is fs/C/Windows/x (names match
//                      without regard to ASCII case; nothing outside fs/ is reachable)
//
// A section the file lacks, no registry/ or no fs/ folder: that facility is unavailable (every
// call fails with ERROR_NOT_SUPPORTED). A key fault without `call` fails opening the key
// (RegOpenKeyExW, and RegGetValueW through it); other calls: RegEnumKeyExW, RegEnumValueW,
// RegQueryInfoKeyW, RegCloseKey. A value fault without `call` fails RegQueryValueExW,
// RegGetValueW and RegEnumValueW of that value. A service fault fails OpenServiceW unless
// `call` names QueryServiceStatus or CloseServiceHandle.
//
// Loading is all or nothing: an unknown section or key, a malformed .reg line, a bad hex
// string or a fault on a missing key stops it with the file, the line and the reason.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "qnl_platform/machine.hpp"

namespace qnl_platform {

std::expected<std::shared_ptr<Machine>, std::string> load_recorded_machine(const std::filesystem::path& folder);

// The recorded machine of `fixture` when given, else the Linux host (machine_from_environment
// without its once-per-process memory).
std::expected<std::shared_ptr<Machine>, std::string> machine_for_fixture(const std::optional<std::string>& fixture);

}  // namespace qnl_platform
