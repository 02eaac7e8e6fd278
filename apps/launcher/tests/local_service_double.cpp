#include "local_service_double.hpp"

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "qnl_net/client.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/record.hpp"

struct LocalServiceDouble::Control {
  qnl_runtime::Runtime rt{1};
  std::optional<qnl_net::HttpClient> http;
};

LocalServiceDouble::LocalServiceDouble() : control_(std::make_unique<Control>()) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    const std::string script = std::string(TARNU_SOURCE_DIR) + "/tests/peers/fake_local_service.py";
    execl("/usr/bin/python3", "python3", script.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  auto v = qnl_wire::from_json<qnl_wire::JsonValue>(line);
  if (!v || !v->find("port")) throw std::runtime_error("the local service double did not start: " + line);
  port_ = static_cast<int>(v->find("port")->as_u64());
  auto http = qnl_net::HttpClient::create();
  if (!http) throw std::runtime_error("control client");
  control_->http.emplace(std::move(*http));
}

LocalServiceDouble::~LocalServiceDouble() { stop(); }

void LocalServiceDouble::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string LocalServiceDouble::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string LocalServiceDouble::control(const std::string& method, const std::string& path,
                                        const std::string& body) const {
  qnl_net::ClientRequest request;
  request.method = method == "GET" ? qnl_net::Method::Get : qnl_net::Method::Post;
  request.url = base_url() + "__control/" + path;
  request.body = body;
  auto answer = control_->rt.block_on(control_->http->fetch(std::move(request)));
  if (!answer) throw std::runtime_error("control " + path + ": " + to_string(answer.error()));
  if (answer->status != 200) throw std::runtime_error("control " + path + ": " + answer->body);
  return answer->body;
}

void LocalServiceDouble::route(const std::string& json) { control("POST", "route", json); }
void LocalServiceDouble::reset() { control("POST", "reset", "{}"); }

std::vector<qnl_wire::JsonValue> LocalServiceDouble::requests(std::string_view path) const {
  auto log = qnl_wire::from_json<qnl_wire::JsonValue>(control("GET", "log", ""));
  if (!log) throw std::runtime_error("control log");
  std::vector<qnl_wire::JsonValue> out;
  for (const auto& e : log->as_array()) {
    if (e.find("path")->as_string() == path) out.push_back(e);
  }
  return out;
}
