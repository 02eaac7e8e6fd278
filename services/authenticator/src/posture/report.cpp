#include "authenticator/posture/report.hpp"

#include <cstdio>

#include "authenticator/posture/eval_ext.hpp"
#include "qnl_posture/posture_text.hpp"
#include "term_style/style.hpp"

namespace authenticator {

qnl_runtime::Task<void> print_posture_report(const qnl_posture_evidence::PostureData& posture, PostureReportForm form) {
  auto wire = qnl_posture_evidence::to_wire(posture);
  if (!wire) {
    const std::string line = term_style::cross_mark(term_style::color_enabled()) +
                             " Failed to serialize posture data: " + wire.error().alternate() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    co_return;
  }
  if (form.full) {
    form.json ? qnl_posture::print_posture_json(*wire) : qnl_posture::render_posture_text(*wire);
    co_return;
  }
  auto probing = probe_host_firewall_enabled(qnl_posture_evidence::summarize_posture_result(*wire));
  const auto summary = co_await std::move(probing);
  form.json ? qnl_posture::print_posture_summary_json(summary) : qnl_posture::render_posture_summary_text(summary);
}

}  // namespace authenticator
