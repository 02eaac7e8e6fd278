#pragma once
// A test peer from tests/peers run for one test: started with its arguments, its first line of
// standard output (the JSON line with its ports) read, stopped (SIGTERM, then reaped) with the
// object or by `stop()`.
//
//   qnl_platform_testing::PeerProcess peer("http_test_peer.py", {"--cert", cert, "--key", key});
//   auto ports = qnl_wire::parse_json(peer.first_line());

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tarnu_testing/folders.hpp"

namespace qnl_platform_testing {

class PeerProcess {
 public:
  // `script` is a file name in tests/peers, run by /usr/bin/python3.
  PeerProcess(const std::string& script, const std::vector<std::string>& args = {}) {
    const std::string path = tarnu_testing::source_path("tests/peers/" + script);
    std::vector<std::string> argv_text{"python3", path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execv("/usr/bin/python3", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
    ::close(fds[0]);
    if (line_.empty()) {
      stop();
      throw std::runtime_error(script + " did not start");
    }
  }
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  const std::string& first_line() const { return line_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

}  // namespace qnl_platform_testing
