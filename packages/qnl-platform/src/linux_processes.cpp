#include "linux_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "qnl_platform/utf16.hpp"

namespace qnl_platform::detail {

namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

std::string proc(std::uint32_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

bool exists(std::uint32_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// At most `max` bytes of a /proc file; false when it cannot be opened (errno kept).
bool read_capped(const std::string& path, std::size_t max, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  while (out->size() < max) {
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, max - out->size()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out->append(buf, static_cast<std::size_t>(r));
  }
  int saved = errno;
  ::close(fd);
  errno = saved;
  return true;
}

std::optional<std::string> link_target(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  // A deleted executable reads "/path (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

struct Stat {
  std::string comm;
  std::uint32_t ppid = 0;
  std::uint64_t start_ticks = 0;
};

std::optional<Stat> read_stat(std::uint32_t pid) {
  std::string text;
  if (!read_capped(proc(pid, "stat"), 4096, &text)) return std::nullopt;
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Stat s;
  s.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // After the name: state (3), ppid (4), ... starttime (22).
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 4) s.ppid = static_cast<std::uint32_t>(std::stoul(field));
    if (i == 22) s.start_ticks = std::stoull(field);
  }
  return s;
}

std::uint64_t boot_time_seconds() {
  std::ifstream in("/proc/stat");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace

std::optional<ProcessEntry> linux_process_entry(std::uint32_t pid) {
  auto st = read_stat(pid);
  if (!st) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.parent_pid = st->ppid;
  // The executable's file name when it can be read, else the kernel's (short) name.
  auto exe = link_target(proc(pid, "exe"));
  std::string file = exe ? exe->substr(exe->find_last_of('/') + 1) : st->comm;
  entry.exe_file = utf8_to_utf16(file);
  return entry;
}

namespace {

class LinuxProcesses final : public Processes {
 public:
  win32::Status snapshot(std::vector<ProcessEntry>* out) override {
    out->clear();
    DIR* d = ::opendir("/proc");
    if (!d) return win32::kAccessDenied;
    while (dirent* e = ::readdir(d)) {
      std::uint32_t pid = 0;
      std::string_view name(e->d_name);
      auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (ec != std::errc() || p != name.data() + name.size()) continue;
      auto entry = linux_process_entry(pid);
      if (!entry) continue;  // gone meanwhile
      out->push_back(std::move(*entry));
    }
    ::closedir(d);
    return win32::kSuccess;
  }
  win32::Status image_path(std::uint32_t pid, std::u16string* out) override {
    auto exe = link_target(proc(pid, "exe"));
    if (!exe) return exists(pid) ? win32::kAccessDenied : win32::kInvalidParameter;
    *out = utf8_to_utf16(*exe);
    return win32::kSuccess;
  }
  // Access tokens, SIDs and privileges are Windows facts: the Linux host has none.
  win32::Status open_process(std::uint32_t, std::uint32_t, win32::Handle*) override { return win32::kNotSupported; }
  win32::Status open_process_token(win32::Handle, std::uint32_t, win32::Handle*) override {
    return win32::kNotSupported;
  }
  win32::Status token_information(win32::Handle, TokenClass, void*, std::uint32_t, std::uint32_t*) override {
    return win32::kNotSupported;
  }
  win32::Status lookup_privilege_name(std::uint64_t, char16_t*, std::uint32_t*) override {
    return win32::kNotSupported;
  }
  win32::Status lookup_account_sid(const std::uint8_t*, char16_t*, std::uint32_t*, char16_t*, std::uint32_t*) override {
    return win32::kNotSupported;
  }
  win32::Status close_handle(win32::Handle) override { return win32::kSuccess; }

  win32::Status process_facts(std::uint32_t pid, ProcessFacts* out) override {
    auto exe = link_target(proc(pid, "exe"));
    if (!exe) return exists(pid) ? win32::kAccessDenied : win32::kInvalidParameter;
    ProcessFacts f;
    f.image_path = utf8_to_utf16(*exe);
    std::string cmdline;
    if (read_capped(proc(pid, "cmdline"), 1 << 20, &cmdline)) {
      std::size_t start = 0;
      while (start < cmdline.size()) {
        auto end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        f.command_line.push_back(utf8_to_utf16(cmdline.substr(start, end - start)));
        start = end + 1;
      }
    }
    if (auto st = read_stat(pid)) {
      static const std::uint64_t boot = boot_time_seconds();
      static const long ticks = ::sysconf(_SC_CLK_TCK);
      std::uint64_t unix_seconds = boot + st->start_ticks / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100);
      f.creation_time = (unix_seconds + kSecondsFrom1601To1970) * 10'000'000ull;
    }
    *out = std::move(f);
    return win32::kSuccess;
  }
  std::uint32_t current_pid() override { return static_cast<std::uint32_t>(::getpid()); }
  win32::Status environment_block(std::uint32_t pid, std::size_t max_bytes, std::u16string* out,
                                  std::uint64_t* full_bytes) override {
    std::string raw;
    if (!read_capped(proc(pid, "environ"), max_bytes + 1, &raw))
      return exists(pid) ? win32::kAccessDenied : win32::kInvalidParameter;
    *full_bytes = raw.size();
    if (raw.size() > max_bytes) raw.resize(max_bytes);
    *out = utf8_to_utf16(raw);
    return win32::kSuccess;
  }
};

}  // namespace

Processes& linux_processes() {
  static LinuxProcesses p;
  return p;
}

}  // namespace qnl_platform::detail
