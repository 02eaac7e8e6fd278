// The recorded machine: machine.toml, registry/*.reg and fs/ of one folder.

#include "qnl_platform/recorded_machine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "fd_reader.hpp"
#include "file_details.hpp"
#include "machine_file.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_platform/winpath.hpp"
#include "recorded_gpu.hpp"
#include "recorded_processes.hpp"
#include "recorded_registry.hpp"
#include "ip_helper_backends.hpp"
#include "recorded_certs.hpp"
#include "recorded_wmi.hpp"
#include "recorded_wsc.hpp"
#include "reg_file.hpp"

namespace qnl_platform {

namespace recorded {
namespace {

namespace fs = std::filesystem;

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::expected<std::string, std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(p.string() + ": cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecordedServices final : public ServiceManager {
 public:
  RecordedServices(std::vector<std::pair<std::string, std::uint32_t>> services, std::vector<FaultRecord> faults)
      : services_(std::move(services)), faults_(std::move(faults)) {}

  win32::Status open_sc_manager(const char16_t*, const char16_t*, std::uint32_t, win32::Handle* out) override {
    std::lock_guard lock(mu_);
    *out = next();
    open_[*out] = "";
    return win32::kSuccess;
  }
  win32::Status open_service(win32::Handle manager, const char16_t* name, std::uint32_t, win32::Handle* out) override {
    std::lock_guard lock(mu_);
    auto m = open_.find(manager);
    if (m == open_.end() || !m->second.empty()) return win32::kInvalidHandle;
    std::string n = utf16_to_string_lossy(name);
    if (auto f = fault(n, "OpenServiceW")) return *f;
    auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return iequal(s.first, n); });
    if (it == services_.end()) return win32::kServiceDoesNotExist;
    *out = next();
    open_[*out] = it->first;
    return win32::kSuccess;
  }
  win32::Status query_service_status(win32::Handle service, ServiceStatus* out) override {
    std::lock_guard lock(mu_);
    auto s = open_.find(service);
    if (s == open_.end() || s->second.empty()) return win32::kInvalidHandle;
    if (auto f = fault(s->second, "QueryServiceStatus")) return *f;
    auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& e) { return e.first == s->second; });
    *out = ServiceStatus{};
    out->service_type = 0x10;  // SERVICE_WIN32_OWN_PROCESS
    out->current_state = it->second;
    return win32::kSuccess;
  }
  win32::Status close_service_handle(win32::Handle h) override {
    std::lock_guard lock(mu_);
    auto s = open_.find(h);
    if (s == open_.end()) return win32::kInvalidHandle;
    std::string name = s->second;
    open_.erase(s);
    if (!name.empty())
      if (auto f = fault(name, "CloseServiceHandle")) return *f;
    return win32::kSuccess;
  }

 private:
  win32::Handle next() { return next_ += 4; }
  std::optional<win32::Status> fault(const std::string& service, std::string_view call) const {
    for (const auto& f : faults_)
      if (f.service && iequal(*f.service, service) && f.call.value_or("OpenServiceW") == call) return f.code;
    return std::nullopt;
  }

  std::vector<std::pair<std::string, std::uint32_t>> services_;
  std::vector<FaultRecord> faults_;
  std::mutex mu_;
  std::unordered_map<win32::Handle, std::string> open_;  // "" for the manager
  win32::Handle next_ = 0x2000;
};

class RecordedSystem final : public SystemFacts {
 public:
  explicit RecordedSystem(const MachineRecord& m)
      : sys_(m.system.value_or(SystemRecord{})),
        folders_(m.known_folders),
        env_(m.environment),
        cpuid_(m.cpuid),
        drivers_(m.drivers) {}

  win32::Status computer_name(std::u16string* out) override {
    if (!sys_.computer_name) return win32::kNotSupported;
    *out = utf8_to_utf16(*sys_.computer_name);
    return win32::kSuccess;
  }
  win32::Status memory_status(MemoryStatus* out) override {
    if (!sys_.total_memory) return win32::kNotSupported;
    *out = MemoryStatus{};
    out->total_phys = *sys_.total_memory;
    out->avail_phys = sys_.available_memory.value_or(0);
    out->memory_load = out->total_phys ? static_cast<std::uint32_t>(100 - out->avail_phys * 100 / out->total_phys) : 0;
    out->total_page_file = out->total_phys;
    out->avail_page_file = out->avail_phys;
    return win32::kSuccess;
  }
  std::uint64_t tick_count64() override { return sys_.tick_count.value_or(0); }
  win32::Status windows_directory(std::u16string* out) override {
    if (!sys_.windows_dir) return win32::kNotSupported;
    *out = utf8_to_utf16(*sys_.windows_dir);
    return win32::kSuccess;
  }
  win32::HResult known_folder_path(KnownFolder folder, std::u16string* out) override {
    if (!folders_) return win32::kE_NOTIMPL;
    auto it = folders_->find(folder);
    if (it == folders_->end()) return win32::hresult_from_win32(win32::kFileNotFound);
    *out = utf8_to_utf16(it->second);
    return win32::kS_OK;
  }
  std::vector<std::u16string> environment_block() override {
    std::vector<std::u16string> out;
    if (env_)
      for (const auto& [k, v] : *env_) out.push_back(utf8_to_utf16(k + "=" + v));
    return out;
  }
  std::optional<std::array<std::uint32_t, 4>> cpuid(std::uint32_t leaf, std::uint32_t subleaf) override {
    if (cpuid_.empty()) return std::nullopt;
    auto it = cpuid_.find({leaf, subleaf});
    if (it == cpuid_.end()) it = cpuid_.find({leaf, 0});
    if (it == cpuid_.end()) return std::array<std::uint32_t, 4>{};
    return it->second;
  }
  win32::Status dep_policy(std::uint32_t* out) override { return value(sys_.dep_policy, out); }
  NtStatus code_integrity_options(std::uint32_t* out) override {
    if (sys_.code_integrity_status) return *sys_.code_integrity_status;
    if (!sys_.code_integrity_options) return kStatusNotSupported;
    *out = *sys_.code_integrity_options;
    return 0;
  }
  win32::Status enum_device_drivers(std::uint64_t* bases, std::uint32_t cb, std::uint32_t* cb_needed) override {
    if (!drivers_) return win32::kNotSupported;
    // A size query does not see the drivers loaded after it.
    std::vector<std::uint64_t> listed;
    for (const auto& d : *drivers_)
      if (bases || !d.late) listed.push_back(d.image_base);
    *cb_needed = static_cast<std::uint32_t>(listed.size() * 8);
    for (std::size_t i = 0; bases && i < listed.size() && (i + 1) * 8 <= cb; ++i) bases[i] = listed[i];
    return win32::kSuccess;
  }
  std::uint32_t device_driver_base_name(std::uint64_t base, char16_t* buf, std::uint32_t size) override {
    const auto* d = driver_at(base);
    if (!d) return 0;
    std::string name = d->base_name.value_or("");
    if (!d->base_name) {
      std::string_view f = *d->file_name;
      auto cut = f.find_last_of("\\/");
      name = std::string(cut == std::string_view::npos ? f : f.substr(cut + 1));
    }
    return copy_name(name, d->base_name_length, buf, size);
  }
  std::uint32_t device_driver_file_name(std::uint64_t base, char16_t* buf, std::uint32_t size) override {
    const auto* d = driver_at(base);
    if (!d || !d->file_name) return 0;
    return copy_name(*d->file_name, d->file_name_length, buf, size);
  }
  win32::Status token_elevation(bool* elevated) override { return value(sys_.elevated, elevated); }
  win32::Status user_name(char16_t* buffer, std::uint32_t* size) override {
    if (!sys_.user_name) return win32::kNotSupported;
    return copy_user_name(utf8_to_utf16(*sys_.user_name), buffer, size);
  }

 private:
  const DriverRecord* driver_at(std::uint64_t base) const {
    if (!drivers_) return nullptr;
    for (const auto& d : *drivers_)
      if (d.image_base == base) return &d;
    return nullptr;
  }
  // The units that fit, NUL-terminated when there is room; the reported length when recorded.
  static std::uint32_t copy_name(const std::string& name, std::optional<std::uint32_t> reported, char16_t* buf,
                                 std::uint32_t size) {
    std::u16string wide = utf8_to_utf16(name);
    std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(wide.size()), size);
    std::copy_n(wide.begin(), n, buf);
    if (n < size) buf[n] = u'\0';
    return reported.value_or(n);
  }

  template <class T>
  static win32::Status value(const std::optional<T>& v, T* out) {
    if (!v) return win32::kNotSupported;
    *out = *v;
    return win32::kSuccess;
  }

  SystemRecord sys_;
  std::optional<std::map<KnownFolder, std::string>> folders_;
  std::optional<std::vector<std::pair<std::string, std::string>>> env_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::array<std::uint32_t, 4>> cpuid_;
  std::optional<std::vector<DriverRecord>> drivers_;
};

// C:\a\b as <root>/C/a/b, each name matched without regard to ASCII case; links are not followed.
class RecordedFiles final : public Files {
 public:
  explicit RecordedFiles(fs::path root) : root_(std::move(root)) {}

  // Whole files through the same reader as open_file.
  win32::Status read_file(std::string_view path, std::uint64_t max_bytes, std::string* out) override {
    std::unique_ptr<FileReader> reader;
    if (auto rc = open_file(path, &reader); rc != win32::kSuccess) return rc;
    out->clear();
    char buf[65536];
    while (out->size() < max_bytes) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - out->size()));
      std::size_t got = 0;
      if (auto rc = reader->read(reinterpret_cast<std::uint8_t*>(buf), want, &got); rc != win32::kSuccess) return rc;
      if (got == 0) break;
      out->append(buf, got);
    }
    return win32::kSuccess;
  }
  win32::Status open_file(std::string_view path, std::unique_ptr<FileReader>* out) override {
    fs::path p;
    if (auto rc = resolve(path, &p); rc != win32::kSuccess) return rc;
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return win32::kAccessDenied;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return win32::kAccessDenied;
    }
    *out = std::make_unique<detail::FdReader>(fd);
    return win32::kSuccess;
  }
  win32::Status file_facts(std::string_view path, FileFacts* out) override {
    fs::path p;
    if (auto rc = resolve(path, &p); rc != win32::kSuccess) return rc;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return win32::kFileNotFound;
    out->directory = S_ISDIR(st.st_mode);
    out->size = out->directory ? 0 : static_cast<std::uint64_t>(st.st_size);
    out->modified_unix = st.st_mtime;
    return win32::kSuccess;
  }
  win32::Status file_details(std::string_view path, FileDetails* out) override {
    fs::path p;
    if (auto rc = resolve(path, &p); rc != win32::kSuccess) return rc;
    return detail::host_file_details(p.string(), false, out);
  }
  bool is_absolute(std::string_view path) override { return winpath::is_absolute(path); }
  win32::Status canonical_path(std::string_view path, std::string* out) override {
    fs::path p;
    if (auto rc = resolve(path, &p); rc != win32::kSuccess) return rc;
    // The names as stored, under the drive's folder.
    auto rel = p.lexically_relative(root_);
    std::string text = "\\\\?\\";
    bool first = true;
    for (const auto& part : rel) {
      text += part.string();
      text += first ? ":\\" : "\\";
      first = false;
    }
    if (text.size() > 7 && text.back() == '\\' && !first) text.pop_back();
    *out = text;
    return win32::kSuccess;
  }
  win32::Status list_folder(std::string_view path, std::vector<std::string>* out) override {
    fs::path p;
    // A folder that is not there is a path not found, as listing it on Windows reports.
    if (auto rc = resolve(path, &p); rc != win32::kSuccess) return rc == win32::kFileNotFound ? win32::kPathNotFound : rc;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(p, ec))) return win32::kPathNotFound;
    out->clear();
    for (const auto& e : fs::directory_iterator(p, ec)) out->push_back(e.path().filename().string());
    std::sort(out->begin(), out->end());
    return win32::kSuccess;
  }

 private:
  win32::Status resolve(std::string_view path, fs::path* out) const {
    auto drive = winpath::drive_letter(path);
    winpath::Parsed parsed = winpath::parse(path);
    if (!drive || !parsed.rooted) return win32::kPathNotFound;
    std::vector<std::string_view> parts;
    for (auto c : parsed.components) {
      if (c == "..") {
        if (!parts.empty()) parts.pop_back();
      } else {
        parts.push_back(c);
      }
    }
    fs::path cur = root_;
    std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(*drive))));
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(cur / letter, ec))) return win32::kPathNotFound;
    cur /= letter;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      bool last = i + 1 == parts.size();
      std::optional<fs::path> next;
      for (const auto& e : fs::directory_iterator(cur, ec)) {
        if (iequal(e.path().filename().string(), parts[i])) {
          next = e.path();
          break;
        }
      }
      if (!next) return last ? win32::kFileNotFound : win32::kPathNotFound;
      auto st = fs::symlink_status(*next, ec);
      if (fs::is_symlink(st)) return last ? win32::kFileNotFound : win32::kPathNotFound;
      if (!last && !fs::is_directory(st)) return win32::kPathNotFound;
      cur = *next;
    }
    *out = cur;
    return win32::kSuccess;
  }

  fs::path root_;
};

// The trust table of machine.toml; a file it lacks is unsigned when the machine has it.
class RecordedWinTrust final : public WinTrust {
 public:
  RecordedWinTrust(std::vector<std::pair<std::string, std::uint32_t>> table, Files& files)
      : table_(std::move(table)), files_(files) {}
  std::int32_t verify_file(std::u16string_view path) override {
    std::string p = utf16_to_string_lossy(path);
    auto folded = [](std::string_view x) {
      std::string n = winpath::normalized(x);
      for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return n;
    };
    for (const auto& [file, code] : table_)
      if (folded(file) == folded(p)) return static_cast<std::int32_t>(code);
    FileDetails d;
    if (files_.file_details(p, &d) == win32::kSuccess && (d.attributes & FileDetails::kDirectory) == 0)
      return static_cast<std::int32_t>(0x800B0100u);  // TRUST_E_NOSIGNATURE
    return static_cast<std::int32_t>(0x80070002u);    // the file cannot be opened
  }

 private:
  std::vector<std::pair<std::string, std::uint32_t>> table_;
  Files& files_;
};

class RecordedPrograms final : public Programs {
 public:
  explicit RecordedPrograms(std::vector<ProgramRecord> programs) : programs_(std::move(programs)) {}
  win32::Status run(std::string_view command_line, ProgramOutput* out) override {
    for (const auto& p : programs_) {
      if (p.command == command_line) {
        *out = p.output;
        return win32::kSuccess;
      }
    }
    return win32::kFileNotFound;
  }

 private:
  std::vector<ProgramRecord> programs_;
};

class RecordedMachine final : public Machine {
 public:
  std::string name_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<ServiceManager> services_;
  std::unique_ptr<SystemFacts> system_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Programs> programs_;
  std::unique_ptr<Wmi> wmi_;
  std::unique_ptr<IpHelper> ip_;
  std::unique_ptr<WinTrust> wintrust_;
  std::unique_ptr<Processes> processes_;
  std::unique_ptr<SecurityCenter> wsc_;
  std::unique_ptr<CertificateStore> certs_;
  std::unique_ptr<Gpu> gpu_;

  MachineKind kind() const override { return MachineKind::Recorded; }
  std::string name() const override { return name_; }
  Registry& registry() override { return registry_ ? *registry_ : unavailable_registry(); }
  ServiceManager& services() override { return services_ ? *services_ : unavailable_services(); }
  SystemFacts& system() override { return system_ ? *system_ : unavailable_system(); }
  Files& files() override { return files_ ? *files_ : unavailable_files(); }
  Programs& programs() override { return programs_ ? *programs_ : unavailable_programs(); }
  Wmi& wmi() override { return wmi_ ? *wmi_ : Machine::wmi(); }
  IpHelper& ip_helper() override { return ip_ ? *ip_ : Machine::ip_helper(); }
  WinTrust& wintrust() override { return wintrust_ ? *wintrust_ : Machine::wintrust(); }
  Processes& processes() override { return processes_ ? *processes_ : Machine::processes(); }
  SecurityCenter& security_center() override { return wsc_ ? *wsc_ : Machine::security_center(); }
  CertificateStore& certificates() override { return certs_ ? *certs_ : Machine::certificates(); }
  Gpu& gpu() override { return gpu_ ? *gpu_ : Machine::gpu(); }
};

// Reads the file of one facility, when there is one, with its reader.
template <class F, class Facility>
std::expected<void, std::string> read_facility(const fs::path& file, F read, std::unique_ptr<Facility>* out) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  auto text = read_whole(file);
  if (!text) return std::unexpected(text.error());
  auto facility = read(*text, file.string());
  if (!facility) return std::unexpected(facility.error());
  *out = std::move(*facility);
  return {};
}

// Puts the registry faults of machine.toml on their keys and values.
std::expected<void, std::string> place_faults(RegTree& tree, const std::vector<FaultRecord>& faults,
                                              const std::string& file) {
  for (const auto& f : faults) {
    if (!f.key) continue;
    auto fail = [&](const std::string& why) {
      return std::unexpected(file + ":" + std::to_string(f.line) + ": " + why);
    };
    std::string error;
    RegKeyNode* k = tree.key_at(*f.key, false, &error);
    if (!error.empty()) return fail(error);
    if (!k) return fail("the fault's key is not in the registry: " + *f.key);
    if (f.value) {
      std::string call = f.call.value_or("");
      if (!call.empty() && !is_value_fault_call(call))
        return fail("unknown call `" + call + "` for a value fault (RegQueryValueExW, RegGetValueW, RegEnumValueW)");
      RegValueNode* v = k->find_value(utf8_to_utf16(*f.value));
      if (!v) return fail("the fault's value is not in the registry: " + *f.key + "\\" + *f.value);
      if (call.empty()) {
        for (const char* c : {"RegQueryValueExW", "RegGetValueW", "RegEnumValueW"}) v->faults[c] = f.code;
      } else {
        v->faults[call] = f.code;
      }
    } else {
      std::string call = f.call.value_or("RegOpenKeyExW");
      if (!is_key_fault_call(call))
        return fail("unknown call `" + call +
                    "` for a key fault (RegOpenKeyExW, RegEnumKeyExW, RegEnumValueW, RegQueryInfoKeyW, RegCloseKey)");
      k->faults[call] = f.code;
    }
  }
  return {};
}

}  // namespace
}  // namespace recorded

std::expected<std::shared_ptr<Machine>, std::string> load_recorded_machine(const std::filesystem::path& folder) {
  using namespace recorded;
  std::error_code ec;
  auto where = [&](const std::string& why) { return std::unexpected("recorded machine " + folder.string() + ": " + why); };
  if (!fs::is_directory(folder, ec)) return where("no such folder");
  fs::path toml = folder / "machine.toml";
  if (!fs::is_regular_file(toml, ec)) return where("machine.toml not found");
  auto text = read_whole(toml);
  if (!text) return std::unexpected(text.error());
  auto record = read_machine_file(*text, toml.string());
  if (!record) return std::unexpected(record.error());

  auto m = std::make_shared<RecordedMachine>();
  m->name_ = folder.filename().empty() ? folder.parent_path().filename().string() : folder.filename().string();
  fs::path reg_dir = folder / "registry";
  bool has_registry_fault = std::any_of(record->faults.begin(), record->faults.end(), [](const auto& f) { return f.key.has_value(); });
  if (fs::is_directory(reg_dir, ec)) {
    auto tree = std::make_unique<RegTree>();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(reg_dir, ec)) {
      if (e.path().extension() == ".reg") {
        files.push_back(e.path());
      } else {
        return where("registry/" + e.path().filename().string() + ": only .reg files belong in registry/");
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      auto bytes = read_whole(f);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto r = apply_reg_file(*tree, *bytes, f.string()); !r) return std::unexpected(r.error());
    }
    if (auto r = place_faults(*tree, record->faults, toml.string()); !r) return std::unexpected(r.error());
    m->registry_ = std::make_unique<RecordedRegistry>(std::move(tree));
  } else if (has_registry_fault) {
    return where("machine.toml has registry faults but there is no registry/ folder");
  }
  if (record->services) m->services_ = std::make_unique<RecordedServices>(*record->services, record->faults);
  if (record->system || record->known_folders || record->environment || !record->cpuid.empty() || record->drivers)
    m->system_ = std::make_unique<RecordedSystem>(*record);
  if (fs::is_directory(folder / "fs", ec)) m->files_ = std::make_unique<RecordedFiles>(folder / "fs");
  if (record->programs) m->programs_ = std::make_unique<RecordedPrograms>(*record->programs);
  // The facilities of their own files: an absent file leaves the facility unavailable.
  if (auto r = read_facility(folder / "wmi.toml", read_wmi_file, &m->wmi_); !r) return std::unexpected(r.error());
  if (auto r = read_facility(folder / "net.toml", read_net_file, &m->ip_); !r) return std::unexpected(r.error());
  if (auto r = read_facility(folder / "processes.toml", read_processes_file, &m->processes_); !r)
    return std::unexpected(r.error());
  if (auto r = read_facility(folder / "wsc.toml", read_wsc_file, &m->wsc_); !r) return std::unexpected(r.error());
  fs::path certs = folder / "certs.toml";
  if (fs::is_regular_file(certs, ec)) {
    auto certs_text = read_whole(certs);
    if (!certs_text) return std::unexpected(certs_text.error());
    auto recorded_certs = read_certs_file(*certs_text, certs.string(), folder);
    if (!recorded_certs) return std::unexpected(recorded_certs.error());
    m->certs_ = std::move(*recorded_certs);
  }
  if (auto r = read_facility(folder / "gpu.toml", read_gpu_file, &m->gpu_); !r) return std::unexpected(r.error());
  if (record->wintrust) m->wintrust_ = std::make_unique<RecordedWinTrust>(*record->wintrust, m->files());
  return std::shared_ptr<Machine>(std::move(m));
}

}  // namespace qnl_platform
