#pragma once
// Test support around tests/peers/fake_cloud_proxy.py, the stand-in cloud proxy that checks
// every DPoP proof and token it receives: starting it (plain HTTP or TLS with a test CA made by
// openssl), its control interface, and its request log.
//
//   authenticator_testing::CloudProxyPeer cloud({.tls = true});
//   cloud.register_credential(seeded.id_text(), seeded.jwk_json);
//   cloud.knob(R"({"route":"api/auth2/challenge","status":503,"body":"maintenance"})");
//   ... run the code under test against cloud.base_url() ...
//   EXPECT_EQ(cloud.failed_checks(), 0u);
//   auto tokens = cloud.requests("api/auth2/token");   // log entries, every header and check
//
// The service under test trusts a TLS peer through SSL_CERT_FILE (`TestCa::trust_in_process`).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/value.hpp"

namespace authenticator_testing {

// A fresh folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A root CA and a server certificate it signs for localhost and 127.0.0.1, made once per test
// process with the openssl command.
class TestCa {
 public:
  static const TestCa& shared();
  std::filesystem::path ca_pem;
  std::filesystem::path server_pem;
  std::filesystem::path server_key;
  // Points SSL_CERT_FILE of this process at the CA, so clients on the system trust store accept
  // the peer's certificate.
  void trust_in_process() const;

 private:
  TestCa();
  std::shared_ptr<TempDir> dir_;
};

struct PeerOptions {
  bool tls = false;
  std::string base_path = "/";
};

class CloudProxyPeer {
 public:
  explicit CloudProxyPeer(PeerOptions options = {});
  ~CloudProxyPeer();
  CloudProxyPeer(const CloudProxyPeer&) = delete;
  CloudProxyPeer& operator=(const CloudProxyPeer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/" or "https://localhost:<port>/", with the base path.
  std::string base_url() const;

  // The control interface (each throws std::runtime_error when the peer refuses).
  void register_credential(const std::string& id, const std::string& jwk_json);
  void settings(const std::string& json);
  void knob(const std::string& json);
  void open_gate(const std::string& name);
  void reset();
  // Every access token issued so far is refused from now on (as after the cloud lost its sessions).
  void revoke_tokens();

  // The command-and-control channel: one push to the newest event stream (`{"message": {...}}`,
  // `{"raw": "data: x\n\n"}`, `{"end": true}`, `{"reset": true}`), the scripted reply to the
  // agent's next request (`{"via": "post" | "stream", "response": {"result": ...}}`), and the
  // number of event streams opened so far.
  void channel_push(const std::string& json);
  void channel_reply(const std::string& json);
  std::uint64_t channel_streams_opened() const;

  // Rule packs, agent scan and signals: the pack sets api/packs/current serves
  // (`{"sets": [{"etag": "e1", "packs": [...]}], "rotate": false}`), and what the scan and signals
  // routes received: scan uploads ({"headers", "body"}), signals batches ({"headers", "body",
  // "bundles"}: each bundle decoded from CBOR into its JSON form), single ingests ({"headers",
  // "cbor", "bundle"}) and every nonce handed out, in order. The scan configuration and the nonce
  // answers are settings ("scan_config", "nonce_answer", "nonces_per_request").
  void packs(const std::string& json);
  std::vector<qnl_wire::JsonValue> scan_uploads() const;
  std::vector<qnl_wire::JsonValue> signal_batches() const;
  std::vector<qnl_wire::JsonValue> signal_ingests() const;
  std::vector<std::string> nonces_issued() const;

  // The request log, oldest first: objects with method, path, query, headers ([name, value]
  // pairs), body, route, checks (names passed), verdict ("ok", "failed", "refused", "unrouted"),
  // reason and status.
  std::vector<qnl_wire::JsonValue> log() const;
  // The entries of one route ("api/auth2/token").
  std::vector<qnl_wire::JsonValue> requests(std::string_view route) const;
  // {"enrollments": [...], "acme_syncs": [...]}: the enrollments completed (credential_id,
  // device_id, claims, header, acme, acme_sync_token) and the ACME syncs accepted.
  qnl_wire::JsonValue enrollments() const;
  // Entries whose checks failed.
  std::size_t failed_checks() const;

  // Stops the peer; its port then refuses connections.
  void stop();

  struct Control;

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body) const;
  qnl_wire::JsonValue received(std::string_view member) const;
  PeerOptions options_;
  int pid_ = -1;
  int port_ = 0;
  std::unique_ptr<Control> control_;
};

// The values of one request header of a log entry, in order (names compared without regard to
// letter case).
std::vector<std::string> header_values(const qnl_wire::JsonValue& entry, std::string_view name);

// The names of a log entry's checks.
std::vector<std::string> check_names(const qnl_wire::JsonValue& entry);

// Runs a command through /bin/sh; throws with its output when it fails.
std::string run_command(const std::string& command);

// The path of the stand-in's script.
std::string fake_cloud_proxy_script();

}  // namespace authenticator_testing
