#pragma once
// A collected posture printed on standard error, as `tarnu posture` shows it: by default the flat
// summary (its firewall flag completed from the host where the evidence left it unknown), with
// `full` the whole posture; as styled text, or as indented JSON with `json`. A posture whose
// JSON form cannot be made prints "✗ Failed to serialize posture data: <error>" instead.
//
//   auto posture = co_await authenticator::collect_posture_snapshot();
//   if (posture) co_await authenticator::print_posture_report(*posture, {.json = true});

#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace authenticator {

struct PostureReportForm {
  bool json = false;
  bool full = false;
};

qnl_runtime::Task<void> print_posture_report(const qnl_posture_evidence::PostureData& posture, PostureReportForm form);

}  // namespace authenticator
