// Starting and driving the stand-in cloud proxy.

#include "authenticator_testing/cloud_proxy_peer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "qnl_net/client.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/record.hpp"
#include "tarnu_testing/folders.hpp"

extern char** environ;

namespace authenticator_testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarnu-authenticator-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run: " + command);
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = ::pclose(p);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
  return out;
}

std::string fake_cloud_proxy_script() { return tarnu_testing::source_path("tests/peers/fake_cloud_proxy.py"); }

// ------------------------------------------------------------------------------------------------

TestCa::TestCa() : dir_(std::make_shared<TempDir>()) {
  const std::string d = dir_->path().string() + "/";
  run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=tarnu-test-ca"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
              d + "ca.key -out " + d + "ca.pem");
  std::ofstream(d + "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                  "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  run_command("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " + d +
              "server.key -out " + d + "server.csr");
  run_command("openssl x509 -req -days 2 -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
              "ca.key -CAcreateserial -extfile " + d + "ext.cnf -out " + d + "server.pem");
  ca_pem = d + "ca.pem";
  server_pem = d + "server.pem";
  server_key = d + "server.key";
}

const TestCa& TestCa::shared() {
  static const TestCa ca;
  return ca;
}

void TestCa::trust_in_process() const { ::setenv("SSL_CERT_FILE", ca_pem.c_str(), 1); }

// ------------------------------------------------------------------------------------------------

struct CloudProxyPeer::Control {
  qnl_runtime::Runtime rt{1};
  std::optional<qnl_net::HttpClient> http;
};

CloudProxyPeer::CloudProxyPeer(PeerOptions options) : options_(std::move(options)), control_(std::make_unique<Control>()) {
  std::vector<std::string> argv_s{"/usr/bin/python3", fake_cloud_proxy_script(), "--base-path", options_.base_path};
  qnl_net::ClientConfig config;
  config.total_timeout = std::chrono::seconds(30);
  if (options_.tls) {
    const auto& ca = TestCa::shared();
    argv_s.insert(argv_s.end(), {"--cert", ca.server_pem.string(), "--key", ca.server_key.string()});
    std::ifstream in(ca.ca_pem);
    config.root_ca_pem = std::string(std::istreambuf_iterator<char>(in), {});
  }
  auto http = qnl_net::HttpClient::create(config);
  if (!http) throw std::runtime_error("control client: " + to_string(http.error()));
  control_->http.emplace(std::move(*http));

  int out_pipe[2];
  if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv_s[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    throw std::runtime_error("cannot start the stand-in cloud proxy");
  }
  pid_ = pid;
  std::string line;
  char c;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out_pipe[0]);
  auto first = qnl_wire::from_json<qnl_wire::JsonValue>(line);
  const auto* port = first ? first->find("port") : nullptr;
  if (port == nullptr) {
    stop();
    throw std::runtime_error("the stand-in cloud proxy gave no port: " + line);
  }
  port_ = static_cast<int>(port->as_u64());
}

CloudProxyPeer::~CloudProxyPeer() { stop(); }

void CloudProxyPeer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string CloudProxyPeer::base_url() const {
  return std::string(options_.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
         options_.base_path;
}

std::string CloudProxyPeer::control(const std::string& method, const std::string& path, const std::string& body) const {
  qnl_net::ClientRequest request;
  request.method = method == "GET" ? qnl_net::Method::Get : qnl_net::Method::Post;
  request.url = std::string(options_.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
                "/__control/" + path;
  request.body = body;
  if (!body.empty()) request.headers.add("content-type", "application/json");
  auto answer = control_->rt.block_on(control_->http->fetch(std::move(request)));
  if (!answer) throw std::runtime_error("control " + path + ": " + to_string(answer.error()));
  if (answer->status != 200) throw std::runtime_error("control " + path + ": " + answer->body);
  return answer->body;
}

void CloudProxyPeer::register_credential(const std::string& id, const std::string& jwk_json) {
  control("POST", "credentials", R"({"id":")" + id + R"(","jwk":)" + jwk_json + "}");
}
void CloudProxyPeer::settings(const std::string& json) { control("POST", "settings", json); }
void CloudProxyPeer::knob(const std::string& json) { control("POST", "knobs", json); }
void CloudProxyPeer::open_gate(const std::string& name) { control("POST", "gates", R"({"name":")" + name + R"("})"); }
void CloudProxyPeer::reset() { control("POST", "reset", "{}"); }
void CloudProxyPeer::revoke_tokens() { control("POST", "revoke-tokens", "{}"); }
void CloudProxyPeer::channel_push(const std::string& json) { control("POST", "channel/push", json); }
void CloudProxyPeer::channel_reply(const std::string& json) { control("POST", "channel/reply", json); }
std::uint64_t CloudProxyPeer::channel_streams_opened() const {
  auto value = qnl_wire::from_json<qnl_wire::JsonValue>(control("GET", "channel", ""));
  if (!value) throw std::runtime_error("control channel: " + qnl_wire::to_string(value.error()));
  return value->find("streams_opened")->as_u64();
}

qnl_wire::JsonValue CloudProxyPeer::enrollments() const {
  auto value = qnl_wire::from_json<qnl_wire::JsonValue>(control("GET", "enrollments", ""));
  if (!value || !value->is_object()) throw std::runtime_error("the stand-in's enrollments do not read");
  return std::move(*value);
}

void CloudProxyPeer::packs(const std::string& json) { control("POST", "packs", json); }

qnl_wire::JsonValue CloudProxyPeer::received(std::string_view member) const {
  auto value = qnl_wire::from_json<qnl_wire::JsonValue>(control("GET", "received", ""));
  const auto* list = value ? value->find(member) : nullptr;
  if (list == nullptr || !list->is_array()) throw std::runtime_error("the stand-in's received requests do not read");
  return *list;
}
std::vector<qnl_wire::JsonValue> CloudProxyPeer::scan_uploads() const { return received("scans").as_array(); }
std::vector<qnl_wire::JsonValue> CloudProxyPeer::signal_batches() const { return received("signal_batches").as_array(); }
std::vector<qnl_wire::JsonValue> CloudProxyPeer::signal_ingests() const { return received("signal_ingests").as_array(); }
std::vector<std::string> CloudProxyPeer::nonces_issued() const {
  const auto issued = received("nonces_issued");
  std::vector<std::string> out;
  for (const auto& n : issued.as_array()) out.push_back(n.as_string());
  return out;
}

std::vector<qnl_wire::JsonValue> CloudProxyPeer::log() const {
  auto value = qnl_wire::from_json<qnl_wire::JsonValue>(control("GET", "log", ""));
  if (!value || !value->is_array()) throw std::runtime_error("the stand-in's log does not read");
  return value->as_array();
}

std::vector<qnl_wire::JsonValue> CloudProxyPeer::requests(std::string_view route) const {
  std::vector<qnl_wire::JsonValue> out;
  for (auto& entry : log()) {
    const auto* r = entry.find("route");
    if (r != nullptr && r->is_string() && r->as_string() == route) out.push_back(std::move(entry));
  }
  return out;
}

std::size_t CloudProxyPeer::failed_checks() const {
  std::size_t n = 0;
  for (const auto& entry : log()) {
    if (entry.find("verdict")->as_string() == "failed") ++n;
  }
  return n;
}

std::vector<std::string> header_values(const qnl_wire::JsonValue& entry, std::string_view name) {
  std::vector<std::string> out;
  const auto* headers = entry.find("headers");
  if (headers == nullptr || !headers->is_array()) return out;
  for (const auto& h : headers->as_array()) {
    const auto& pair = h.as_array();
    if (pair.size() == 2 && qnl_net::iequals(pair[0].as_string(), name)) out.push_back(pair[1].as_string());
  }
  return out;
}

std::vector<std::string> check_names(const qnl_wire::JsonValue& entry) {
  std::vector<std::string> out;
  const auto* checks = entry.find("checks");
  if (checks == nullptr || !checks->is_array()) return out;
  for (const auto& c : checks->as_array()) out.push_back(c.as_string());
  return out;
}

}  // namespace authenticator_testing
