#pragma once
// The attesting ACME server of tests/peers (acme_attest_server.py) for the client's tests: the
// device-attestation challenge, renewal information, profiles, Retry-After and fault knobs that
// pebble does not have. Started on a free loopback port with a private state folder, stopped and
// its folder removed on destruction.
//
//   auto server = brevane_testing::AttestServer::start(R"({"processing_refreshes": 2})");
//   brevane::NetClientOptions o;
//   o.root_ca_pem = server.ca_pem();
//   ... AcmeAccount::create_with_signer(..., server.directory_url(), ...) ...
//   server.settings(R"({"fail_once": {"finalize": "500"}})");   // changes what it does next
//   for (const auto& entry : server.record()) ...                 // every request and decision

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qnl_wire/value.hpp"

namespace brevane_testing {

class AttestServer {
 public:
  struct Options {
    std::string settings = "{}";          // JSON object of the server's settings
    std::optional<std::string> eab_key;   // base64url HMAC key for key id "kid-1"
  };
  static AttestServer start(Options options);
  static AttestServer start(std::string settings = "{}") { return start(Options{std::move(settings), std::nullopt}); }
  AttestServer(AttestServer&& o) noexcept;
  AttestServer& operator=(AttestServer&&) = delete;
  ~AttestServer();

  const std::string& directory_url() const { return directory_url_; }
  // The root of its CA (which also made its TLS certificate).
  std::string ca_pem() const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // Merges `json` into the running server's settings.
  void settings(const std::string& json) const;
  // The record so far: one JSON object per request.
  std::vector<qnl_wire::JsonValue> record() const;
  // Record entries whose path starts with `prefix`.
  std::vector<qnl_wire::JsonValue> record_of(std::string_view prefix) const;

 private:
  AttestServer() = default;
  std::filesystem::path folder_;
  std::filesystem::path ca_file_;
  std::string directory_url_;
  pid_t pid_ = -1;
};

}  // namespace brevane_testing
