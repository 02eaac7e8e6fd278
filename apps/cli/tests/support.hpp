#pragma once
// Helpers shared by the cli tests: parsing an argument list in-process with a chosen environment,
// and running the built tarnu program.

#include <expected>
#include <map>
#include <string_view>
#include <string>
#include <vector>

#include "cli/tree.hpp"

namespace cli::testing {

using Env = std::map<std::string, std::string>;

EnvLookup env_of(const Env& env);

// Parses "tarnu" followed by `words`.
std::expected<Cli, ParseExit> parse_words(const std::vector<std::string>& words, const Env& env = {});

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built tarnu with `args` and the environment `env` plus this process's PATH (unless `env` has
// its own). Unless `env` names them,
// TARNU_STATE_DIR is a folder of this test process (`test_state_dir`) and CLOUD_PROXY_BASE_URL a
// loopback port where nothing listens, so no run reaches a real service or the user's files.
Ran run_tarnu(const std::vector<std::string>& args, const Env& env = {});

struct RunOptions {
  std::string cwd;          // the working folder (default: the test's own)
  std::string stdout_file;  // standard output goes to this file instead of being captured
};
Ran run_tarnu(const std::vector<std::string>& args, const Env& env, const RunOptions& options);

// The built tarnu left running with `args` and the environment of `run_tarnu`: its standard
// output is a pipe, or with `terminal` a pseudo-terminal; its standard error a pipe. A child still
// running when the object goes is killed. `cwd` is its working folder (default: the test's own).
// With `input`, its standard input is a pipe the test writes (`send_input`) and closes
// (`close_input`); otherwise /dev/null.
class RunningTarnu {
 public:
  RunningTarnu(const std::vector<std::string>& args, const Env& env = {}, bool terminal = false,
               const std::string& cwd = {}, bool input = false);
  ~RunningTarnu();
  RunningTarnu(const RunningTarnu&) = delete;
  RunningTarnu& operator=(const RunningTarnu&) = delete;

  // Reads its output until standard output holds `text` (true), or until it ends or 30 seconds
  // pass (false).
  bool wait_for_output(std::string_view text);
  // Sends SIGINT, reads the rest of its output and returns its exit status (128 + the signal
  // that ended it).
  int interrupt();
  // Waits up to `seconds` for it to end by itself (then kills it), reads the rest of its output
  // and returns its exit status.
  int wait(int seconds);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  int pid() const { return pid_; }
  // Reads its output for `ms` milliseconds.
  void read_for(int ms);
  void send_input(std::string_view bytes);
  void close_input();

 private:
  // Reads what is there within `ms` milliseconds; false once both streams have ended.
  bool pump(int ms);
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  std::string out_;
  std::string err_;
};

// A fresh folder of this test process, removed when the process ends.
std::string temp_dir();
// A machine of a run's own: the state folder (`dir`/state), home, the per-user and the
// machine-wide folders in `dir`, and no colours.
Env machine_env(const std::string& dir);

// The standard output of `/bin/sh -c command` (its status is not looked at).
std::string shell_output(const std::string& command);
// The bytes of a file ("" when it cannot be read).
std::string file_bytes(const std::string& path);

// The state folder `run_tarnu` uses by default.
const std::string& test_state_dir();

// tests/peers/fake_version_server.py on a free loopback port, stopped when this is destroyed.
class FakeVersionServer {
 public:
  // `options` are the fake's own (--status, --message, --delay, ...); it records its requests.
  explicit FakeVersionServer(const std::vector<std::string>& options);
  ~FakeVersionServer();
  FakeVersionServer(const FakeVersionServer&) = delete;
  FakeVersionServer& operator=(const FakeVersionServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/".
  std::string base_url() const;
  // The paths of the requests received so far, in order.
  std::vector<std::string> request_paths() const;
  // The header lines ("Name: value") of the requests received so far, one list per request.
  std::vector<std::vector<std::string>> request_headers() const;
  // Stops the fake; its port then refuses connections.
  void stop();

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string record_;
};

}  // namespace cli::testing
