#pragma once
// Collected posture for a person at a terminal, always on standard error: the full posture
// result or the flat summary, as styled text or indented JSON.
//
//   qnl_posture::render_posture_text(wire_posture);          // "● Device Posture" ...
//   qnl_posture::print_posture_summary_json(summary);
//
// Styling follows the process's colour decision (term_style: NO_COLOR, CLICOLOR_FORCE, ...):
// labels dimmed, values cyan, capability names bold, marks and "enabled" green, "disabled" and
// claims with failures yellow. Without colour the lines are the same, with no escape sequence.
// The `*_lines` forms give the lines (each ending in "\n") for a given colour choice.

#include <string>
#include <vector>

#include "qnl_posture_evidence/posture_records.hpp"

namespace qnl_posture {

// "2026-01-02 03:04:05 UTC" (no fraction).
std::string posture_time_text(const qnl_wire::UtcTimestamp& t);

std::vector<std::string> posture_text_lines(const qnl_posture_evidence::WirePostureData& p, bool color);
std::vector<std::string> posture_summary_text_lines(const qnl_posture_evidence::PostureSummary& s, bool color);
// The JSON text and its newline, or the red-cross failure line.
std::string posture_json_text(const qnl_posture_evidence::WirePostureData& p, bool color);
std::string posture_summary_json_text(const qnl_posture_evidence::PostureSummary& s, bool color);

void render_posture_text(const qnl_posture_evidence::WirePostureData& p);
void render_posture_summary_text(const qnl_posture_evidence::PostureSummary& s);
void print_posture_json(const qnl_posture_evidence::WirePostureData& p);
void print_posture_summary_json(const qnl_posture_evidence::PostureSummary& s);

}  // namespace qnl_posture
