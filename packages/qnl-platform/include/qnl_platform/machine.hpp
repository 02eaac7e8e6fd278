#pragma once
// The machine the host collectors read: the Windows interfaces they call (registry, services,
// system facts, files by Windows path, program runs, WMI, processes and tokens, WinTrust, the
// machine certificate store, Security Center, IP Helper, GPU), each a small interface of our own
// shaped like the Win32 call it stands for: raw return codes, value types and buffer sizes, so
// the code above it keeps the Windows rules (size queries, ERROR_MORE_DATA, absent versus failed).
//
// Two machines exist: the Linux host (answers what Linux has; "not found" for Windows-only facts)
// and a recorded Windows machine replayed from a folder (recorded_machine.hpp).
//
//   auto machine = qnl_platform::machine_from_environment();   // TARNU_HOST_FIXTURE, or Linux
//   if (!machine) return fail(machine.error());                 // a bad fixture is an error
//   win32::Handle key = 0;
//   auto rc = (*machine)->registry().open_key(win32::kHkeyLocalMachine, u"SOFTWARE\\Microsoft",
//                                              0, win32::kKeyRead, &key);
//
// A facility the machine lacks answers every call with ERROR_NOT_SUPPORTED (50), or E_NOTIMPL
// for the COM-shaped ones: it fails as an unavailable facility, never as an empty one. Strings
// handed to the calls are NUL-terminated UTF-16, as the system takes them.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qnl_platform/cert_store.hpp"
#include "qnl_platform/ip_helper.hpp"
#include "qnl_platform/security_center.hpp"
#include "qnl_platform/win32.hpp"

namespace qnl_platform {

// ---------------------------------------------------------------- registry (Reg*W)
struct RegKeyInfo {
  std::uint32_t subkeys = 0;
  std::uint32_t max_subkey_len = 0;  // units, without the NUL
  std::uint32_t values = 0;
  std::uint32_t max_value_name_len = 0;
  std::uint32_t max_value_len = 0;  // bytes
};

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExW: `path` under `root` (an open key or a predefined root); "" opens `root` again.
  virtual win32::Status open_key(win32::Handle root, const char16_t* path, std::uint32_t options,
                                 std::uint32_t access, win32::Handle* out) = 0;
  // RegCloseKey. Predefined roots close without effect.
  virtual win32::Status close_key(win32::Handle key) = 0;
  // RegQueryValueExW: `name` "" is the default value. `data` null asks for type and size only;
  // a `*size` too small gives ERROR_MORE_DATA with the size needed.
  virtual win32::Status query_value(win32::Handle key, const char16_t* name, std::uint32_t* type,
                                    std::uint8_t* data, std::uint32_t* size) = 0;
  // RegGetValueW: opens `subkey`, reads `value` when its type passes the RRF_RT_* `flags`
  // (ERROR_UNSUPPORTED_TYPE otherwise); strings come back NUL-terminated.
  virtual win32::Status get_value(win32::Handle root, const char16_t* subkey, const char16_t* value,
                                  std::uint32_t flags, std::uint32_t* type, void* data, std::uint32_t* size) = 0;
  // RegEnumKeyExW: `*name_len` in units with room for the NUL; out: the length without it.
  virtual win32::Status enum_key(win32::Handle key, std::uint32_t index, char16_t* name,
                                 std::uint32_t* name_len) = 0;
  // RegEnumValueW.
  virtual win32::Status enum_value(win32::Handle key, std::uint32_t index, char16_t* name,
                                   std::uint32_t* name_len, std::uint32_t* type, std::uint8_t* data,
                                   std::uint32_t* data_size) = 0;
  // RegQueryInfoKeyW.
  virtual win32::Status query_info_key(win32::Handle key, RegKeyInfo* info) = 0;
};

// ---------------------------------------------------------------- services (OpenSCManagerW ...)
struct ServiceStatus {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual win32::Status open_sc_manager(const char16_t* machine, const char16_t* database, std::uint32_t access,
                                        win32::Handle* out) = 0;
  // ERROR_SERVICE_DOES_NOT_EXIST (1060) for a service that is not installed.
  virtual win32::Status open_service(win32::Handle manager, const char16_t* name, std::uint32_t access,
                                     win32::Handle* out) = 0;
  virtual win32::Status query_service_status(win32::Handle service, ServiceStatus* out) = 0;
  virtual win32::Status close_service_handle(win32::Handle h) = 0;
};

// ---------------------------------------------------------------- system facts
struct MemoryStatus {  // GlobalMemoryStatusEx
  std::uint32_t memory_load = 0;
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  std::uint64_t total_page_file = 0;
  std::uint64_t avail_page_file = 0;
};

enum class KnownFolder : std::uint8_t { Profile, RoamingAppData, LocalAppData, ProgramData, ProgramFiles, System, Windows };

// NTSTATUS values of the native calls.
using NtStatus = std::int32_t;  // negative is failure
inline constexpr NtStatus kStatusNotSupported = static_cast<NtStatus>(0xC00000BBu);

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // GetComputerNameExW(ComputerNamePhysicalDnsHostname).
  virtual win32::Status computer_name(std::u16string* out) = 0;
  virtual win32::Status memory_status(MemoryStatus* out) = 0;
  // GetTickCount64: milliseconds since the machine started.
  virtual std::uint64_t tick_count64() = 0;
  // GetWindowsDirectoryW.
  virtual win32::Status windows_directory(std::u16string* out) = 0;
  // SHGetKnownFolderPath.
  virtual win32::HResult known_folder_path(KnownFolder folder, std::u16string* out) = 0;
  // GetEnvironmentStringsW: the process's own block, "NAME=value" entries.
  virtual std::vector<std::u16string> environment_block() = 0;
  // __cpuidex: eax, ebx, ecx, edx; nothing when the processor has no CPUID.
  virtual std::optional<std::array<std::uint32_t, 4>> cpuid(std::uint32_t leaf, std::uint32_t subleaf) = 0;
  // GetSystemDEPPolicy: 0 always off, 1 always on, 2 opt-in, 3 opt-out.
  virtual win32::Status dep_policy(std::uint32_t* out) = 0;
  // NtQuerySystemInformation(SystemCodeIntegrityInformation): the CODEINTEGRITY_OPTION_* bits;
  // the NTSTATUS of the call.
  virtual NtStatus code_integrity_options(std::uint32_t* out) = 0;
  // EnumDeviceDrivers: the load addresses of the loaded drivers, 8 bytes each, as many as `cb`
  // bytes hold (`bases` may be null with `cb` 0); `*cb_needed` the bytes of the whole list. The
  // list may grow between two calls.
  virtual win32::Status enum_device_drivers(std::uint64_t* bases, std::uint32_t cb, std::uint32_t* cb_needed) = 0;
  // GetDeviceDriverBaseNameW / GetDeviceDriverFileNameW ("\SystemRoot\system32\drivers\x.sys"):
  // the units copied into `buf` (room for `size`), 0 when the name cannot be read; the number as
  // the call returns it.
  virtual std::uint32_t device_driver_base_name(std::uint64_t base, char16_t* buf, std::uint32_t size) = 0;
  virtual std::uint32_t device_driver_file_name(std::uint64_t base, char16_t* buf, std::uint32_t size) = 0;
  // OpenProcessToken(TOKEN_QUERY) and GetTokenInformation(TokenElevation) of the process's own
  // token.
  virtual win32::Status token_elevation(bool* elevated) = 0;
  // GetUserNameW: `*size` is the buffer's size in units; on success it becomes the name's length
  // with its NUL; a short buffer gives ERROR_INSUFFICIENT_BUFFER with the size needed.
  // ERROR_NOT_SUPPORTED unless the machine has the call.
  virtual win32::Status user_name(char16_t* buffer, std::uint32_t* size);

 protected:
  // GetUserNameW's buffer rules for a known name.
  static win32::Status copy_user_name(std::u16string_view name, char16_t* buffer, std::uint32_t* size);
};

// ---------------------------------------------------------------- files by Windows path
struct FileFacts {
  bool directory = false;
  std::uint64_t size = 0;
  std::int64_t modified_unix = 0;  // seconds
};

// File-system facts of one path, links followed (GetFileInformationByHandle on the opened path).
struct FileDetails {
  static constexpr std::uint32_t kDirectory = 0x10;     // FILE_ATTRIBUTE_DIRECTORY
  static constexpr std::uint32_t kDevice = 0x40;        // FILE_ATTRIBUTE_DEVICE: no regular file (a device, pipe, socket)
  static constexpr std::uint32_t kReparsePoint = 0x400; // FILE_ATTRIBUTE_REPARSE_POINT
  static constexpr std::uint32_t kNameSurrogate = 0x20000000;  // reparse-tag bit of links and junctions
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;  // with kReparsePoint
  bool is_link = false;           // the path itself names a link (its target's facts are given)
  std::uint64_t size = 0;
  // Windows file times: 100-nanosecond intervals since 1601-01-01 UTC (0 for an earlier time).
  // The creation time is absent where the file system keeps none.
  std::optional<std::uint64_t> creation_time;
  std::uint64_t last_access_time = 0;
  std::uint64_t last_write_time = 0;
};

// An open file, read from its start or at an offset.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Up to `n` bytes; `*got` 0 at the end.
  virtual win32::Status read(std::uint8_t* buf, std::size_t n, std::size_t* got) = 0;
  // Up to `n` bytes from `offset`, leaving the position of `read` where it was; `*got` 0 past the end.
  virtual win32::Status read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t* got) = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // Opens a regular file for reading (on Windows with read, write and delete sharing); a folder or
  // a device is ERROR_ACCESS_DENIED.
  virtual win32::Status open_file(std::string_view path, std::unique_ptr<FileReader>* out) = 0;
  // ERROR_FILE_NOT_FOUND for a missing file, ERROR_PATH_NOT_FOUND for a missing folder on the way.
  virtual win32::Status read_file(std::string_view path, std::uint64_t max_bytes, std::string* out) = 0;
  virtual win32::Status file_facts(std::string_view path, FileFacts* out) = 0;
  // The facts of a path with links followed: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND as above.
  virtual win32::Status file_details(std::string_view path, FileDetails* out) = 0;
  // Whether a path is absolute by the machine's own rules (a root on Linux; a drive, UNC or
  // verbatim prefix with a root on Windows).
  virtual bool is_absolute(std::string_view path) = 0;
  // The canonical form of an existing path, links followed (on Windows the verbatim "\\?\" form);
  // not found as for file_details.
  virtual win32::Status canonical_path(std::string_view path, std::string* out) = 0;
  // The entry names of a folder, sorted.
  virtual win32::Status list_folder(std::string_view path, std::vector<std::string>* out) = 0;
};

// ---------------------------------------------------------------- program runs
struct ProgramOutput {
  std::uint32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

class Programs {
 public:
  virtual ~Programs() = default;
  // Runs a command line to its end with its output captured. ERROR_FILE_NOT_FOUND when the
  // program cannot be started.
  virtual win32::Status run(std::string_view command_line, ProgramOutput* out) = 0;
};

// ---------------------------------------------------------------- WMI
// One property value as COM delivers it (the VARIANT), with the CIM type the class declares for
// the property (CIM_SINT32 3, CIM_STRING 8, CIM_BOOLEAN 11, CIM_UINT64 21, CIM_DATETIME 101, array
// types with 0x2000 set, ...; cim.hpp). The delivered value need not be of the declared kind: a
// uint32 property comes as a signed 32-bit number, a 64-bit one as text.
struct CimEmpty {  // VT_EMPTY
  friend bool operator==(CimEmpty, CimEmpty) = default;
};
struct CimNull {  // VT_NULL
  friend bool operator==(CimNull, CimNull) = default;
};
struct CimObject {  // an embedded object (VT_UNKNOWN holding an instance) or another interface
  bool embedded = true;
  std::u16string text;  // what it shows of itself
  friend bool operator==(const CimObject&, const CimObject&) = default;
};
struct CimValue {
  std::uint32_t cim_type = 0;
  std::variant<CimNull, CimEmpty, bool, std::int64_t, std::uint64_t, double, std::u16string, std::vector<CimValue>,
               CimObject>
      value;
  friend bool operator==(const CimValue&, const CimValue&) = default;
};
// A row: its properties in the order the query named them.
using WmiRow = std::vector<std::pair<std::u16string, CimValue>>;

class WmiConnection {
 public:
  virtual ~WmiConnection() = default;
  // ExecQuery("WQL", text, flags), its objects gathered in the order WMI returns them.
  virtual win32::HResult exec_query(std::u16string_view wql, std::uint32_t flags, std::vector<WmiRow>* rows) = 0;
  // ExecMethod on an object path, with the input parameters as a row; out: the output parameters.
  virtual win32::HResult exec_method(std::u16string_view object_path, std::u16string_view method, const WmiRow& in,
                                     WmiRow* out) = 0;
};

class Wmi {
 public:
  virtual ~Wmi() = default;
  // ConnectServer to a namespace ("ROOT\CIMV2").
  virtual win32::HResult connect(std::u16string_view name_space, std::unique_ptr<WmiConnection>* out) = 0;
};

// ---------------------------------------------------------------- processes and tokens
struct ProcessEntry {  // a Toolhelp32 process entry
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::u16string exe_file;
};

// What the system reads of one process (OpenProcess, GetModuleFileNameExW, the command line of
// its process parameters, GetProcessTimes).
struct ProcessFacts {
  std::optional<std::u16string> image_path;
  std::vector<std::u16string> command_line;
  std::uint64_t creation_time = 0;  // Windows file time; 0 when unknown
};

class Processes {
 public:
  static constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
  static constexpr std::uint32_t kTokenQuery = 8;                           // TOKEN_QUERY
  // GetCurrentProcess: the pseudo-handle of the process itself (never closed).
  static constexpr win32::Handle kCurrentProcess = ~win32::Handle{0};
  // The classes of GetTokenInformation that the collectors read.
  enum TokenClass : std::uint32_t {
    TokenUser = 1,
    TokenPrivileges = 3,
    TokenElevationType = 18,
    TokenIntegrityLevel = 25,
    TokenIsAppContainer = 29,
  };

  virtual ~Processes() = default;
  virtual win32::Status snapshot(std::vector<ProcessEntry>* out) = 0;
  // ERROR_ACCESS_DENIED when the process cannot be opened, ERROR_INVALID_PARAMETER when there is
  // no such process.
  virtual win32::Status process_facts(std::uint32_t pid, ProcessFacts* out) = 0;
  // GetCurrentProcessId.
  virtual std::uint32_t current_pid() = 0;
  // Another process's environment block read out of it: NUL-ended UTF-16 entries, at most
  // `max_bytes` bytes of it; `*full_bytes` is what was there (more than `max_bytes` when cut).
  // Errors as for process_facts.
  virtual win32::Status environment_block(std::uint32_t pid, std::size_t max_bytes, std::u16string* out,
                                          std::uint64_t* full_bytes) = 0;
  // QueryFullProcessImageNameW.
  virtual win32::Status image_path(std::uint32_t pid, std::u16string* out) = 0;
  // OpenProcess: errors as for process_facts.
  virtual win32::Status open_process(std::uint32_t access, std::uint32_t pid, win32::Handle* out) = 0;
  // OpenProcessToken of an open process or of kCurrentProcess.
  virtual win32::Status open_process_token(win32::Handle process, std::uint32_t access, win32::Handle* out) = 0;
  // GetTokenInformation: the class's structure laid out in `buffer` as Windows lays it out on a
  // 64-bit system (TOKEN_USER and TOKEN_MANDATORY_LABEL: a pointer to the SID that follows them
  // in the buffer and the attributes; TOKEN_PRIVILEGES: a count and 12-byte LUID_AND_ATTRIBUTES;
  // the others a DWORD). `*return_length` is the size needed; a `length` below it gives
  // ERROR_INSUFFICIENT_BUFFER (ERROR_BAD_LENGTH for the fixed-size classes).
  virtual win32::Status token_information(win32::Handle token, TokenClass cls, void* buffer, std::uint32_t length,
                                          std::uint32_t* return_length) = 0;
  // LookupPrivilegeNameW on the local system: `*length` is the buffer's size in units; on success
  // it becomes the name's length without the NUL; a short buffer gives ERROR_INSUFFICIENT_BUFFER
  // with the size needed, NUL included. ERROR_NO_SUCH_PRIVILEGE (1313) for an unknown LUID.
  virtual win32::Status lookup_privilege_name(std::uint64_t luid, char16_t* name, std::uint32_t* length) = 0;
  // LookupAccountSidW on the local system: the account name and its domain, with the length rules
  // of lookup_privilege_name for both buffers; ERROR_NONE_MAPPED (1332) for a SID without account.
  virtual win32::Status lookup_account_sid(const std::uint8_t* sid, char16_t* name, std::uint32_t* name_length,
                                           char16_t* domain, std::uint32_t* domain_length) = 0;
  // CloseHandle of a kernel object handle.
  virtual win32::Status close_handle(win32::Handle h) = 0;
};

// ---------------------------------------------------------------- WinTrust
class WinTrust {
 public:
  virtual ~WinTrust() = default;
  // WinVerifyTrust(WINTRUST_ACTION_GENERIC_VERIFY_V2) of one file: 0, or the trust failure code.
  virtual std::int32_t verify_file(std::u16string_view path) = 0;
};

// ---------------------------------------------------------------- machine certificate stores: cert_store.hpp

// ---------------------------------------------------------------- Security Center: security_center.hpp

// ---------------------------------------------------------------- IP Helper: ip_helper.hpp

// ---------------------------------------------------------------- GPU
struct DxgiAdapterDesc {  // DXGI_ADAPTER_DESC1
  std::array<char16_t, 128> description{};  // as stored: NUL-ended, or all 128 units used
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t sub_sys_id = 0;
  std::uint32_t revision = 0;
  std::uint64_t dedicated_video_memory = 0;
  std::uint64_t dedicated_system_memory = 0;
  std::uint64_t shared_system_memory = 0;
  std::uint32_t luid_low = 0;
  std::int32_t luid_high = 0;
  std::uint32_t flags = 0;  // DXGI_ADAPTER_FLAG_*: 2 is a software adapter
};

struct NvmlPciInfo {  // nvmlPciInfo_t, the members read
  std::array<char, 32> bus_id{};
  std::uint32_t pci_device_id = 0;  // the device id in the high 16 bits, the vendor id in the low
};

// The NVIDIA management library once loaded; every call answers an nvmlReturn_t (0 success, 3
// not supported, 9 driver not loaded, 12 library not found, 13 entry point missing). Text calls
// fill the caller's buffer with NUL-ended bytes. Destroying it unloads the library.
class NvmlLibrary {
 public:
  virtual ~NvmlLibrary() = default;
  virtual int init() = 0;  // nvmlInit_v2
  virtual int device_count(std::uint32_t* count) = 0;
  virtual int system_driver_version(char* buffer, std::uint32_t length) = 0;
  virtual int device_handle_by_index(std::uint32_t index, win32::Handle* device) = 0;
  virtual int device_pci_info(win32::Handle device, NvmlPciInfo* out) = 0;  // nvmlDeviceGetPciInfo_v3
  virtual int device_uuid(win32::Handle device, char* buffer, std::uint32_t length) = 0;
  virtual int device_serial(win32::Handle device, char* buffer, std::uint32_t length) = 0;
  virtual int device_vbios_version(win32::Handle device, char* buffer, std::uint32_t length) = 0;
  virtual int device_ecc_mode(win32::Handle device, std::uint32_t* current, std::uint32_t* pending) = 0;
  virtual int shutdown() = 0;
};

class Gpu {
 public:
  static constexpr win32::HResult kDxgiErrorNotFound = static_cast<win32::HResult>(0x887A0002u);
  virtual ~Gpu() = default;
  // CreateDXGIFactory1 (IDXGIFactory1).
  virtual win32::HResult create_dxgi_factory(win32::Handle* factory) = 0;
  // IDXGIFactory1::EnumAdapters1: kDxgiErrorNotFound past the last adapter.
  virtual win32::HResult enum_adapters(win32::Handle factory, std::uint32_t index, win32::Handle* adapter) = 0;
  // IDXGIAdapter1::GetDesc1.
  virtual win32::HResult adapter_desc(win32::Handle adapter, DxgiAdapterDesc* out) = 0;
  // IUnknown::Release of the factory or of an adapter.
  virtual void release(win32::Handle object) = 0;
  // LoadLibrary("nvml.dll"): ERROR_MOD_NOT_FOUND (126) when the library is not there.
  virtual win32::Status load_nvml(std::unique_ptr<NvmlLibrary>* out) = 0;
};

// ---------------------------------------------------------------- the machine
enum class MachineKind : std::uint8_t { LinuxHost, Recorded };

class Machine {
 public:
  virtual ~Machine() = default;
  virtual MachineKind kind() const = 0;
  // "linux-host", or the recorded machine's folder name.
  virtual std::string name() const = 0;

  virtual Registry& registry() = 0;
  virtual ServiceManager& services() = 0;
  virtual SystemFacts& system() = 0;
  virtual Files& files() = 0;
  virtual Programs& programs() = 0;
  // Facilities whose back ends come with their collectors; unavailable until then.
  virtual Wmi& wmi();
  virtual Processes& processes();
  virtual WinTrust& wintrust();
  virtual CertificateStore& certificates();
  // A machine without Security Center answers as Windows Server does: no product list class.
  virtual SecurityCenter& security_center();
  virtual IpHelper& ip_helper();
  virtual Gpu& gpu();
};

// The facilities a machine lacks: every call fails (ERROR_NOT_SUPPORTED, E_NOTIMPL, or the
// trust code TRUST_E_SUBJECT_FORM_UNKNOWN); `cpuid` answers nothing.
Registry& unavailable_registry();
ServiceManager& unavailable_services();
SystemFacts& unavailable_system();
Files& unavailable_files();
Programs& unavailable_programs();

// The Linux host, one per process.
std::shared_ptr<Machine> linux_host();

// The machine of this process: the recorded machine of the folder named by TARNU_HOST_FIXTURE
// when it is set (its load failure, with the file and what is wrong, is the error), else the
// Linux host. Loaded once; later calls give the same machine or the same error.
std::expected<std::shared_ptr<Machine>, std::string> machine_from_environment();

}  // namespace qnl_platform
