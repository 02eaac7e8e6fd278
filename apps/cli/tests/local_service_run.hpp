#pragma once
// The local service run as a program (`tarnu authenticator start --foreground`) on a machine of
// its own (every folder it may write in a temporary folder), raw loopback HTTP to it, its log
// lines and credentials seeded for it.
//
//   authenticator_testing::CloudProxyPeer cloud;
//   Machine m;
//   const Seeded who = seed(m, cloud);
//   Service service(m, cloud.base_url(), pt::free_port());
//   ASSERT_TRUE(service.wait_healthy()) << service.output();
//   Reply r = http(service.port(), request("PUT", "/auth/session?credential_id=" + who.id, service.port()));

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_wire/value.hpp"

namespace cli::service_testing {

struct Reply {
  int status = 0;
  std::string head;  // status line and headers, without the blank line
  std::string body;  // as sent (chunk framing included)
};

// One request over a fresh loopback connection; status 0 when nothing usable came back. With
// `until_first_event` the reading stops once the head and the body's first event (up to a blank
// line) are in, for event streams that stay open.
Reply http(std::uint16_t port, const std::string& request, bool until_first_event = false);

// A request with `Host`, `Connection: close` and an empty body, then `extra` header lines.
std::string request(const std::string& method, const std::string& path, std::uint16_t port,
                    const std::string& extra = "", std::optional<std::string> host = std::nullopt);
// The same with a JSON body.
std::string json_request(const std::string& method, const std::string& path, std::uint16_t port,
                         const std::string& body, const std::string& extra = "");

// The head and the first event of an event stream (the connection is then closed).
Reply first_event(std::uint16_t port, const std::string& request);

// The payload of a chunked body (the chunks joined), as far as it goes.
std::string dechunk(std::string_view body);

// An open connection whose answer is read piece by piece (event streams).
class OpenStream {
 public:
  OpenStream(std::uint16_t port, const std::string& request);
  ~OpenStream();
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;

  // Reads until everything received holds `text` (true) or the connection ends or `wait` passes.
  bool read_until(std::string_view text, std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Reads until the peer closes (true) or `wait` passes.
  bool read_until_closed(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Everything received so far.
  const std::string& received() const { return data_; }
  int status() const;
  std::string head() const;
  std::string body() const;

 private:
  // Waits for bytes (or the end) until `until`; false once that time has passed.
  bool read_more(std::chrono::steady_clock::time_point until);
  int fd_ = -1;
  bool closed_ = false;
  std::string data_;
};

// A machine of the service's own: every folder it may write in a temporary folder.
struct Machine {
  qnl_platform_testing::TempDir dir{"tarnu-authenticator"};
  std::filesystem::path state() const { return dir.path() / "state"; }
  std::filesystem::path log_dir(const std::string& profile = "default") const;
  std::vector<std::string> env(const std::string& cloud) const;
};

// The service's log lines (JSON), from its log folder's files.
std::vector<qnl_wire::JsonValue> log_lines(const std::filesystem::path& dir);
std::string text_of(const qnl_wire::JsonValue& v, std::string_view key);
std::vector<std::string> messages(const std::vector<qnl_wire::JsonValue>& lines);
const qnl_wire::JsonValue* find_message(const std::vector<qnl_wire::JsonValue>& lines, std::string_view message);
std::size_t index_of(const std::vector<std::string>& list, std::string_view item);
std::string read_file(const std::filesystem::path& p);
// Every file of the log folder, joined.
std::string log_text(const std::filesystem::path& dir);

// A running foreground service; stopped (SIGTERM, then SIGKILL) when dropped.
class Service {
 public:
  Service(const Machine& m, const std::string& cloud, std::uint16_t port, std::vector<std::string> extra_env = {},
          std::vector<std::string> args = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Waits until /health answers 200, or the process ends.
  bool wait_healthy();
  // SIGTERM and the exit status.
  int terminate();
  int wait();
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  std::string output() const;

 private:
  static inline int count_ = 0;
  std::filesystem::path output_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

struct Seeded {
  std::string id;
};

// A credential in the machine's database (key in its per-user key store), known to the cloud.
Seeded seed(const Machine& m, authenticator_testing::CloudProxyPeer& cloud, const std::string& status = "active");

// The 32-digit form of a hyphenated UUID.
std::string compact(std::string uuid);

}  // namespace cli::service_testing
