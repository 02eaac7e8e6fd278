#pragma once
// The launcher's client of the local service: one call per route the launch, the channel
// handlers and the commands use. One HTTP client with a 30 s total time-out serves every call and
// is shared by the copies of the client. Routes are resolved against the base URL as relative
// references (a base "http://h/svc/" keeps /svc/; "http://h/svc" loses "svc").
//
//   auto client = launcher::AuthClient::create(*qnl_net::Url::parse("http://127.0.0.1:3334/"));
//   if (auto ok = co_await client.create_auth_session(credential_id); !ok) ...
//   auto decision = co_await client.policy_evaluate_request({...});
//
// Failures are `qnl_error::Error`s whose outermost message is the call's context text
// ("posture refresh request failed") with the cause (URL, transport, status, JSON) beneath.
// Postures travel as the local service's JSON objects.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qnl_error/error.hpp"
#include "qnl_net/client.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/record.hpp"
#include "qv_ai_c2/launcher_records.hpp"
#include "qv_ai_c2/local_service_records.hpp"
#include "qv_ai_c2/mcp_server_config.hpp"

namespace launcher {

template <class T>
using ClientResult = std::expected<T, qnl_error::Error>;

// The project access check, from the status alone.
struct ProjectCheckOutcome {
  enum class Kind : std::uint8_t { Allowed, NotFound, Denied, UnexpectedStatus } kind;
  std::uint16_t status = 0;  // for UnexpectedStatus
  friend bool operator==(const ProjectCheckOutcome&, const ProjectCheckOutcome&) = default;
};

struct PolicyEvaluation {
  qv_ai_c2::PolicyAction action = qv_ai_c2::PolicyAction::Invoke;
  qv_ai_c2::ResourceType resource_type = qv_ai_c2::ResourceType::Tool;
  std::string resource_name;
  qnl_wire::JsonValue posture;      // sent whole, and summarised (posture_view.hpp)
  qnl_wire::JsonValue extra_input;  // an object or null
  qnl_wire::Uuid credential_id;
  qnl_wire::Uuid instance_id;
};

class AuthClient {
 public:
  static constexpr std::chrono::seconds kTotalTimeout{30};
  static constexpr std::chrono::seconds kCaptureHeadLimit{2};

  // Ends the process with "failed to build authenticator HTTP client" when the HTTP client cannot
  // be built.
  static AuthClient create(qnl_net::Url base_url, std::chrono::milliseconds total_timeout = kTotalTimeout);

  const qnl_net::Url& base_url() const { return base_url_; }
  const qnl_net::HttpClient& http() const { return http_; }
  // The route resolved against the base URL.
  std::expected<qnl_net::Url, qnl_net::UrlError> route(std::string_view relative) const;

  qnl_runtime::Task<ClientResult<void>> create_auth_session(qnl_wire::Uuid credential_id) const;
  qnl_runtime::Task<ClientResult<qnl_wire::JsonValue>> refresh_posture() const;
  // Nothing when the service holds no posture yet (204).
  qnl_runtime::Task<ClientResult<std::optional<qnl_wire::JsonValue>>> fetch_latest_posture() const;
  qnl_runtime::Task<ClientResult<qv_ai_c2::PolicyResponse>> policy_evaluate_request(PolicyEvaluation request) const;
  // Never fails: every outcome is logged.
  qnl_runtime::Task<void> trigger_enrollment_scan() const;
  // True only for a 2xx FlagResponse with "enabled" true.
  qnl_runtime::Task<bool> is_flag_enabled(qnl_wire::Uuid credential_id, std::string flag_key) const;
  // Never fails; waits at most 2 s for the answer's head.
  qnl_runtime::Task<void> capture_event(qnl_wire::Uuid credential_id, std::string name,
                                        qnl_wire::JsonValue properties) const;
  qnl_runtime::Task<ClientResult<qv_ai_c2::McpServerConfigListResponse>> fetch_mcp_server_configs(
      qnl_wire::Uuid credential_id) const;
  qnl_runtime::Task<ClientResult<ProjectCheckOutcome>> check_project_access(qnl_wire::Uuid credential_id,
                                                                            std::string slug) const;

 private:
  AuthClient(qnl_net::Url base, qnl_net::HttpClient http) : base_url_(std::move(base)), http_(std::move(http)) {}
  qnl_net::Url base_url_;
  qnl_net::HttpClient http_;
};

// An open event stream of the local service: the answer, its body unread, with the client of its
// own (no total time-out) that it came through.
struct EventSubscription {
  qnl_net::HttpClient client;
  qnl_net::ClientResponse response;
};

// GET "posture/events" (events "posture.updated" carrying a posture). A status from 400 to 599
// is a failure and its body is not read; any other status is an open stream.
qnl_runtime::Task<ClientResult<EventSubscription>> subscribe_posture_events(const AuthClient& client);
// GET "runtime-logs/events?limit=200" with both identity headers (events "runtime.logs.snapshot"
// and "runtime.log.pushed").
qnl_runtime::Task<ClientResult<EventSubscription>> subscribe_runtime_log_events(const AuthClient& client,
                                                                                qnl_wire::Uuid credential_id,
                                                                                qnl_wire::Uuid instance_id);

// One posture as the local service writes it: a JSON object, with only white space around it.
// The JSON reader's error, or "invalid type: expected struct PostureData".
ClientResult<qnl_wire::JsonValue> read_posture_data(std::string_view text);

// The policy's "harden_cfg" output, when present: "failed to parse harden args from policy output"
// around the reader's error.
ClientResult<std::optional<qv_ai_c2::HardeningConfig>> hardening_from_outputs(const qv_ai_c2::PolicyResponse& r);

}  // namespace launcher
