#include "qnl_tpm_testing/swtpm.hpp"

#include "qnl_platform_testing/test_process.hpp"
#include "tarnu_testing/folders.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qnl_tpm_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using qnl_platform_testing::can_connect;
using qnl_platform_testing::fail;
using qnl_platform_testing::port_bindable;
using qnl_platform_testing::spawn;
using qnl_platform_testing::wait_exit;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text;
  if (!out) fail("cannot write " + p.string());
}

fs::path make_temp_dir(const fs::path& parent, const std::string& prefix) {
  fs::create_directories(parent);
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp failed in " + parent.string());
  return tmpl;
}

fs::path temp_root() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? fs::path(t) : fs::path("/tmp");
}

// A port P such that P and P + 1 are both free (swtpm's server and control ports).
std::uint16_t free_port_pair() {
  for (int i = 0; i < 100; ++i) {
    std::uint16_t p = 0;
    if (!port_bindable(0, &p) || p == 0 || p >= 65535) continue;
    if (port_bindable(static_cast<std::uint16_t>(p + 1), nullptr)) return p;
  }
  fail("no free pair of loopback ports");
}

std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

// A program's full path from PATH (swtpm_setup wants one for its certificate tool).
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

void manufacture(StateKind kind, const fs::path& target) {
  const fs::path work = make_temp_dir(target.parent_path(), ".making-");
  const fs::path state = work / "state";
  const fs::path ca = work / "localca";
  const fs::path config = work / "config";
  fs::create_directories(state);
  fs::create_directories(ca);
  fs::create_directories(config);
  write_file(config / "swtpm_setup.conf",
             fmt::format("create_certs_tool = {1}\n"
                         "create_certs_tool_config = {0}/swtpm-localca.conf\n"
                         "create_certs_tool_options = {0}/swtpm-localca.options\n"
                         "active_pcr_banks = {2}\n",
                         config.string(), find_program("swtpm_localca"),
                         kind == StateKind::TwoBanks ? "sha1,sha256" : "sha256"));
  write_file(config / "swtpm-localca.conf", fmt::format("statedir = {0}\n"
                                                        "signingkey = {0}/signkey.pem\n"
                                                        "issuercert = {0}/issuercert.pem\n"
                                                        "certserial = {0}/certserial\n",
                                                        ca.string()));
  write_file(config / "swtpm-localca.options",
             "--platform-manufacturer tarnu\n--platform-version 2.1\n--platform-model swtpm\n");
  std::vector<std::string> argv = {"swtpm_setup", "--tpm2", "--tpm-state", state.string(), "--createek",
                                   "--create-ek-cert", "--create-platform-cert", "--config",
                                   (config / "swtpm_setup.conf").string(), "--overwrite"};
  if (kind == StateKind::WithSpk) argv.push_back("--create-spk");
  const fs::path log = work / "swtpm_setup.log";
  pid_t pid = spawn(argv,
                    {"XDG_CONFIG_HOME=" + config.string(), "HOME=" + work.string(),
                     "TMPDIR=" + work.string()},
                    log);
  int code = wait_exit(pid);
  if (code != 0 || !fs::exists(state / "tpm2-00.permall")) {
    std::string out = read_file(log);
    fs::remove_all(work);
    fail(fmt::format("swtpm_setup failed ({}): {}", code, out));
  }
  fs::rename(work, target);
}

}  // namespace

fs::path manufactured_state(StateKind kind) {
  const fs::path root = fs::path(tarnu_testing::build_dir()) / "qnl_tpm_swtpm";
  fs::create_directories(root);
  const fs::path target =
      root / (kind == StateKind::Plain ? "plain" : kind == StateKind::WithSpk ? "spk" : "two-banks");
  if (fs::exists(target / "state" / "tpm2-00.permall")) return target;
  const fs::path lock_path = root / ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open " + lock_path.string());
  ::flock(fd, LOCK_EX);
  try {
    if (!fs::exists(target / "state" / "tpm2-00.permall")) {
      fs::remove_all(target);
      manufacture(kind, target);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return target;
}

// ---------------------------------------------------------------------------------------------

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    name_ = std::move(o.name_);
  }
  return *this;
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  if (qnl_platform_testing::exited(pid_)) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop() {
  qnl_platform_testing::stop(pid_);
  pid_ = -1;
}

// ---------------------------------------------------------------------------------------------

Swtpm Swtpm::start(StateKind kind) {
  const fs::path base = manufactured_state(kind);
  Swtpm tpm;
  tpm.folder_ = make_temp_dir(temp_root(), "qnl-tpm-swtpm-");
  fs::copy_file(base / "state" / "tpm2-00.permall", tpm.folder_ / "tpm2-00.permall");
  tpm.serve();
  return tpm;
}

void Swtpm::restart() {
  process_.stop();
  serve();
}

void Swtpm::serve() {
  const fs::path log = folder_ / "swtpm.log";
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t port = free_port_pair();
    ChildProcess p(spawn({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + folder_.string(), "--server",
                          fmt::format("type=tcp,port={},bindaddr=127.0.0.1", port), "--ctrl",
                          fmt::format("type=tcp,port={},bindaddr=127.0.0.1", port + 1), "--flags",
                          "not-need-init,startup-clear"},
                         {}, log),
                   "swtpm");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline && p.running()) {
      if (can_connect(static_cast<std::uint16_t>(port + 1)) && can_connect(port)) {
        port_ = port;
        process_ = std::move(p);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Lost a race for the ports, or too slow: try again with others.
  }
  std::string out = read_file(log);
  fs::remove_all(folder_);
  folder_.clear();
  fail("swtpm did not start: " + out);
}

Swtpm::~Swtpm() {
  process_.stop();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string Swtpm::tcti() const { return fmt::format("swtpm:host=127.0.0.1,port={}", port_); }

// ---------------------------------------------------------------------------------------------

namespace {

// The D-Bus session bus of this process's brokers: started by the first broker and kept until
// the process ends. The broker's client library reaches the session bus through GLib, which keeps
// its first connection to it for the life of the process, so a bus of each broker's own would
// leave every broker after the first out of reach.
struct SessionBus {
  fs::path folder;
  std::string address;
  ChildProcess daemon;
  pid_t owner = ::getpid();

  SessionBus() {
    folder = make_temp_dir(temp_root(), "qnl-tpm-dbus-");
    const fs::path socket = folder / "bus";
    address = "unix:path=" + socket.string();
    // A configuration of our own: nothing from the host's bus set-up (service folders, policies).
    write_file(folder / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>" + address + "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    daemon = ChildProcess(spawn({"dbus-daemon", "--config-file=" + (folder / "bus.conf").string(), "--nofork",
                                 "--nopidfile"},
                                {}, folder / "dbus.log"),
                          "dbus-daemon");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(socket)) {
      if (std::chrono::steady_clock::now() > deadline || !daemon.running()) {
        fail("dbus-daemon did not start: " + read_file(folder / "dbus.log"));
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~SessionBus() {
    // A forked copy of this process that ends through exit() leaves the bus to its owner.
    if (::getpid() != owner) {
      new ChildProcess(std::move(daemon));
      return;
    }
    daemon.stop();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

SessionBus& session_bus() {
  static SessionBus bus;
  if (!bus.daemon.running()) fail("the tests' dbus-daemon has ended: " + read_file(bus.folder / "dbus.log"));
  return bus;
}

}  // namespace

Abrmd Abrmd::start(const Swtpm& tpm) {
  const std::string address = session_bus().address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  Abrmd a;
  a.folder_ = make_temp_dir(temp_root(), "qnl-tpm-abrmd-");
  a.bus_name_ = "com.intel.tss2.Tabrmd.q" + random_suffix();
  a.broker_ = ChildProcess(spawn({"tpm2-abrmd", "--session", "--tcti=" + tpm.tcti(), "--dbus-name=" + a.bus_name_,
                                  "--max-sessions=4", "--allow-root"},
                                 {"DBUS_SESSION_BUS_ADDRESS=" + address, "TSS2_LOG=all+NONE"},
                                 a.folder_ / "abrmd.log"),
                           "tpm2-abrmd");
  const std::string conf = a.tcti();
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (true) {
    TSS2_TCTI_CONTEXT* t = nullptr;
    if (Tss2_TctiLdr_Initialize(conf.c_str(), &t) == TSS2_RC_SUCCESS) {
      Tss2_TctiLdr_Finalize(&t);
      return a;
    }
    if (std::chrono::steady_clock::now() > deadline || !a.broker_.running()) {
      fail("tpm2-abrmd did not start: " + read_file(a.folder_ / "abrmd.log"));
    }
    std::this_thread::sleep_for(20ms);
  }
}

Abrmd::~Abrmd() {
  broker_.stop();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string Abrmd::tcti() const { return "tabrmd:bus_type=session,bus_name=" + bus_name_; }

// ---------------------------------------------------------------------------------------------

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::pair<int, std::string> tpm2_tool_status(const std::string& tcti, const std::string& args) {
  const std::string command = "TSS2_LOG=all+NONE TPM2TOOLS_TCTI='" + tcti + "' " + args + " 2>/dev/null";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {-1, out};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string tpm2_tool(const std::string& tcti, const std::string& args) { return tpm2_tool_status(tcti, args).second; }

std::uint16_t closed_port() {
  for (int i = 0; i < 100; ++i) {
    std::uint16_t p = 0;
    if (port_bindable(0, &p) && p != 0 && !can_connect(p)) return p;
  }
  fail("no closed loopback port");
}

std::size_t thread_count_named(std::string_view name) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::string comm = read_file(entry.path() / "comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
    if (comm == name) ++n;
  }
  return n;
}

}  // namespace qnl_tpm_testing
