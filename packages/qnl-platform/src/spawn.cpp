#include "spawn.hpp"

#include <csignal>

namespace qnl_platform::detail {

SpawnAttributes::SpawnAttributes() {
  posix_spawnattr_init(&attr_);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr_, &defaults);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }

int spawn(pid_t* pid, const std::string& program, const posix_spawn_file_actions_t* actions, char* const* argv,
          char* const* envp) {
  SpawnAttributes attr;
  return program.find('/') == std::string::npos ? ::posix_spawnp(pid, program.c_str(), actions, attr.get(), argv, envp)
                                                : ::posix_spawn(pid, program.c_str(), actions, attr.get(), argv, envp);
}

}  // namespace qnl_platform::detail
