// The Linux host as a machine, the facilities a machine lacks, and the choice of machine.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "qnl_platform/child_process.hpp"
#include "qnl_platform/env_overlay.hpp"
#include "qnl_platform/hostname.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_platform/recorded_machine.hpp"
#include "qnl_platform/utf16.hpp"
#include "fd_reader.hpp"
#include "ip_helper_backends.hpp"
#include "file_details.hpp"
#include "linux_processes.hpp"
#include "recorded_registry.hpp"

extern char** environ;

namespace qnl_platform {

namespace {

namespace fs = std::filesystem;
constexpr win32::Status kNo = win32::kNotSupported;

// ---------------------------------------------------------------- unavailable facilities
class NoRegistry final : public Registry {
 public:
  win32::Status open_key(win32::Handle, const char16_t*, std::uint32_t, std::uint32_t, win32::Handle*) override { return kNo; }
  win32::Status close_key(win32::Handle) override { return kNo; }
  win32::Status query_value(win32::Handle, const char16_t*, std::uint32_t*, std::uint8_t*, std::uint32_t*) override { return kNo; }
  win32::Status get_value(win32::Handle, const char16_t*, const char16_t*, std::uint32_t, std::uint32_t*, void*,
                          std::uint32_t*) override {
    return kNo;
  }
  win32::Status enum_key(win32::Handle, std::uint32_t, char16_t*, std::uint32_t*) override { return kNo; }
  win32::Status enum_value(win32::Handle, std::uint32_t, char16_t*, std::uint32_t*, std::uint32_t*, std::uint8_t*,
                           std::uint32_t*) override {
    return kNo;
  }
  win32::Status query_info_key(win32::Handle, RegKeyInfo*) override { return kNo; }
};

class NoServices final : public ServiceManager {
 public:
  win32::Status open_sc_manager(const char16_t*, const char16_t*, std::uint32_t, win32::Handle*) override { return kNo; }
  win32::Status open_service(win32::Handle, const char16_t*, std::uint32_t, win32::Handle*) override { return kNo; }
  win32::Status query_service_status(win32::Handle, ServiceStatus*) override { return kNo; }
  win32::Status close_service_handle(win32::Handle) override { return kNo; }
};

class NoSystem final : public SystemFacts {
 public:
  win32::Status computer_name(std::u16string*) override { return kNo; }
  win32::Status memory_status(MemoryStatus*) override { return kNo; }
  std::uint64_t tick_count64() override { return 0; }
  win32::Status windows_directory(std::u16string*) override { return kNo; }
  win32::HResult known_folder_path(KnownFolder, std::u16string*) override { return win32::kE_NOTIMPL; }
  std::vector<std::u16string> environment_block() override { return {}; }
  std::optional<std::array<std::uint32_t, 4>> cpuid(std::uint32_t, std::uint32_t) override { return std::nullopt; }
  win32::Status dep_policy(std::uint32_t*) override { return kNo; }
  NtStatus code_integrity_options(std::uint32_t*) override { return kStatusNotSupported; }
  win32::Status enum_device_drivers(std::uint64_t*, std::uint32_t, std::uint32_t*) override { return kNo; }
  std::uint32_t device_driver_base_name(std::uint64_t, char16_t*, std::uint32_t) override { return 0; }
  std::uint32_t device_driver_file_name(std::uint64_t, char16_t*, std::uint32_t) override { return 0; }
  win32::Status token_elevation(bool*) override { return kNo; }
};

class NoFiles final : public Files {
 public:
  win32::Status open_file(std::string_view, std::unique_ptr<FileReader>*) override { return kNo; }
  win32::Status read_file(std::string_view, std::uint64_t, std::string*) override { return kNo; }
  win32::Status file_facts(std::string_view, FileFacts*) override { return kNo; }
  win32::Status file_details(std::string_view, FileDetails*) override { return kNo; }
  bool is_absolute(std::string_view) override { return false; }
  win32::Status canonical_path(std::string_view, std::string*) override { return kNo; }
  win32::Status list_folder(std::string_view, std::vector<std::string>*) override { return kNo; }
};

class NoPrograms final : public Programs {
 public:
  win32::Status run(std::string_view, ProgramOutput*) override { return kNo; }
};

class NoWmi final : public Wmi {
 public:
  win32::HResult connect(std::u16string_view, std::unique_ptr<WmiConnection>*) override { return win32::kE_NOTIMPL; }
};

class NoProcesses final : public Processes {
 public:
  win32::Status snapshot(std::vector<ProcessEntry>*) override { return kNo; }
  win32::Status image_path(std::uint32_t, std::u16string*) override { return kNo; }
  win32::Status open_process(std::uint32_t, std::uint32_t, win32::Handle*) override { return kNo; }
  win32::Status open_process_token(win32::Handle, std::uint32_t, win32::Handle*) override { return kNo; }
  win32::Status token_information(win32::Handle, TokenClass, void*, std::uint32_t, std::uint32_t*) override {
    return kNo;
  }
  win32::Status lookup_privilege_name(std::uint64_t, char16_t*, std::uint32_t*) override { return kNo; }
  win32::Status lookup_account_sid(const std::uint8_t*, char16_t*, std::uint32_t*, char16_t*, std::uint32_t*) override {
    return kNo;
  }
  win32::Status close_handle(win32::Handle) override { return kNo; }
  win32::Status process_facts(std::uint32_t, ProcessFacts*) override { return kNo; }
  std::uint32_t current_pid() override { return 0; }
  win32::Status environment_block(std::uint32_t, std::size_t, std::u16string*, std::uint64_t*) override { return kNo; }
};

class NoWinTrust final : public WinTrust {
 public:
  std::int32_t verify_file(std::u16string_view) override {
    return static_cast<std::int32_t>(0x800B0003u);  // TRUST_E_SUBJECT_FORM_UNKNOWN
  }
};

class NoCertificates final : public CertificateStore {
 public:
  win32::Status open_store(const char16_t*, win32::Handle*) override { return kNo; }
  win32::Status close_store(win32::Handle) override { return kNo; }
  win32::Status next_certificate(win32::Handle, std::size_t*, std::string*) override { return kNo; }
  win32::Status acquire_ncrypt_key(win32::Handle, std::size_t, win32::Handle*) override { return kNo; }
  win32::Status key_impl_type(win32::Handle, std::uint32_t*) override { return kNo; }
  win32::Status free_key(win32::Handle) override { return kNo; }
  win32::Status certificate_chain(win32::Handle, std::size_t, std::vector<std::string>*) override { return kNo; }
};

// As on Windows Server: COM is there, the product list's class is not registered.
class NoSecurityCenter final : public SecurityCenter {
 public:
  win32::HResult co_initialize() override { return win32::kS_OK; }
  void co_uninitialize() override {}
  win32::HResult create_product_list(std::unique_ptr<WscProductList>* out) override {
    out->reset();
    return kRegdbClassNotRegistered;
  }
};

class NoIpHelper final : public IpHelper {
 public:
  win32::Status adapters_addresses(std::uint32_t, std::uint32_t, std::uint8_t*, std::uint32_t*,
                                   std::vector<AdapterEntry>*) override {
    return kNo;
  }
  win32::Status extended_tcp_table(std::uint8_t*, std::uint32_t*, bool, std::uint32_t, std::uint32_t) override {
    return kNo;
  }
  win32::Status extended_udp_table(std::uint8_t*, std::uint32_t*, bool, std::uint32_t, std::uint32_t) override {
    return kNo;
  }
};

class NoGpu final : public Gpu {
 public:
  win32::HResult create_dxgi_factory(win32::Handle*) override { return win32::kE_NOTIMPL; }
  win32::HResult enum_adapters(win32::Handle, std::uint32_t, win32::Handle*) override { return win32::kE_NOTIMPL; }
  win32::HResult adapter_desc(win32::Handle, DxgiAdapterDesc*) override { return win32::kE_NOTIMPL; }
  void release(win32::Handle) override {}
  win32::Status load_nvml(std::unique_ptr<NvmlLibrary>*) override { return 126; }  // ERROR_MOD_NOT_FOUND
};

// ---------------------------------------------------------------- the Linux host
// No Windows service is installed; the manager itself opens.
class LinuxServices final : public ServiceManager {
 public:
  static constexpr win32::Handle kManager = 0x5C0;
  win32::Status open_sc_manager(const char16_t*, const char16_t*, std::uint32_t, win32::Handle* out) override {
    *out = kManager;
    return win32::kSuccess;
  }
  win32::Status open_service(win32::Handle manager, const char16_t*, std::uint32_t, win32::Handle*) override {
    return manager == kManager ? win32::kServiceDoesNotExist : win32::kInvalidHandle;
  }
  win32::Status query_service_status(win32::Handle, ServiceStatus*) override { return win32::kInvalidHandle; }
  win32::Status close_service_handle(win32::Handle h) override {
    return h == kManager ? win32::kSuccess : win32::kInvalidHandle;
  }
};

class LinuxSystem final : public SystemFacts {
 public:
  win32::Status computer_name(std::u16string* out) override {
    auto name = physical_dns_hostname();
    if (!name) return kNo;
    *out = utf8_to_utf16(*name);
    return win32::kSuccess;
  }
  win32::Status memory_status(MemoryStatus* out) override {
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return kNo;
    *out = MemoryStatus{};
    std::uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    out->total_phys = si.totalram * unit;
    out->avail_phys = available_memory().value_or((si.freeram + si.bufferram) * unit);
    out->total_page_file = out->total_phys + si.totalswap * unit;
    out->avail_page_file = out->avail_phys + si.freeswap * unit;
    out->memory_load = out->total_phys ? static_cast<std::uint32_t>(100 - out->avail_phys * 100 / out->total_phys) : 0;
    return win32::kSuccess;
  }
  std::uint64_t tick_count64() override {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
  }
  win32::Status windows_directory(std::u16string*) override { return kNo; }
  // Profile from HOME, roaming application data from APPDATA when set; nothing else.
  win32::HResult known_folder_path(KnownFolder folder, std::u16string* out) override {
    std::optional<std::string> v;
    if (folder == KnownFolder::Profile) v = env_var("HOME");
    if (folder == KnownFolder::RoamingAppData) v = env_var("APPDATA");
    if (!v || v->empty()) return win32::hresult_from_win32(win32::kFileNotFound);
    *out = utf8_to_utf16(*v);
    return win32::kS_OK;
  }
  std::vector<std::u16string> environment_block() override {
    std::vector<std::u16string> out;
    for (char** e = environ; e && *e; ++e) out.push_back(utf8_to_utf16(*e));
    for (const auto& [k, v] : env_overlay_entries())
      if (!::getenv(k.c_str())) out.push_back(utf8_to_utf16(k + "=" + v));
    return out;
  }
  std::optional<std::array<std::uint32_t, 4>> cpuid(std::uint32_t leaf, std::uint32_t subleaf) override {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    return std::array<std::uint32_t, 4>{a, b, c, d};
#else
    (void)leaf;
    (void)subleaf;
    return std::nullopt;
#endif
  }
  win32::Status dep_policy(std::uint32_t*) override { return kNo; }
  NtStatus code_integrity_options(std::uint32_t*) override { return kStatusNotSupported; }
  win32::Status enum_device_drivers(std::uint64_t*, std::uint32_t, std::uint32_t*) override { return kNo; }
  std::uint32_t device_driver_base_name(std::uint64_t, char16_t*, std::uint32_t) override { return 0; }
  std::uint32_t device_driver_file_name(std::uint64_t, char16_t*, std::uint32_t) override { return 0; }
  win32::Status token_elevation(bool*) override { return kNo; }
  // The account of the effective user.
  win32::Status user_name(char16_t* buffer, std::uint32_t* size) override {
    std::vector<char> work(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, work.data(), work.size(), &found) != 0 || !found) return kNo;
    return copy_user_name(utf8_to_utf16(found->pw_name), buffer, size);
  }

 private:
  static std::optional<std::uint64_t> available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
      if (key == "MemAvailable:") return kb * 1024;
    return std::nullopt;
  }
};

win32::Status from_errno(int e, bool last) {
  switch (e) {
    case ENOENT: return last ? win32::kFileNotFound : win32::kPathNotFound;
    case ENOTDIR: return win32::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return win32::kAccessDenied;
    default: return win32::kAccessDenied;
  }
}

// The host's own files: paths are the host's.
class LinuxFiles final : public Files {
 public:
  win32::Status open_file(std::string_view path, std::unique_ptr<FileReader>* out) override {
    std::string p(path);
    // Non-blocking, so that opening a pipe does not wait for a writer; only regular files are read.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return detail::status_from_errno(errno, p);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return win32::kAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *out = std::make_unique<detail::FdReader>(fd);
    return win32::kSuccess;
  }
  win32::Status read_file(std::string_view path, std::uint64_t max_bytes, std::string* out) override {
    std::string p(path);
    std::ifstream in(p, std::ios::binary);
    std::error_code ec;
    if (!in) return from_errno(errno, fs::is_directory(fs::path(p).parent_path(), ec));
    if (fs::is_directory(p, ec)) return win32::kAccessDenied;
    out->assign(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, 1u << 20)), '\0');
    out->clear();
    char buf[65536];
    while (out->size() < max_bytes && in) {
      in.read(buf, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof buf, max_bytes - out->size())));
      out->append(buf, static_cast<std::size_t>(in.gcount()));
    }
    return win32::kSuccess;
  }
  win32::Status file_facts(std::string_view path, FileFacts* out) override {
    std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      std::error_code ec;
      return from_errno(errno, fs::is_directory(fs::path(p).parent_path(), ec));
    }
    out->directory = S_ISDIR(st.st_mode);
    out->size = out->directory ? 0 : static_cast<std::uint64_t>(st.st_size);
    out->modified_unix = st.st_mtime;
    return win32::kSuccess;
  }
  win32::Status file_details(std::string_view path, FileDetails* out) override {
    return detail::host_file_details(std::string(path), true, out);
  }
  bool is_absolute(std::string_view path) override { return path.starts_with('/'); }
  win32::Status canonical_path(std::string_view path, std::string* out) override {
    std::string p(path);
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved) return detail::status_from_errno(errno, p);
    *out = resolved;
    std::free(resolved);
    return win32::kSuccess;
  }
  win32::Status list_folder(std::string_view path, std::vector<std::string>* out) override {
    std::error_code ec;
    fs::directory_iterator it(fs::path(path), ec);
    if (ec) return from_errno(ec.value(), false);
    out->clear();
    for (const auto& e : it) out->push_back(e.path().filename().string());
    std::sort(out->begin(), out->end());
    return win32::kSuccess;
  }
};

// A command line runs through /bin/sh -c, as the system's shell runs one.
class LinuxPrograms final : public Programs {
 public:
  win32::Status run(std::string_view command_line, ProgramOutput* out) override {
    auto child = ChildProcess::shell(command_line);
    if (!child) return win32::kFileNotFound;
    OwnedFd fds[2] = {child->take_stdout(), child->take_stderr()};
    std::string* sinks[2] = {&out->stdout_bytes, &out->stderr_bytes};
    out->stdout_bytes.clear();
    out->stderr_bytes.clear();
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
      pollfd p[2];
      nfds_t n = 0;
      int which[2];
      for (int i = 0; i < 2; ++i) {
        if (!open[i]) continue;
        p[n] = {fds[i].get(), POLLIN, 0};
        which[n++] = i;
      }
      if (::poll(p, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (nfds_t j = 0; j < n; ++j) {
        if (!(p[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[8192];
        ssize_t r = ::read(p[j].fd, buf, sizeof buf);
        if (r > 0) {
          sinks[which[j]]->append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || errno != EINTR) {
          open[which[j]] = false;
        }
      }
    }
    auto status = child->wait();
    if (!status) return win32::kAccessDenied;
    out->exit_code = static_cast<std::uint32_t>(status->exit_code());
    return win32::kSuccess;
  }
};

// No trust provider: every check answers TRUST_E_PROVIDER_UNKNOWN.
class LinuxWinTrust final : public WinTrust {
 public:
  std::int32_t verify_file(std::u16string_view) override { return static_cast<std::int32_t>(0x800B0001u); }
};

class LinuxHost final : public Machine {
 public:
  LinuxHost() : registry_(std::make_unique<recorded::RegTree>()) {}
  MachineKind kind() const override { return MachineKind::LinuxHost; }
  std::string name() const override { return "linux-host"; }
  // An empty registry: every key and value answers ERROR_FILE_NOT_FOUND.
  Registry& registry() override { return registry_; }
  ServiceManager& services() override { return services_; }
  SystemFacts& system() override { return system_; }
  Files& files() override { return files_; }
  Programs& programs() override { return programs_; }
  // The endpoint tables of /proc/net and the interfaces of getifaddrs, in the Windows shapes.
  IpHelper& ip_helper() override { return linux_ip_helper(); }
  WinTrust& wintrust() override { return wintrust_; }
  Processes& processes() override { return detail::linux_processes(); }

 private:
  recorded::RecordedRegistry registry_;
  LinuxServices services_;
  LinuxSystem system_;
  LinuxFiles files_;
  LinuxPrograms programs_;
  LinuxWinTrust wintrust_;
};

template <class T>
T& one() {
  static T instance;
  return instance;
}

}  // namespace

Registry& unavailable_registry() { return one<NoRegistry>(); }
ServiceManager& unavailable_services() { return one<NoServices>(); }
SystemFacts& unavailable_system() { return one<NoSystem>(); }
Files& unavailable_files() { return one<NoFiles>(); }
Programs& unavailable_programs() { return one<NoPrograms>(); }

win32::Status SystemFacts::user_name(char16_t*, std::uint32_t*) { return kNo; }

win32::Status SystemFacts::copy_user_name(std::u16string_view name, char16_t* buffer, std::uint32_t* size) {
  auto needed = static_cast<std::uint32_t>(name.size() + 1);
  if (*size < needed) {
    *size = needed;
    return win32::kInsufficientBuffer;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  *size = needed;
  return win32::kSuccess;
}

Wmi& Machine::wmi() { return one<NoWmi>(); }
Processes& Machine::processes() { return one<NoProcesses>(); }
WinTrust& Machine::wintrust() { return one<NoWinTrust>(); }
CertificateStore& Machine::certificates() { return one<NoCertificates>(); }
SecurityCenter& Machine::security_center() { return one<NoSecurityCenter>(); }
IpHelper& Machine::ip_helper() { return one<NoIpHelper>(); }
Gpu& Machine::gpu() { return one<NoGpu>(); }

std::shared_ptr<Machine> linux_host() {
  static std::shared_ptr<Machine> host = std::make_shared<LinuxHost>();
  return host;
}

std::expected<std::shared_ptr<Machine>, std::string> machine_for_fixture(const std::optional<std::string>& fixture) {
  if (!fixture || fixture->empty()) return linux_host();
  return load_recorded_machine(*fixture);
}

std::expected<std::shared_ptr<Machine>, std::string> machine_from_environment() {
  static std::once_flag once;
  static std::expected<std::shared_ptr<Machine>, std::string> machine;
  std::call_once(once, [] {
    const char* v = std::getenv("TARNU_HOST_FIXTURE");
    machine = machine_for_fixture(v ? std::optional<std::string>(v) : std::nullopt);
  });
  return machine;
}

}  // namespace qnl_platform
