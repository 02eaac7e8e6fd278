#include "authenticator/agent_scan/run.hpp"

#include "authenticator/agent_scan/agent_records.hpp"
#include "authenticator/agent_scan/cloud_calls.hpp"
#include "authenticator/agent_scan/session_services.hpp"
#include "authenticator/agent_scan/signals.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_pack_store/pack_store.hpp"
#include "qv_ai_core/exec_policy.hpp"
#include "qv_ai_posture/backend.hpp"
#include "qv_ai_posture/pack_scanner.hpp"

namespace authenticator {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::agent_scan";
// The platform this program reports: Windows (its text selects the collection targets' paths).
constexpr std::uint8_t kPlatformWindows = 1;
constexpr const char* kPlatformText = "windows";

std::string found_text(const qv_ai_posture::PackScanResult& result) {
  if (result.detected_agents.empty()) return "none";
  std::string out;
  for (const auto& a : result.detected_agents) out += (out.empty() ? "" : ", ") + a.display_name;
  return out;
}

}  // namespace

qnl_runtime::Task<ScanRunOutcome> run_agent_scan(ScanRunRequest request) {
  if (request.triggered) {
    TLOG_INFO(kTarget, "Starting enrollment-triggered agent scan");
  } else {
    TLOG_DEBUG(kTarget, "Starting periodic agent scan");
  }
  if (!request.pack_store) {
    TLOG_DEBUG(kTarget, "No pack store available; skipping scan");
    co_return ScanRunDone{};
  }
  auto load = request.pack_store->load_and_compile_packs();
  auto pack = co_await std::move(load);
  if (!pack) co_return qnl_error::Error("load detection packs: " + pack.error().alternate());

  auto rule_lists = std::move(pack->path_pattern_rule_lists);
  auto mcp_agents = std::move(pack->mcp_agents);
  auto collection_targets = std::move(pack->collection_targets);
  if (collection_targets.empty()) {
    TLOG_WARN(kTarget,
              "Pack store has no file collection targets; config file scan skipped — ensure pack data is seeded in "
              "the backend");
  }
  SharedExecPolicy process_policy = qv_ai_posture::process_pass_policy(*pack);

  qv_ai_posture::PackScanner scanner(std::move(rule_lists), std::move(mcp_agents), request.policy, process_policy,
                                     kPlatformWindows, std::string("tarnu"));
  auto backend = qv_ai_posture::PostureBackend::create();
  if (!backend) co_return qnl_error::Error("posture backend: " + backend.error().message());
  std::shared_ptr<const qv_ai_posture::DetectionBackend> detection = *backend;
  auto scan = scanner.scan(std::move(detection));
  qv_ai_posture::PackScanResult result = co_await std::move(scan);

  AgentScanReport report = build_scan_submission(result);
  std::uint64_t mcp_servers = 0;
  for (const auto& a : result.detected_agents) mcp_servers += a.mcp_servers.size();
  const std::string found = found_text(result);
  const auto sessions = static_cast<std::uint64_t>(report.sessions.size());
  if (request.triggered) {
    TLOG_INFO(kTarget, "Enrollment-triggered scan completed", plog::field("found", found),
              plog::field("sessions", sessions), plog::field("mcp_servers", mcp_servers),
              plog::field("duration_ms", result.scan_duration_ms));
  } else {
    TLOG_DEBUG(kTarget, "Periodic scan completed", plog::field("found", found), plog::field("sessions", sessions),
               plog::field("mcp_servers", mcp_servers), plog::field("duration_ms", result.scan_duration_ms));
  }

  auto submit = submit_agent_scan(*request.cloud_client, request.session, report);
  auto status = co_await std::move(submit);
  if (!status) co_return std::move(status.error());
  if (*status == 401) co_return ScanRunUnauthorized{};
  if (*status < 200 || *status > 299) {
    TLOG_WARN(kTarget, "Cloud-proxy rejected agent scan submission", plog::field("status", *status));
  }

  // The evidence steps: their failures are logged there and never end the run.
  SignalsRun evidence{request.device_id, request.key_provider, request.attestation_key_id, *request.cloud_client,
                      request.session};
  std::vector<AgentSignals> agents = resolve_agent_entity_id(result);
  const SignalTrigger trigger = request.triggered ? SignalTrigger::Enrollment : SignalTrigger::Periodic;
  auto batch = submit_signals_batch(std::move(agents), trigger, evidence, *request.nonce_pool);
  co_await std::move(batch);

  std::shared_ptr<qnl_posture::PostureProvider> provider = (*backend)->provider();
  PatternFileQuery pattern_query = [provider](std::string path, std::uint64_t limit_bytes) {
    return query_file_info_and_contents(provider, std::move(path), limit_bytes);
  };
  auto collect = collect_config_file_contents(std::move(collection_targets), kPlatformText, provider,
                                              std::move(pattern_query));
  std::vector<qnl_posture_evidence::FileContents> files = co_await std::move(collect);
  auto upload = submit_file_contents_bundle(std::move(files), evidence, *request.nonce_pool);
  co_await std::move(upload);
  co_return ScanRunDone{};
}

}  // namespace authenticator
