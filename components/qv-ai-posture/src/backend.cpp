// The detection backend over the posture provider.
#include "qv_ai_posture/backend.hpp"

#include <unistd.h>

#include <unordered_set>

#include "proxy_utils/log.hpp"
#include "qnl_posture/provider.hpp"

namespace qv_ai_posture {
namespace {

namespace pe = qnl_posture_evidence;
using qnl_posture::HostData;

constexpr const char* kTarget = "qv_ai_posture::backend::posture";

// The processes an answer carries: one record, a list, or an optional record; none otherwise.
std::vector<const pe::ProcessInfo*> processes_of(const qnl_posture::HostQueryAnswer& answer) {
  std::vector<const pe::ProcessInfo*> out;
  if (const auto* one = std::get_if<HostData::CurrentProcess>(&answer.data)) {
    out.push_back(&one->process);
  } else if (const auto* list = std::get_if<HostData::ProcessList>(&answer.data)) {
    for (const auto& p : list->processes) out.push_back(&p);
  } else if (const auto* maybe = std::get_if<HostData::Process>(&answer.data)) {
    if (maybe->process) out.push_back(&*maybe->process);
  }
  return out;
}

}  // namespace

DetectionResult<std::shared_ptr<PostureBackend>> PostureBackend::create() {
  std::shared_ptr<qnl_posture::PostureProvider> provider = qnl_posture::PostureProvider::create();
  if (!provider) return std::unexpected(DetectionError::not_available("the posture provider could not be created"));
  return std::make_shared<PostureBackend>(std::move(provider));
}

qnl_runtime::Task<DetectionResult<std::vector<ProcessRecord>>> PostureBackend::find_processes_by_name(
    std::vector<std::string> patterns) const {
  std::vector<ProcessRecord> out;
  if (patterns.empty()) co_return out;
  std::vector<qnl_posture::HostQueryKind> queries;
  for (auto& p : patterns) queries.emplace_back(qnl_posture::ProcessQuery::ByName{std::move(p)});
  auto provider = provider_;
  std::vector<qnl_posture::QueryOutcome> answers = co_await provider->query_batch(std::move(queries));
  std::unordered_set<std::uint32_t> taken;
  for (const auto& answer : answers) {
    if (!answer) {
      TLOG_WARN(kTarget, "process query failed (non-fatal)", proxy_utils::log::error(answer.error().message()));
      continue;
    }
    for (const pe::ProcessInfo* p : processes_of(*answer)) {
      if (taken.insert(p->pid).second) out.push_back(process_record(*p));
    }
  }
  co_return out;
}

qnl_runtime::Task<DetectionResult<std::vector<ProcessRecord>>> PostureBackend::list_processes() const {
  auto provider = provider_;
  qnl_posture::HostQueryKind query = qnl_posture::ProcessQuery::All{};
  qnl_posture::QueryOutcome answer = co_await provider->query(std::move(query));
  if (!answer) co_return std::unexpected(DetectionError::detection_failed(answer.error().message()));
  std::vector<ProcessRecord> out;
  for (const pe::ProcessInfo* p : processes_of(*answer)) out.push_back(process_record(*p));
  co_return out;
}

qnl_runtime::Task<DetectionResult<std::vector<ProcessSummary>>> PostureBackend::list_process_summaries() const {
  auto provider = provider_;
  qnl_posture::HostQueryKind query = qnl_posture::ProcessQuery::All{};
  qnl_posture::QueryOutcome answer = co_await provider->query(std::move(query));
  if (!answer) co_return std::unexpected(DetectionError::detection_failed(answer.error().message()));
  std::vector<ProcessSummary> out;
  for (const pe::ProcessInfo* p : processes_of(*answer)) out.push_back(process_summary(*p));
  co_return out;
}

qnl_runtime::Task<bool> PostureBackend::is_available() const {
  auto provider = provider_;
  qnl_posture::HostQueryKind query = qnl_posture::ProcessQuery::ByPid{static_cast<std::uint32_t>(::getpid()), false};
  qnl_posture::QueryOutcome answer = co_await provider->query(std::move(query));
  co_return answer.has_value();
}

}  // namespace qv_ai_posture
