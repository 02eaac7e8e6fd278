#include "scep_peers.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_platform_testing/test_process.hpp"

namespace scep_test {

namespace fs = std::filesystem;

std::unique_ptr<Child> Child::start(const std::vector<std::string>& argv, const fs::path& output) {
  int fds[2] = {-1, -1};
  if (output.empty() && ::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (output.empty()) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
    } else {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  auto child = std::unique_ptr<Child>(new Child());
  child->pid_ = pid;
  if (output.empty()) {
    ::close(fds[1]);
    child->out_ = fds[0];
  }
  return child;
}

Child::~Child() {
  if (out_ >= 0) ::close(out_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string Child::read_line() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no line from the peer");
    fd_set set;
    FD_ZERO(&set);
    FD_SET(out_, &set);
    timeval tv{0, 200000};
    if (::select(out_ + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the peer ended before writing a line");
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

void wait_for_port(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (qnl_platform_testing::can_connect(port)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("nothing listens on port " + std::to_string(port));
}

CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void write_file(const fs::path& p, foundation::ByteView bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

foundation::Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return foundation::Bytes(std::istreambuf_iterator<char>(in), {});
}

ScepServer::ScepServer(const std::string& challenge) {
  const fs::path depot = folder_.path() / "depot";
  auto init = run_command("cd '" + folder_.path().string() + "' && scepserver ca -init -keySize 2048 -depot depot");
  if (init.status != 0) throw std::runtime_error("scepserver ca -init: " + init.output);
  auto der = run_command("openssl x509 -in '" + (depot / "ca.pem").string() + "' -outform DER -out '" +
                         (folder_.path() / "ca.der").string() + "' && openssl rsa -passin pass: -in '" +
                         (depot / "ca.key").string() + "' -out '" + ca_key_pem().string() + "'");
  if (der.status != 0) throw std::runtime_error("CA files: " + der.output);
  ca_der_ = read_file(folder_.path() / "ca.der");
  port_ = qnl_platform_testing::free_port();
  child_ = Child::start({"scepserver", "-depot", depot.string(), "-port", std::to_string(port_), "-challenge", challenge},
                        folder_.path() / "scepserver.log");
  wait_for_port(port_);
}

bool enter_private_network_now();

std::shared_ptr<const foundation::KeyProvider2> software_key_provider(qnl_runtime::Runtime& rt,
                                                                      const fs::path& folder) {
  auto p = rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(":memory:", folder / "seal.key"));
  if (!p) throw std::runtime_error("software key provider: " + p.error().report());
  return *p;
}

foundation::KeyInfo create_key(qnl_runtime::Runtime& rt, const foundation::KeyProvider2& provider,
                               foundation::KeyType type) {
  foundation::CreateKeyRequest req;
  req.key_type = type;
  auto r = rt.block_on(provider.create_key(std::move(req), foundation::UsageSecrets::none(), std::nullopt, std::nullopt));
  if (!r) throw std::runtime_error("create key: " + foundation::to_string(r.error()));
  return r->info;
}

bool enter_private_network() {
  // Once per process, whichever test file asks first.
  static const bool entered = [] { return enter_private_network_now(); }();
  return entered;
}

bool enter_private_network_now() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNET) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    auto write = [](const char* path, const std::string& text) {
      std::ofstream f(path);
      f << text;
      return static_cast<bool>(f.flush());
    };
    write("/proc/self/setgroups", "deny");
    write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
    write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (up) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(s);
  return up;
}

}  // namespace scep_test
