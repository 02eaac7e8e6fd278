#pragma once
// A scripted ACME server on loopback for the answers pebble does not give: it serves a directory
// at /dir and nonces at /nonce by default, answers each "METHOD /path" from a queue of scripted
// answers (the last one repeats), and records every request it receives.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brevane/client.hpp"
#include "qnl_net/server.hpp"
#include "qnl_runtime/runtime.hpp"

namespace brevane_test {

struct Seen {
  qnl_net::Method method;
  std::string path;
  qnl_net::Headers headers;
  std::string body;
};

class StubAcme {
 public:
  using Answer = std::function<qnl_net::Response(const Seen&)>;

  explicit StubAcme(qnl_runtime::Runtime& rt) : state_(std::make_shared<State>()) {
    qnl_net::Router router;
    router.fallback(qnl_net::MethodSet(0x1FF),
                    qnl_net::with_state(state_, [](std::shared_ptr<State> state,
                                                   qnl_net::Request req) -> qnl_runtime::Task<qnl_net::Response> {
                      co_return state->answer(Seen{req.method, req.path, req.headers, req.body});
                    }));
    auto server = qnl_net::Server::bind(rt.executor(), "127.0.0.1", 0, std::move(router), {});
    if (!server) throw std::runtime_error(server.error().message());
    server_ = *server;
    rt.spawn(server_->serve());
    state_->base = "http://127.0.0.1:" + std::to_string(server_->port());
    const std::string dir = R"({"newNonce":")" + url("/nonce") + R"(","newAccount":")" + url("/acct") +
                            R"(","newOrder":")" + url("/order") + R"("})";
    on("GET /dir", [dir](const Seen&) { return qnl_net::Response::json(200, dir); });
    on("HEAD /nonce", [state = state_](const Seen&) {
      auto r = qnl_net::Response::empty(200);
      r.headers.add("Replay-Nonce", "fresh-" + std::to_string(++state->nonces));
      return r;
    });
  }
  ~StubAcme() { server_->shutdown(); }

  std::string url(const std::string& path) const { return state_->base + path; }

  // Answers for "METHOD /path", in turn; the last keeps answering.
  void on(const std::string& key, Answer a) {
    std::lock_guard lock(state_->mutex);
    state_->script[key] = {std::move(a)};
  }
  void then(const std::string& key, Answer a) {
    std::lock_guard lock(state_->mutex);
    state_->script[key].push_back(std::move(a));
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
  }
  // "HEAD /nonce", "POST /acct", ... in the order received.
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(std::string(qnl_net::method_name(s.method)) + " " + s.path);
    return out;
  }

  // A client for this server (plain HTTP on loopback).
  std::unique_ptr<brevane::AcmeHttpClient> client() const {
    brevane::NetClientOptions o;
    o.allow_plain_http = true;
    return std::move(*brevane::net_acme_http_client(std::move(o)));
  }

 private:
  struct State {
    std::mutex mutex;
    std::string base;
    std::map<std::string, std::deque<Answer>> script;
    std::vector<Seen> seen;
    int nonces = 0;

    qnl_net::Response answer(Seen s) {
      Answer a;
      {
        std::lock_guard lock(mutex);
        seen.push_back(s);
        auto it = script.find(std::string(qnl_net::method_name(s.method)) + " " + s.path);
        if (it == script.end() || it->second.empty()) return qnl_net::Response::empty(404);
        a = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
      }
      return a(s);
    }
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<qnl_net::Server> server_;
};

// A JSON answer with optional Replay-Nonce and Location headers.
inline qnl_net::Response answer(std::uint16_t status, std::string json, std::string nonce = {},
                                std::string location = {}) {
  auto r = qnl_net::Response::json(status, std::move(json));
  if (!nonce.empty()) r.headers.add("Replay-Nonce", std::move(nonce));
  if (!location.empty()) r.headers.add("Location", std::move(location));
  return r;
}

// The text a base64url part of a JWS stands for.
inline std::string b64_text(const std::string& s) {
  auto bytes = qnl_wire::base64url_decode(s);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(not base64url)";
}

inline std::string problem_json(const std::string& type, const std::string& detail = "d") {
  return R"({"type":")" + type + R"(","detail":")" + detail + R"("})";
}

}  // namespace brevane_test
