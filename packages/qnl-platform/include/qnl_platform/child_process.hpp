#pragma once
// A child program whose output the caller reads and whose end it waits for:
//
//   auto child = qnl_platform::ChildProcess::shell("printf 'a\\r\\nb'; exit 3");
//   // child->take_stdout() / take_stderr(): the read ends of its output pipes
//   auto status = co_await qnl_runtime::spawn_blocking([&] { return child->wait(); });
//   int code = status->exit_code();              // 3; 1 when a signal ended it
//
// Standard input is /dev/null; standard output and standard error are pipes; the working folder
// and the environment are inherited; the usual signals start at their default actions. A child still running when its handle is released is killed
// (SIGKILL) and reaped.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace qnl_platform {

// An owned file descriptor, closed with the object.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  ~OwnedFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership: the descriptor, no longer closed here.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct ExitStatus {
  std::optional<int> code;    // when the child exited
  std::optional<int> signal;  // when a signal ended it
  // The child's code when it exited; 1 when a signal ended it.
  int exit_code() const { return code ? *code : 1; }
  // The shell's convention: the code when it exited, 128 + the signal's number when one ended it.
  int shell_code() const { return code ? *code : signal ? 128 + *signal : 1; }
};

// The status `waitpid` gave, taken apart.
ExitStatus exit_status_of(int wait_status);

class ChildProcess {
 public:
  // `/bin/sh -c <command>`: the command is one argument, never split or quoted here.
  static std::expected<ChildProcess, std::error_code> shell(std::string_view command);
  // `program` (a path, or a name looked up in PATH) with `args`.
  static std::expected<ChildProcess, std::error_code> spawn(const std::string& program,
                                                           const std::vector<std::string>& args);

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ~ChildProcess();

  int pid() const;
  // The read ends of the output pipes (each can be taken once).
  OwnedFd take_stdout();
  OwnedFd take_stderr();
  // Waits for the end (blocking); the handle then no longer kills.
  std::expected<ExitStatus, std::error_code> wait();

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace qnl_platform
