#pragma once
// A child program that shares this process's terminal: standard input, output and error are
// ours, it stays in our process group (so the terminal's interrupts reach it too), and it starts
// with SIGINT, SIGQUIT, SIGPIPE, SIGTERM and SIGHUP at their default actions and no signal
// blocked, whatever this process does with them. The caller waits on its own event loop for the
// pidfd to turn readable, then reaps:
//
//   qnl_platform::ProcessSpec spec{"claude", {"--resume"}, qnl_platform::inherited_environment(), {}};
//   auto child = qnl_platform::TerminalProcess::start(spec);
//   qnl_platform::OwnedFd ended = child->take_pidfd();   // readable once the child has ended
//   ... wait for `ended` ...
//   auto status = child->reap();                        // status->shell_code(): 44, 130, ...
//
// A child still running when its handle is released is killed (SIGKILL) and reaped.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qnl_platform/child_process.hpp"

namespace qnl_platform {

struct ProcessSpec {
  std::string program;  // a path, or a name looked up in PATH
  std::vector<std::string> args;
  std::vector<std::string> env;  // the whole environment, "NAME=value" entries
  std::optional<std::filesystem::path> working_dir;
};

// This process's environment as "NAME=value" entries, then the environment overlay's entries for
// names it lacks.
std::vector<std::string> inherited_environment();

class TerminalProcess {
 public:
  static std::expected<TerminalProcess, std::error_code> start(const ProcessSpec& spec);

  TerminalProcess(TerminalProcess&&) noexcept;
  TerminalProcess& operator=(TerminalProcess&&) noexcept;
  ~TerminalProcess();

  int pid() const;
  // A descriptor that turns readable once the child has ended (taken once).
  OwnedFd take_pidfd();
  // Collects the ended child's status (blocks while it still runs); the handle then no longer kills.
  std::expected<ExitStatus, std::error_code> reap();
  // SIGKILL (nothing once reaped).
  std::expected<void, std::error_code> kill();

  struct State;

 private:
  explicit TerminalProcess(std::unique_ptr<State> st);
  void release();
  std::unique_ptr<State> st_;
};

}  // namespace qnl_platform
