#include "brevane_testing/pebble.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/codecs.hpp"

namespace brevane_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace qnl_platform_testing;

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) fail("command failed: " + command);
}

}  // namespace

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TempFolder::TempFolder() {
  const char* t = std::getenv("TMPDIR");
  fs::path parent = (t != nullptr && *t != '\0') ? fs::path(t) : fs::path("/tmp");
  std::string tmpl = (parent / "brevane-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp failed");
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path make_self_signed_certificate(const fs::path& folder, const std::string& name,
                                      const std::string& subject_alt_names) {
  const fs::path cert = folder / (name + "-cert.pem");
  const fs::path key = folder / (name + "-key.pem");
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" + name +
      " -addext subjectAltName=" + subject_alt_names + " -keyout " + key.string() + " -out " + cert.string());
  return cert;
}

Pebble Pebble::start(PebbleOptions options) {
  Pebble p;
  TempFolder folder;
  p.folder_ = folder.path();
  make_self_signed_certificate(p.folder_, "tls", "DNS:localhost,IP:127.0.0.1");

  brevane::Bytes key(48);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) fail("RAND_bytes");
  p.eab_key_ = qnl_wire::base64url_encode(key);

  const fs::path log = p.folder_ / "pebble.log";
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t port = free_port();
    const std::uint16_t management = free_port();
    const std::uint16_t dns = free_port();
    std::ofstream config(p.folder_ / "pebble-config.json");
    config << R"({"pebble":{"listenAddress":"127.0.0.1:)" << port << R"(","managementListenAddress":"127.0.0.1:)"
           << management << R"(","certificate":")" << p.tls_certificate_path().string() << R"(","privateKey":")"
           << p.tls_key_path().string() << R"(","httpPort":5002,"tlsPort":5001,"ocspResponderURL":"",)"
           << R"("externalAccountBindingRequired":)" << (options.eab_required ? "true" : "false")
           << R"(,"externalAccountMACKeys":{")" << kEabKeyId << R"(":")" << p.eab_key_ << R"("}}})";
    config.close();
    const std::vector<std::string> env{"PEBBLE_VA_ALWAYS_VALID=1", "PEBBLE_VA_NOSLEEP=1", "PEBBLE_AUTHZREUSE=0",
                                       "PEBBLE_WFE_NONCEREJECT=" + std::to_string(options.nonce_reject_percent)};
    pid_t pid = spawn({"pebble", "-config", (p.folder_ / "pebble-config.json").string(), "-dnsserver",
                       "127.0.0.1:" + std::to_string(dns)},
                      env, log, "PEBBLE_");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !exited(pid)) {
      if (can_connect(port)) {
        p.port_ = port;
        p.management_port_ = management;
        p.pid_ = pid;
        folder.release();  // the folder now belongs to `p`
        return Pebble(std::move(p));
      }
      std::this_thread::sleep_for(20ms);
    }
    stop(pid);  // lost a race for a port, or too slow: try again with others
  }
  fail("pebble did not start: " + read_text_file(log));
}

Pebble::Pebble(Pebble&& o) noexcept
    : folder_(std::exchange(o.folder_, {})),
      port_(o.port_),
      management_port_(o.management_port_),
      pid_(std::exchange(o.pid_, -1)),
      eab_key_(std::move(o.eab_key_)) {}

Pebble::~Pebble() {
  stop(pid_);
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string Pebble::directory_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dir"; }

std::string Pebble::tls_certificate_pem() const { return read_text_file(tls_certificate_path()); }

}  // namespace brevane_testing
