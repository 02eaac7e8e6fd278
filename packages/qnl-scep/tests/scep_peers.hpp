#pragma once
// Test peers of the SCEP client: Debian's scepserver (with a throwaway RSA CA) and the project's
// own SCEP responder (tests/peers/scep_responder.py), each run as a child process for one test,
// plus the helpers the tests share: a software key provider, openssl runs.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/der.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"

namespace scep_test {

// A private folder removed on destruction.
using Folder = qnl_platform_testing::TempDir;

// A child process stopped (SIGTERM, then SIGKILL) and reaped on destruction.
class Child {
 public:
  // Standard output goes to a pipe (read with `read_line`) unless `output` names a file.
  static std::unique_ptr<Child> start(const std::vector<std::string>& argv, const std::filesystem::path& output = {});
  ~Child();
  // One line of the child's standard output (without its line break); throws after 20 s.
  std::string read_line();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// Waits until something accepts connections on 127.0.0.1:port; throws after 20 s.
void wait_for_port(std::uint16_t port);

// Runs a command through /bin/sh; answers its exit status and standard output (stderr joined).
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run_command(const std::string& command);
void write_file(const std::filesystem::path& p, foundation::ByteView bytes);
foundation::Bytes read_file(const std::filesystem::path& p);

// Debian's scepserver with a new 2048-bit CA, on a free port.
class ScepServer {
 public:
  explicit ScepServer(const std::string& challenge);
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/scep"; }
  // The CA certificate (DER) and its key as an unencrypted PEM file.
  const foundation::Bytes& ca_der() const { return ca_der_; }
  std::filesystem::path ca_key_pem() const { return folder_.path() / "ca-key.pem"; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  Folder folder_;
  std::uint16_t port_ = 0;
  foundation::Bytes ca_der_;
  std::unique_ptr<Child> child_;
};

// A software key provider over an in-memory store, and a new key of the given type in it.
std::shared_ptr<const foundation::KeyProvider2> software_key_provider(qnl_runtime::Runtime& rt,
                                                                      const std::filesystem::path& folder);
foundation::KeyInfo create_key(qnl_runtime::Runtime& rt, const foundation::KeyProvider2& provider,
                               foundation::KeyType type);

// Moves this process into a private network namespace (loopback up) when the system allows it,
// so that the peers' listening sockets are seen by nobody else. Call before any thread starts.
bool enter_private_network();

}  // namespace scep_test
