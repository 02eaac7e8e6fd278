#include "qnl_platform/process_launch.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace qnl_platform {

std::expected<void, std::error_code> launch_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s;
  argv_s.reserve(args.size() + 1);
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH only for names without "/"; an empty name fails with ENOENT.
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), ::environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<void, std::error_code> open_url_with_system_opener(const std::string& url) {
  return launch_detached("xdg-open", {url});
}

}  // namespace qnl_platform
