#pragma once
// The local service's double answering health as the service a start for a given cloud proxy
// would run (same bind address and configuration fingerprint), so commands that make the service
// run find it running and start nothing.

#include <string>

#include "authenticator/cloud_proxy/client.hpp"
#include "local_service_double.hpp"

namespace cli::testing {

inline void serve_health_as_planned(LocalServiceDouble& svc, const std::string& cloud) {
  const std::string url = svc.base_url();
  const std::string addr = url.substr(7, url.size() - 8);  // "http://" ... "/"
  authenticator::FingerprintPayload payload;
  payload.bind_addr = addr;
  payload.cloud_proxy_base_url = cloud;
  payload.build_version = "1.21.914 (stable)";
  const std::string body = R"({\"status\":\"ok\",\"service\":\"qv-ai-local-proxy\",\"pid\":1,\"bind_addr\":\")" + addr +
                           R"(\",\"config_fingerprint\":\")" + authenticator::config_fingerprint(payload) + R"(\"})";
  svc.route(R"({"method":"GET","path":"/health","status":200,"body":")" + body + "\"}");
}

}  // namespace cli::testing
