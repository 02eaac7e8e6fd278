#include "local_service_double.hpp"

#include <stdexcept>

#include "qnl_net/client.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/record.hpp"

struct LocalServiceDouble::Control {
  qnl_runtime::Runtime rt{1};
  std::optional<qnl_net::HttpClient> http;
};

LocalServiceDouble::LocalServiceDouble() : control_(std::make_unique<Control>()) {
  const std::string& line = peer_.first_line();
  auto v = qnl_wire::from_json<qnl_wire::JsonValue>(line);
  if (!v || !v->find("port")) throw std::runtime_error("the local service double did not start: " + line);
  port_ = static_cast<int>(v->find("port")->as_u64());
  auto http = qnl_net::HttpClient::create();
  if (!http) throw std::runtime_error("control client");
  control_->http.emplace(std::move(*http));
}

LocalServiceDouble::~LocalServiceDouble() = default;

void LocalServiceDouble::stop() { peer_.stop(); }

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

std::vector<std::string> LocalServiceDouble::request_lines() const {
  auto log = qnl_wire::from_json<qnl_wire::JsonValue>(control("GET", "log", ""));
  if (!log) throw std::runtime_error("control log");
  std::vector<std::string> out;
  for (const auto& e : log->as_array()) out.push_back(e.find("method")->as_string() + " " + e.find("path")->as_string());
  return out;
}
