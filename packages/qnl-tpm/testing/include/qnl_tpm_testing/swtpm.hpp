#pragma once
// A software TPM for tests: swtpm state manufactured once per build tree (with an endorsement
// key, EK and platform certificates, optionally a storage primary key at 0x81000001), copied into
// a private folder per test and served by `swtpm socket` on free loopback ports; optionally
// behind tpm2-abrmd on a private D-Bus session bus, for tests that open several contexts.
// Nothing is written outside the build tree and the test's own temporary folder. Failures throw
// std::runtime_error with the tool's output.
//
//   auto tpm = qnl_tpm_testing::Swtpm::start();
//   qnl_tpm_testing::ScopedEnv tcti("TARNU_TPM_TCTI", tpm.tcti());
//   auto ctx = qnl_tpm::tpm_context_new();
//
// A library's tests use it with `TEST_DEPS qnl_tpm_testing` in its tarnu_library() call; tests that
// need a TPM go in files named *_tpm_test.cpp (label "tpm"). Each test gets its own swtpm on its
// own ports, so `ctest -j` is safe.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qnl_tpm_testing {

enum class StateKind : std::uint8_t {
  Plain,    // EK with certificates, platform certificate
  WithSpk,  // the same and a storage primary key persisted at 0x81000001
  TwoBanks,  // as Plain, with the sha1 and sha256 PCR banks allocated (Plain has sha256 only)
};

// The folder of the manufactured state of `kind` (its TPM state in "state/", the local CA that
// signed the EK certificate in "localca/"). Made once, under a lock, by the first caller.
std::filesystem::path manufactured_state(StateKind kind);

// A child process of the test, stopped (SIGTERM, then SIGKILL) and reaped on destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)), name_(std::move(o.name_)) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ~ChildProcess() { stop(); }
  pid_t pid() const { return pid_; }
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class Swtpm {
 public:
  static Swtpm start(StateKind kind = StateKind::Plain);
  Swtpm(Swtpm&&) noexcept = default;
  Swtpm& operator=(Swtpm&&) noexcept = default;
  ~Swtpm();

  // "swtpm:host=127.0.0.1,port=N"
  std::string tcti() const;
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  const std::filesystem::path& folder() const { return folder_; }
  // Stops the TPM (its port then refuses connections).
  void stop() { process_.stop(); }
  // Stops the TPM and serves its state again (on other ports: read tcti() afresh), as after a
  // reboot of the machine: transient objects are gone, persistent ones and the seeds stay.
  void restart();

 private:
  Swtpm() = default;
  void serve();
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  ChildProcess process_;
};

// tpm2-abrmd in front of a swtpm, on a private D-Bus session bus that all brokers of this process
// share (started with the first, ended with the process). Starting it points this process's
// DBUS_SESSION_BUS_ADDRESS at that bus.
class Abrmd {
 public:
  static Abrmd start(const Swtpm& tpm);
  Abrmd(Abrmd&&) noexcept = default;
  Abrmd& operator=(Abrmd&&) noexcept = default;
  ~Abrmd();

  // "tabrmd:bus_type=session,bus_name=..."
  std::string tcti() const;

 private:
  Abrmd() = default;
  std::filesystem::path folder_;
  std::string bus_name_;
  ChildProcess broker_;
};

// Sets an environment variable for the scope, restoring the former value after it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs a tpm2-tools command line (`args`, a shell text) against `tcti` and returns its standard
// output; standard error is dropped.
std::string tpm2_tool(const std::string& tcti, const std::string& args);
// The same, also answering the exit status.
std::pair<int, std::string> tpm2_tool_status(const std::string& tcti, const std::string& args);

// A loopback port on which nothing listens.
std::uint16_t closed_port();

// The number of threads of this process named `name`.
std::size_t thread_count_named(std::string_view name);

}  // namespace qnl_tpm_testing
