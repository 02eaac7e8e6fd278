#include "support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "term_style/style.hpp"

namespace cli::testing {

using namespace term_style;
namespace {

// In-process tests compare plain text.
const bool plain_output = [] {
  set_color_override(false);
  return true;
}();

std::vector<std::string> tarnu_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TARNU_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> tarnu_env(const Env& env) {
  std::vector<std::string> env_s;
  if (const char* path = std::getenv("PATH"); path != nullptr && !env.contains("PATH")) {
    env_s.push_back(std::string("PATH=") + path);
  }
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  if (!env.contains("TARNU_STATE_DIR")) env_s.push_back("TARNU_STATE_DIR=" + test_state_dir());
  // Port 9 (discard) on loopback: nothing listens there, so the version check fails at once.
  if (!env.contains("CLOUD_PROXY_BASE_URL")) env_s.push_back("CLOUD_PROXY_BASE_URL=http://127.0.0.1:9/");
  return env_s;
}

// Pointers into `strings`, ended by a null pointer.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

EnvLookup env_of(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

std::expected<Cli, ParseExit> parse_words(const std::vector<std::string>& words, const Env& env) {
  (void)plain_output;
  std::vector<std::string> args{"tarnu"};
  args.insert(args.end(), words.begin(), words.end());
  return try_parse_cli(args, env_of(env));
}

Ran run_tarnu(const std::vector<std::string>& args, const Env& env) { return run_tarnu(args, env, RunOptions{}); }

Ran run_tarnu(const std::vector<std::string>& args, const Env& env, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdout_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file.c_str(), O_WRONLY, 0);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> argv_s = tarnu_argv(args);
  std::vector<char*> argv = c_strings(argv_s);
  std::vector<std::string> env_s = tarnu_env(env);
  std::vector<char*> envp = c_strings(env_s);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, TARNU_EXE.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + TARNU_EXE);

  Ran ran;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

Env machine_env(const std::string& dir) {
  const std::filesystem::path d(dir);
  return {{"TARNU_STATE_DIR", (d / "state").string()}, {"HOME", (d / "home").string()},
          {"USERPROFILE", (d / "home").string()},      {"LOCALAPPDATA", (d / "local").string()},
          {"APPDATA", (d / "local").string()},         {"PROGRAMDATA", (d / "machine").string()},
          {"NO_COLOR", "1"}};
}

RunningTarnu::RunningTarnu(const std::vector<std::string>& args, const Env& env, bool terminal, const std::string& cwd,
                           bool input) {
  int in_pipe[2] = {-1, -1};
  if (input && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (terminal) {
    if (::openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  } else if (::pipe(out_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv_s = tarnu_argv(args);
  std::vector<char*> argv = c_strings(argv_s);
  std::vector<std::string> env_s = tarnu_env(env);
  std::vector<char*> envp = c_strings(env_s);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, TARNU_EXE.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (input) ::close(in_pipe[0]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  in_fd_ = in_pipe[1];
  if (rc != 0) throw std::runtime_error("cannot start " + TARNU_EXE);
  pid_ = pid;
}

void RunningTarnu::read_for(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline && pump(50)) {
  }
}

void RunningTarnu::send_input(std::string_view bytes) {
  if (in_fd_ >= 0) (void)::write(in_fd_, bytes.data(), bytes.size());
}

void RunningTarnu::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

RunningTarnu::~RunningTarnu() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  close_input();
}

bool RunningTarnu::pump(int ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  if (::poll(fds, 2, ms) <= 0) return true;
  int* owners[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n <= 0) {
      // A pseudo-terminal whose other side closed reads EIO.
      ::close(fds[i].fd);
      *owners[i] = -1;
    } else {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool RunningTarnu::wait_for_output(std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !pump(100)) return out_.find(text) != std::string::npos;
  }
  return true;
}

int RunningTarnu::interrupt() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGINT);
  return wait(30);
}

int RunningTarnu::wait(int seconds) {
  if (pid_ <= 0) return -1;
  // The ended child closes its side; a pseudo-terminal may stay readable until it is reaped.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    pump(50);
  }
  pid_ = -1;
  // What it started may still hold its output open: read for a bounded while only.
  const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < drained && pump(50)) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// Folders made by `temp_dir`, removed at exit.
struct TempDirs {
  std::vector<std::filesystem::path> dirs;
  ~TempDirs() {
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};
TempDirs g_temp_dirs;

}  // namespace

std::string shell_output(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-cli-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  g_temp_dirs.dirs.emplace_back(pattern);
  return pattern;
}

const std::string& test_state_dir() {
  static const std::string dir = temp_dir();
  return dir;
}

FakeVersionServer::FakeVersionServer(const std::vector<std::string>& options) {
  record_ = temp_dir() + "/requests.txt";
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> argv_s{"/usr/bin/python3", TARNU_SOURCE_DIR + "/tests/peers/fake_version_server.py",
                                  "--record", record_};
  argv_s.insert(argv_s.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv_s[0].c_str(), &actions, nullptr, argv.data(), ::environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    throw std::runtime_error("cannot start the fake version server");
  }
  pid_ = pid;
  // The first line is the port.
  std::string line;
  char c;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out_pipe[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    stop();
    throw std::runtime_error("the fake version server gave no port: " + line);
  }
}

FakeVersionServer::~FakeVersionServer() { stop(); }

void FakeVersionServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string FakeVersionServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

namespace {
std::vector<std::string> record_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}
}  // namespace

std::vector<std::string> FakeVersionServer::request_paths() const {
  std::vector<std::string> out;
  for (const auto& line : record_lines(record_)) {
    const auto blank = line.find(' ');
    const auto tab = line.find('\t');
    out.push_back(line.substr(blank + 1, tab == std::string::npos ? std::string::npos : tab - blank - 1));
  }
  return out;
}

std::vector<std::vector<std::string>> FakeVersionServer::request_headers() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& line : record_lines(record_)) {
    std::vector<std::string> headers;
    std::size_t pos = line.find('\t');
    while (pos != std::string::npos) {
      const std::size_t next = line.find('\t', pos + 1);
      headers.push_back(line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
      pos = next;
    }
    out.push_back(std::move(headers));
  }
  return out;
}

}  // namespace cli::testing
