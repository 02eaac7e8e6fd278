#pragma once
// A recorded Windows machine, replayed from a folder (tests/fixtures/hosts/<name>):
//
//   machine.toml       required (may be empty); its sections, each optional:
//     [system]           computer_name, total_memory, available_memory, tick_count (ms),
//                        windows_dir, dep_policy (GetSystemDEPPolicy: 0-3, other values to test
//                        readers), code_integrity_options, code_integrity_status (a failing
//                        NTSTATUS of that query), elevated, user_name (GetUserNameW)
//     [known_folders]    Profile, RoamingAppData, LocalAppData, ProgramData, ProgramFiles,
//                        System, Windows = 'C:\...'
//     [environment]      NAME = 'value'  (the process's own environment block)
//     [services]         Name = "running" | "stopped" | "start_pending" | "stop_pending" |
//                        "continue_pending" | "pause_pending" | "paused"
//     [cpuid]            "<leaf>" or "<leaf>.<subleaf>" (hex) = [eax, ebx, ecx, edx]
//     [[drivers]]        image_base ("0x..." or a number), file_name ("\SystemRoot\...\x.sys";
//                        none: unreadable), base_name (default: the file name's last part; ""
//                        unreadable), base_name_length / file_name_length (the length the name
//                        call reports instead of the units copied), late = true (loaded after
//                        a size query of EnumDeviceDrivers, seen only by a listing into a buffer)
//     [[faults]]         key = 'HKLM\...' [value = "name"] | service = "name";
//                        [call = "RegOpenKeyExW"...]; code = <Win32 code>
//     [[programs]]       command = '<exact command line>', exit_code, stdout, stderr
//     [wintrust]         'C:\...\app.exe' = 0x800B0100  (the WinVerifyTrust result of a file; a
//                        file the table lacks answers TRUST_E_NOSIGNATURE when fs/ holds it,
//                        else 0x80070002; paths match by components without regard to case)
//   registry/*.reg     registry exports ("Windows Registry Editor Version 5.00"; UTF-16LE with
//                      a BOM, or UTF-8), applied in name order
//   fs/C/...           the machine's files: C:\Windows\x is fs/C/Windows/x (names match
//                      without regard to ASCII case; nothing outside fs/ is reachable)
//   wmi.toml           WMI, each section optional:
//     [[namespace]]      name = 'root\...' [hresult = 0x8004100E]: a namespace that exists
//                        (or, with hresult, one whose connection fails)
//     [[query]]          namespace = 'ROOT\CIMV2', wql = '<exact text>', then either
//                        hresult = 0x80041010 (ExecQuery fails) or rows, in the order WMI
//                        returns them: [[query.rows]] Prop = { cim = "uint32", value = 8 }
//     [[method]]         namespace, path = '<object path>', method = 'Name', [in = { the
//                        input properties it answers; the first entry whose in the call's input
//                        holds wins }], then hresult = 0x... or out = { ReturnValue = { cim =
//                        "uint32", value = 0 } } (no out: the call returns no out-parameters
//                        object)
//                      A property names its declared CIM type (sint8 ... uint64, real32,
//                      real64, boolean, string, datetime, reference, char16, object) and the
//                      value as COM delivers it: no `value` is VT_NULL, `empty = true` VT_EMPTY;
//                      `array = true` takes a list (an element { null = true } is null) or a
//                      single value; a uint32 may come as a negative 32-bit number, a 64-bit
//                      number as text; an object's value is its text (`interface = true` for an
//                      interface that is no embedded object). Namespaces match without regard to
//                      case; a query text must match exactly: any other text answers
//                      WBEM_E_INVALID_QUERY (0x80041017), a namespace that no entry names
//                      WBEM_E_INVALID_NAMESPACE (0x8004100E), a method not recorded
//                      WBEM_E_NOT_FOUND (0x80041002).
//   certs.toml         the LocalMachine certificate stores:
//     [[store]]          name = 'My' (matched without regard to case) [open_error = 5]
//     [[store.certificate]]  file = 'certs/x.der' (DER, inside the machine's folder), in store
//                        order; key = "cng" | "legacy" (a CryptoAPI key: no CNG key) | "none";
//                        impl_type = 1 hardware / 2 software (default) or impl_type_error = code;
//                        chain = ['certs/x.der', 'certs/ca.der'] (default: the certificate alone)
//                        or chain_error = code
//   net.toml           IP Helper, each section optional:
//     [[adapter]]        name, physical_address = "00-1A-2B-3C-4D-5E" [physical_address_length],
//                        oper_status (1 up, 2 down, ...), addresses = ["192.168.1.2", "fe80::1"]
//                        ("" an entry without a socket address, a number one of another family)
//     [[tcp]]            state (MIB_TCP_STATE), local, local_port, remote, remote_port, pid: the
//                        row as Windows stores it (ports as their fields: 0x5000 is port 80); the
//                        family follows the address
//     [[udp]]            local, local_port, pid
//     [[fault]]          call = "GetAdaptersAddresses" | "GetExtendedTcpTable" | "GetExtendedUdpTable",
//                        [family = 2 | 23]; code = what the size query answers, races = how many
//                        calls after it still answer "too small", reported_size = the size they
//                        report, entries = the entry count the table claims
//                      No adapter: GetAdaptersAddresses answers ERROR_NO_DATA (232).
//   processes.toml     processes and tokens, each section optional:
//     current_pid        the program's own pid (GetCurrentProcessId)
//     [[process]]        pid, parent_pid, name (the snapshot's file name), image_path = 'C:\...'
//                        (without it the process cannot be opened: ERROR_ACCESS_DENIED),
//                        command_line = [...], created (a Windows file time), environment =
//                        ["NAME=value", ...] (its block, read from outside)
//     [process.token]    user = "S-1-5-21-...", integrity_rid = 0x2000, elevation_type (1-3),
//                        app_container = false, privileges = [{ name = "SeDebugPrivilege" |
//                        luid = 99, enabled = true | attributes = 3 }] in the token's order; a
//                        fact left out fails its GetTokenInformation class with
//                        ERROR_INVALID_PARAMETER; no token: OpenProcessToken is ERROR_ACCESS_DENIED
//     [[account]]        sid, name, domain: what LookupAccountSidW answers (ERROR_NONE_MAPPED else)
//     [[fault]]          pid, call = "OpenProcess" | "OpenProcessToken" | "GetTokenInformation"
//                        [class = "TokenPrivileges" ...] | "LookupAccountSidW" (any SID); code
//                      A pid the file lacks answers ERROR_INVALID_PARAMETER; privilege names have
//                      the system's LUIDs, other LUIDs answer ERROR_NO_SUCH_PRIVILEGE.
//   wsc.toml           Security Center's antivirus products (security_center.hpp), each optional:
//     [fail]             co_initialize, create, initialize, count = <failure HRESULT>: what
//                        CoInitializeEx, CoCreateInstance, Initialize and get_Count answer
//     [[product]]        name, state (0 on, 1 off, 2 snoozed, 3 expired, others kept),
//                        signature_status (0 out of date, 1 up to date), remediation_path
//                        (absent: ""); fail = { item | name | state | signature_status |
//                        remediation_path = <failure HRESULT> }, `item` failing get_Item
//                      No wsc.toml: the machine has no Security Center (as Windows Server: the
//                      product list's class is not registered).
//   gpu.toml           graphics, each section optional:
//     [dxgi]             factory_hresult (CreateDXGIFactory1 fails); without [dxgi] it answers
//                        E_NOTIMPL
//     [[dxgi.adapter]]   in enumeration order: description, vendor_id, device_id, sub_sys_id,
//                        revision, dedicated_video_memory, luid_low, luid_high, flags (2 software);
//                        enum_hresult (EnumAdapters1 of this index fails), desc_hresult (GetDesc1)
//     [nvml]             the library loads (without it: ERROR_MOD_NOT_FOUND): init_status,
//                        count_status, driver_version (absent: that call fails)
//     [[nvml.device]]    bus_id, pci_device_id (device << 16 | vendor), uuid, serial,
//                        vbios_version (absent: not supported), ecc_current, ecc_pending (absent:
//                        not supported); <call>_status for handle, pci, uuid, serial,
//                        vbios_version, ecc: the status that call answers
//
// A section the file lacks, no registry/ or fs/ folder, no wmi.toml or net.toml: that facility is
// unavailable (every call fails with ERROR_NOT_SUPPORTED, E_NOTIMPL for WMI). A key fault without `call` fails opening the key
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
