// The policy gate of a launch, and its two reports to the cloud: the project check before it and
// the launch event once the agent runs.

#include "launcher/launch_run.hpp"
#include "launcher/posture_export.hpp"
#include "lib/stderr_text.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_posture/posture_text.hpp"
#include "qnl_wire/json_writer.hpp"
#include "term_style/style.hpp"

namespace launcher {

namespace {

namespace log = proxy_utils::log;
using term_style::Style;
constexpr std::string_view kLogTarget = "launcher";

void step_line(std::string_view text) {
  write_stderr(term_style::paint("\u25CF", {Style::Cyan}) + " " + term_style::paint(text, {Style::Dim}) + "\n");
}

// The posture as text, for a detailed launch; a posture the record does not read is passed over.
void print_posture(const qnl_wire::JsonValue& posture) {
  auto record = qnl_wire::from_json_value<qnl_posture_evidence::WirePostureData>(posture);
  if (!record) {
    TLOG_DEBUG(kLogTarget, "posture not shown", log::error(to_string(record.error())));
    return;
  }
  qnl_posture::render_posture_text(*record);
}

}  // namespace

qnl_runtime::Task<void> run_project_check(const AuthClient& client, qnl_wire::Uuid credential_id,
                                          std::optional<std::string> slug, bool silent) {
  if (!slug || silent) co_return;
  auto checking = client.check_project_access(credential_id, *slug);
  auto outcome = co_await std::move(checking);
  if (!outcome) {
    TLOG_WARN(kLogTarget, "project access check failed", log::field("slug", *slug),
              log::error(outcome.error().alternate()));
    co_return;
  }
  using Kind = ProjectCheckOutcome::Kind;
  const std::string second = "  " + term_style::paint("Messages will not be attributed to this project.", {Style::Dim}) + "\n";
  switch (outcome->kind) {
    case Kind::Allowed: break;
    case Kind::NotFound:
      write_stderr(term_style::paint("!", {Style::Yellow}) + " Project '" + term_style::paint(*slug, {Style::Bold}) +
                   "' was not found.\n" + second);
      break;
    case Kind::Denied:
      write_stderr(term_style::paint("!", {Style::Yellow}) + " You are not assigned to project '" +
                   term_style::paint(*slug, {Style::Bold}) + "'.\n" + second);
      break;
    case Kind::UnexpectedStatus:
      TLOG_WARN(kLogTarget, "project access check returned unexpected status", log::field("slug", *slug),
                log::field("status", outcome->status));
      break;
  }
}

qnl_runtime::Task<void> report_launch(const AuthClient& client, qnl_wire::Uuid credential_id, std::string program) {
  qnl_wire::JsonValue properties = qnl_wire::JsonValue::object();
  properties.insert("program", qnl_wire::JsonValue(std::move(program)));
  std::string name = "program.launched";
  auto capturing = client.capture_event(credential_id, std::move(name), std::move(properties));
  co_await std::move(capturing);
}

qnl_runtime::Task<qnl_error::Result<std::optional<PolicyAllowance>>> run_policy_gate(const AuthClient& client,
                                                                                   std::string program,
                                                                                   qnl_wire::Uuid credential_id,
                                                                                   qnl_wire::Uuid instance_id,
                                                                                   bool detailed) {
  auto refreshing = client.refresh_posture();
  auto posture = co_await std::move(refreshing);
  if (!posture) co_return std::unexpected(std::move(posture.error()));
  if (detailed) print_posture(*posture);
  // The posture is held as the service wrote it, so writing it again cannot fail.
  auto exporting = export_posture_to_splunk(qnl_wire::to_json_text(*posture));
  co_await std::move(exporting);

  step_line("Evaluating policy...");
  qnl_wire::JsonValue input = qnl_wire::JsonValue::object();
  input.insert("program", qnl_wire::JsonValue(program));
  PolicyEvaluation evaluation{qv_ai_c2::PolicyAction::Launch, qv_ai_c2::ResourceType::Agent, program, *posture,
                              std::move(input), credential_id, instance_id};
  auto evaluating = client.policy_evaluate_request(std::move(evaluation));
  auto decision = co_await std::move(evaluating);
  if (!decision) co_return std::unexpected(std::move(decision.error()));
  if (decision->decision != qv_ai_c2::PolicyDecision::Allow) {
    write_stderr(term_style::paint("\u2717", {Style::Red}) + " " +
                 term_style::paint("Policy denied: launch of '" + program + "' is not permitted", {Style::Red}) + "\n");
    co_return std::optional<PolicyAllowance>{};
  }
  write_stderr(term_style::paint("\u2713", {Style::Green}) + " " + term_style::paint("Policy allowed", {Style::Green}) +
               "\n");
  co_return std::optional<PolicyAllowance>{PolicyAllowance{std::move(*decision), std::move(*posture)}};
}

}  // namespace launcher
