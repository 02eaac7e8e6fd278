// The local service started inside the caller's process: readiness and its failures, and a
// request sent right after readiness answered only once the first posture collection is done.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "authenticator/embedded.hpp"
#include "authenticator/logs/runtime_log_hub.hpp"
#include "authenticator/posture/monitor.hpp"
#include "qnl_wire/json_reader.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime_testing/eventually.hpp"
#include "scoped_env.hpp"

namespace {

using namespace authenticator;
using namespace std::chrono_literals;
using authenticator::testing::ScopedEnv;
namespace fs = std::filesystem;
namespace pe = qnl_posture_evidence;

struct Embedded {
  qnl_platform_testing::TempDir dir{"embedded-service"};
  ScopedEnv env{{{"TARNU_STATE_DIR", (dir.path() / "state").string()},
                 {"LOCALAPPDATA", (dir.path() / "local").string()},
                 {"PROGRAMDATA", (dir.path() / "machine").string()},
                 {"TARNU_TPM_TCTI", "device:/nonexistent/tpm"}}};
  qnl_runtime::Runtime rt{2};
  // The service serves until the process ends; its runtime-log channel (a process-wide slot) is
  // closed while the runtime that consumes it still runs.
  ~Embedded() { close_runtime_log_channel(); }

  ServiceSettings settings(std::string url) {
    ServiceSettings s = builtin_service_settings();
    s.cloud_proxy = *qnl_net::Url::parse(url);
    s.db_path = dir.path() / "state" / "local-proxy.db";
    s.packs_db_path = dir.path() / "state" / "packs.db";
    return s;
  }
  // Starts the task; the readiness receiver.
  qnl_runtime::OneshotReceiver<EmbeddedReadiness> start(qnl_net::TcpListener listener, ServiceSettings s) {
    auto [tx, rx] = qnl_runtime::oneshot<EmbeddedReadiness>();
    rt.spawn(embedded_authenticator_task(std::move(listener), std::move(s), std::move(tx)));
    return std::move(rx);
  }
};

// One request on a connection of its own; the whole answer.
std::string http(std::uint16_t port, std::string_view method, std::string_view path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return "connect failed";
  const std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)::write(fd, request.data(), request.size());
  std::string response;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) response.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return response;
}

// An event stream being read: the "posture.updated" events received so far.
struct EventReader {
  int fd;
  std::string data;
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    auto head = data.find("\r\n\r\n");
    if (head == std::string::npos) return out;
    for (std::size_t at = head + 4;;) {
      auto end = data.find("\n\n", at);
      if (end == std::string::npos) break;
      auto e = data.substr(at, end - at);
      // Chunk sizes stand before the event's own lines.
      if (auto name = e.find("event: posture.updated"); name != std::string::npos) out.push_back(e.substr(name));
      at = end + 2;
    }
    return out;
  }
  // Reads until `count` events came (or the stream stops).
  std::vector<std::string> wait_for(std::size_t count) {
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    while (events().size() < count) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    return events();
  }
};

qnl_net::TcpListener loopback_listener() {
  auto l = qnl_net::TcpListener::bind({qnl_net::Ipv4Addr{{127, 0, 0, 1}}, 0});
  EXPECT_TRUE(l) << l.error().message();
  return std::move(*l);
}

TEST(EmbeddedStart, ARejectedUrlIsTheReadinessErrorAndLogged) {
  proxy_utils::LogCapture::install("info");
  proxy_utils::LogCapture::clear();
  Embedded e;
  auto ready = e.start(loopback_listener(), e.settings("ftp://x"));
  auto value = ready.blocking_recv();
  ASSERT_TRUE(value);
  ASSERT_FALSE(*value);
  EXPECT_EQ(value->error(), "cloud proxy URL must be http or https");
  ASSERT_TRUE(qnl_runtime_testing::eventually(
      [] { return !proxy_utils::LogCapture::lines("Embedded authenticator exited with error").empty(); }));
  auto lines = proxy_utils::LogCapture::lines("Embedded authenticator exited with error");
  EXPECT_EQ(lines[0], "ERROR launcher: Embedded authenticator exited with error: cloud proxy URL must be http or https");
  EXPECT_EQ(proxy_utils::LogCapture::lines("INFO authenticator: Authenticator starting (embedded)...").size(), 1u);
  EXPECT_TRUE(proxy_utils::LogCapture::lines("local proxy listening").empty());
}

TEST(EmbeddedStart, AnUnreadableListenerSendsNoReadiness) {
  proxy_utils::LogCapture::install("info");
  proxy_utils::LogCapture::clear();
  Embedded e;
  auto ready = e.start(qnl_net::TcpListener::from_native(-1), e.settings("http://127.0.0.1:4000/"));
  EXPECT_FALSE(ready.blocking_recv());  // closed without a value
  ASSERT_TRUE(qnl_runtime_testing::eventually(
      [] { return !proxy_utils::LogCapture::lines("Embedded authenticator exited with error").empty(); }));
  EXPECT_NE(proxy_utils::LogCapture::lines("Embedded authenticator exited with error")[0].find("Bad file descriptor"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(e.dir.path() / "state" / "local-proxy.db"));  // no state was built
}

TEST(EmbeddedStart, AFailedStateIsTheReadinessErrorWithItsCauses) {
  Embedded e;
  auto s = e.settings("http://127.0.0.1:4000/");
  // A database under a regular file cannot be created.
  fs::create_directories(e.dir.path() / "state");
  { std::ofstream(e.dir.path() / "blocker") << "x"; }
  s.db_path = e.dir.path() / "blocker" / "local-proxy.db";
  auto ready = e.start(loopback_listener(), s);
  auto value = ready.blocking_recv();
  ASSERT_TRUE(value);
  ASSERT_FALSE(*value);
  EXPECT_EQ(value->error().find("failed to initialize credential store: "), 0u) << value->error();
}

// A request sent right after readiness waits for the first posture collection.
TEST(EmbeddedStart, ServingBeginsAfterTheFirstPostureCollection) {
  Embedded e;
  std::atomic<bool> collecting{false};
  auto [release_tx, release_rx] = qnl_runtime::oneshot<bool>();
  auto release = std::make_shared<qnl_runtime::OneshotReceiver<bool>>(std::move(release_rx));
  posture_monitor()->set_collector([&collecting, release]() -> qnl_runtime::Task<qnl_error::Result<pe::PostureData>> {
    return [](std::atomic<bool>* c, std::shared_ptr<qnl_runtime::OneshotReceiver<bool>> r)
               -> qnl_runtime::Task<qnl_error::Result<pe::PostureData>> {
      *c = true;
      (void)co_await r->recv();
      co_return pe::PostureData{};
    }(&collecting, release);
  });

  auto listener = loopback_listener();
  const auto port = listener.local_address()->port;
  auto ready = e.start(std::move(listener), e.settings("http://127.0.0.1:4000/"));
  auto value = ready.blocking_recv();
  ASSERT_TRUE(value && *value);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));

  ASSERT_TRUE(qnl_runtime_testing::eventually([&] { return collecting.load(); }));
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0);  // no answer while the collection runs
  release_tx.send(true);

  std::string response;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) response.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
  auto latest = e.rt.block_on(latest_posture_snapshot());
  EXPECT_TRUE(latest);  // the first collection was published

  // The posture routes are served, each for its own method only.
  auto answer = http(port, "GET", "/posture/latest");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\n{\"collected_at\":"), std::string::npos) << answer;
  EXPECT_EQ(http(port, "POST", "/posture/latest").rfind("HTTP/1.1 405", 0), 0u);
  EXPECT_EQ(http(port, "GET", "/posture/refresh").rfind("HTTP/1.1 405", 0), 0u);
  EXPECT_EQ(http(port, "POST", "/posture/events").rfind("HTTP/1.1 405", 0), 0u);
}

}  // namespace

namespace {

// The routes on a recorded machine: the newest posture with its ten members, and a stream that
// gets it first and then the posture of a concurrent refresh.
TEST(EmbeddedStart, PostureRoutesOnARecordedMachine) {
  Embedded e;
  ScopedEnv fixture{{{"TARNU_HOST_FIXTURE", TARNU_SOURCE_DIR + "/tests/fixtures/hosts/win11-pro"}}};
  auto listener = loopback_listener();
  const auto port = listener.local_address()->port;
  auto ready = e.start(std::move(listener), e.settings("http://127.0.0.1:4000/"));
  auto value = ready.blocking_recv();
  ASSERT_TRUE(value && *value);

  std::string latest;
  ASSERT_TRUE(qnl_runtime_testing::eventually([&] {
    latest = http(port, "GET", "/posture/latest");
    return latest.rfind("HTTP/1.1 200", 0) == 0;
  }));
  auto body = qnl_wire::parse_json(latest.substr(latest.find("\r\n\r\n") + 4));
  ASSERT_TRUE(body) << latest;
  std::vector<std::string> keys;
  for (const auto& [k, v] : body->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"collected_at", "capabilities", "current_process", "ancestors", "os_info",
                                            "security_info", "query_count", "query_duration_ms", "evidence_stats",
                                            "evidence"}));
  EXPECT_EQ(body->find("os_info")->find("version_display")->as_string(), "Windows windows11 Pro");

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  const std::string request = "GET /posture/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  EventReader stream{fd, {}};
  ASSERT_EQ(stream.wait_for(1).size(), 1u);
  auto refreshed = http(port, "POST", "/posture/refresh");
  EXPECT_EQ(refreshed.rfind("HTTP/1.1 200", 0), 0u) << refreshed;
  auto both = stream.wait_for(2);
  ::close(fd);
  ASSERT_EQ(both.size(), 2u);
  const std::string latest_json = latest.substr(latest.find("\r\n\r\n") + 4);
  EXPECT_EQ(both[0], "event: posture.updated\ndata: " + latest_json);
  EXPECT_EQ(both[1], "event: posture.updated\ndata: " + refreshed.substr(refreshed.find("\r\n\r\n") + 4));
}

}  // namespace
