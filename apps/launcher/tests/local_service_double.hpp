#pragma once
// Test support around tests/peers/fake_local_service.py, the scripted double of the local
// service's launcher-facing routes: start it, script a route's answer, read what it received.
//
//   LocalServiceDouble svc;
//   svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":403,"body":"blocked"})");
//   ... run the client against svc.base_url() ...
//   auto seen = svc.requests("/api/policy/evaluate");   // method, path, query, headers, body

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_platform_testing/peer_process.hpp"
#include "qnl_wire/value.hpp"

class LocalServiceDouble {
 public:
  LocalServiceDouble();
  ~LocalServiceDouble();
  LocalServiceDouble(const LocalServiceDouble&) = delete;
  LocalServiceDouble& operator=(const LocalServiceDouble&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string base_url() const;
  void route(const std::string& json);
  void reset();
  std::vector<qnl_wire::JsonValue> requests(std::string_view path) const;
  // Every request so far as "METHOD /path" (no query), in the order they came.
  std::vector<std::string> request_lines() const;
  // Stops the double; its port then refuses connections.
  void stop();

  struct Control;

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body) const;
  qnl_platform_testing::PeerProcess peer_{"fake_local_service.py"};
  int port_ = 0;
  std::unique_ptr<Control> control_;
};
