#include "local_service_run.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/record.hpp"

namespace cli::service_testing {

namespace fs = std::filesystem;
namespace pt = qnl_platform_testing;
using namespace std::chrono_literals;

namespace {

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = pt::loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Reply split(const std::string& data) {
  Reply out;
  auto end = data.find("\r\n\r\n");
  if (data.size() < 12 || end == std::string::npos) return out;
  out.status = std::stoi(data.substr(9, 3));
  out.head = data.substr(0, end);
  out.body = data.substr(end + 4);
  return out;
}

}  // namespace

Reply http(std::uint16_t port, const std::string& request, bool until_first_event) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    data.append(buf, static_cast<std::size_t>(n));
    if (!until_first_event) continue;
    auto head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos && data.find("\n\n", head_end + 4) != std::string::npos) break;
  }
  ::close(fd);
  return split(data);
}

std::string request(const std::string& method, const std::string& path, std::uint16_t port, const std::string& extra,
                    std::optional<std::string> host) {
  return method + " " + path + " HTTP/1.1\r\nHost: " + host.value_or("127.0.0.1:" + std::to_string(port)) +
         "\r\nConnection: close\r\nContent-Length: 0\r\n" + extra + "\r\n";
}

std::string json_request(const std::string& method, const std::string& path, std::uint16_t port,
                         const std::string& body, const std::string& extra) {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

Reply first_event(std::uint16_t port, const std::string& req) {
  Reply out = http(port, req, true);
  // The chunked body's first piece: the chunk size line, then the event.
  auto line = out.body.find("\r\n");
  if (line != std::string::npos) out.body = out.body.substr(line + 2);
  auto stop = out.body.find("\n\n");
  if (stop != std::string::npos) out.body.resize(stop + 2);
  return out;
}

std::string dechunk(std::string_view body) {
  std::string out;
  while (true) {
    auto line = body.find("\r\n");
    if (line == std::string_view::npos) break;
    std::size_t size = 0;
    try {
      size = std::stoul(std::string(body.substr(0, line)), nullptr, 16);
    } catch (const std::exception&) {
      break;
    }
    if (size == 0) break;
    body.remove_prefix(line + 2);
    out.append(body.substr(0, std::min(size, body.size())));
    if (body.size() < size + 2) break;
    body.remove_prefix(size + 2);
  }
  return out;
}

OpenStream::OpenStream(std::uint16_t port, const std::string& request) {
  fd_ = connect_loopback(port);
  if (fd_ < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
  ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
}

OpenStream::~OpenStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenStream::read_more(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return true;
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = true;
  } else {
    data_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool OpenStream::read_until(std::string_view text, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (data_.find(text) == std::string::npos) {
    if (closed_ || !read_more(until)) return false;
  }
  return true;
}

bool OpenStream::read_until_closed(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!closed_) {
    if (!read_more(until)) return false;
  }
  return true;
}

int OpenStream::status() const { return split(data_).status; }
std::string OpenStream::head() const { return split(data_).head; }
std::string OpenStream::body() const { return split(data_).body; }

fs::path Machine::log_dir(const std::string& profile) const {
  return profile == "default" ? state() / "logs" : state() / "logs" / "profiles" / profile;
}

std::vector<std::string> Machine::env(const std::string& cloud) const {
  return {"TARNU_STATE_DIR=" + state().string(),
          "HOME=" + (dir.path() / "home").string(),
          "LOCALAPPDATA=" + (dir.path() / "local").string(),
          "PROGRAMDATA=" + (dir.path() / "machine").string(),
          "APPDATA=" + (dir.path() / "local").string(),
          "USERPROFILE=" + (dir.path() / "home").string(),
          "CLOUD_PROXY_BASE_URL=" + cloud,
          "TARNU_TPM_TCTI=device:/nonexistent/tpm",
          "NO_COLOR=1"};
}

std::vector<qnl_wire::JsonValue> log_lines(const fs::path& dir) {
  std::vector<qnl_wire::JsonValue> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& f : fs::directory_iterator(dir)) {
    if (!f.path().filename().string().starts_with("qv-authenticator.")) continue;
    std::ifstream in(f.path());
    std::string line;
    while (std::getline(in, line)) {
      if (auto v = qnl_wire::parse_json(line)) out.push_back(std::move(*v));
    }
  }
  return out;
}

std::string text_of(const qnl_wire::JsonValue& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

std::vector<std::string> messages(const std::vector<qnl_wire::JsonValue>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(text_of(l, "message"));
  return out;
}

const qnl_wire::JsonValue* find_message(const std::vector<qnl_wire::JsonValue>& lines, std::string_view message) {
  for (const auto& l : lines) {
    if (text_of(l, "message") == message) return &l;
  }
  return nullptr;
}

std::size_t index_of(const std::vector<std::string>& list, std::string_view item) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == item) return i;
  }
  return list.size();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string log_text(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& f : fs::directory_iterator(dir)) out += read_file(f.path());
  return out;
}

Service::Service(const Machine& m, const std::string& cloud, std::uint16_t port, std::vector<std::string> extra_env,
                 std::vector<std::string> args)
    : output_(m.dir.path() / ("output-" + std::to_string(port) + "-" + std::to_string(++count_) + ".txt")),
      port_(port) {
  auto env = m.env(cloud);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> argv{TARNU_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  for (const char* a : {"authenticator", "start", "--foreground", "--port"}) argv.emplace_back(a);
  argv.push_back(std::to_string(port));
  pid_ = pt::spawn(argv, env, output_, "TARNU_LOG");
}

Service::~Service() {
  if (pid_ > 0) pt::stop(pid_);
}

bool Service::wait_healthy() {
  for (int i = 0; i < 1500; ++i) {
    if (pt::exited(pid_)) {
      pid_ = -1;
      return false;
    }
    if (pt::can_connect(port_) && http(port_, request("GET", "/health", port_)).status == 200) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

int Service::terminate() {
  ::kill(pid_, SIGTERM);
  int status = pt::wait_exit(pid_);
  pid_ = -1;
  return status;
}

int Service::wait() {
  int status = pt::wait_exit(pid_);
  pid_ = -1;
  return status;
}

std::string Service::output() const { return read_file(output_); }

Seeded seed(const Machine& m, authenticator_testing::CloudProxyPeer& cloud, const std::string& status) {
  std::string env;
  for (const auto& kv : m.env(cloud.base_url())) env += "'" + kv + "' ";
  const std::string out = authenticator_testing::run_command(
      "env " + env + TARNU_BINARY_DIR + "/services/authenticator/seed-test-credential --status " + status +
      " --cloud-proxy-url " + cloud.base_url());
  auto v = qnl_wire::parse_json(out);
  if (!v) throw std::runtime_error("seed output: " + out);
  Seeded s{text_of(*v, "credential_id")};
  cloud.register_credential(s.id, qnl_wire::to_json(*v->find("jwk")));
  return s;
}

std::string compact(std::string uuid) {
  std::erase(uuid, '-');
  return uuid;
}

}  // namespace cli::service_testing
