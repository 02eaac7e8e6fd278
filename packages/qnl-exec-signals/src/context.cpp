#include "qnl_exec_signals/context.hpp"

#include <algorithm>
#include <limits>

namespace qnl_exec_signals {

ExecAnalysisCoverage initial_coverage(const ExecInput& input) {
  ExecAnalysisCoverage c;
  switch (input.kind.v.index()) {
    case 0: {
      c.input_mode = ExecInputMode::KernelHookPreExec;
      auto ms = std::get<ExecEventKind::PreExecHook>(input.kind.v).deadline.count() / 1'000'000;
      c.deadline_ms = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
      break;
    }
    case 1:
      c.input_mode = ExecInputMode::PostExecNotify;
      c.monitor_mechanism = MonitorMechanism::ProcPolling;
      break;
    default: c.input_mode = ExecInputMode::PolicyQuery; break;
  }
  c.command_was_resolved = input.executable.is_resolved();
  c.l1_active = true;
  return c;
}

ExecAnalysisContext::ExecAnalysisContext(const ExecInput& input, std::uint64_t cap)
    : coverage(initial_coverage(input)), binary_read_cap(cap) {}

void ExecAnalysisContext::raise_decision(RecordedExecDecision d) {
  if (static_cast<int>(d) > static_cast<int>(decision)) decision = d;
}

void ExecAnalysisContext::add_signal(ExecSignal signal) {
  if (signal.severity > ExecSeverity::Low) raise_decision(RecordedExecDecision::AllowAndEmit);
  for (const auto& t : signal.technique_ids) {
    if (std::find(technique_ids.begin(), technique_ids.end(), t) == technique_ids.end()) technique_ids.push_back(t);
  }
  signals.push_back(std::move(signal));
}

void ExecAnalysisContext::record_skip(std::string_view layer, SkipReason reason) {
  if (reason == SkipReason::DeadlineBudget) coverage.deadline_caused_skips = true;
  coverage.skipped_layers.push_back({std::string(layer), reason});
}

Task<std::optional<SharedBytes>> ExecAnalysisContext::binary_bytes(const ExecInput& input) {
  if (binary_loaded_) co_return binary_bytes_;
  binary_loaded_ = true;
  auto bytes = co_await read_capped(input.binary, binary_read_cap);
  note_binary_access(coverage, input.binary, bytes.has_value());
  binary_bytes_ = std::move(bytes);
  co_return binary_bytes_;
}

void note_binary_access(ExecAnalysisCoverage& coverage, const BinarySource& source, bool obtained) {
  auto& bits = coverage.binary_access.bits;
  if (!obtained) {
    bits |= BinaryAccessFlags::kNotReadable;
    return;
  }
  bits |= BinaryAccessFlags::kAvailable;
  if (std::holds_alternative<BinarySource::FromKernelFd>(source.v)) bits |= BinaryAccessFlags::kFromKernelFd;
  if (std::holds_alternative<BinarySource::Path>(source.v)) bits |= BinaryAccessFlags::kLoadedFromPath;
}

ExecSeverity severity_from_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "info") return ExecSeverity::Info;
  if (lower == "low") return ExecSeverity::Low;
  if (lower == "high") return ExecSeverity::High;
  if (lower == "critical") return ExecSeverity::Critical;
  return ExecSeverity::Medium;
}

std::string hash_signal_id(const Sha256& digest) { return "hash:" + qnl_wire::hex_encode(digest); }

}  // namespace qnl_exec_signals
