#pragma once
// The detection backend: what the pack scanner asks about the host's processes, and its one
// implementation over the posture provider.
//
//   auto backend = PostureBackend::create();                      // a fresh provider and cache
//   auto processes = co_await (*backend)->list_processes();        // or DetectionError
//   processes.error().summary();  // "[detection_failed] detection failed: <provider's text>"
//
// Every process query is a Processes query of the provider (All without limit; ByName once per
// pattern, sent as one batch; ByPid of this process for `is_available`).

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "qnl_runtime/runtime.hpp"
#include "qv_ai_posture/detection.hpp"
#include "qv_ai_posture/process_table.hpp"

namespace qnl_posture {
class PostureProvider;
}

namespace qv_ai_posture {

template <class T>
using DetectionResult = std::expected<T, DetectionError>;

class DetectionBackend {
 public:
  virtual ~DetectionBackend() = default;
  // The processes matching any pattern, each pid once (the first pattern's record).
  virtual qnl_runtime::Task<DetectionResult<std::vector<ProcessRecord>>> find_processes_by_name(
      std::vector<std::string> patterns) const = 0;
  virtual qnl_runtime::Task<DetectionResult<std::vector<ProcessRecord>>> list_processes() const = 0;
  virtual qnl_runtime::Task<DetectionResult<std::vector<ProcessSummary>>> list_process_summaries() const = 0;
  // Whether the host answers process queries at all; never fails.
  virtual qnl_runtime::Task<bool> is_available() const = 0;
};

class PostureBackend final : public DetectionBackend {
 public:
  explicit PostureBackend(std::shared_ptr<qnl_posture::PostureProvider> provider) : provider_(std::move(provider)) {}
  // Over a new provider with its default sources and lifetimes.
  static DetectionResult<std::shared_ptr<PostureBackend>> create();

  qnl_runtime::Task<DetectionResult<std::vector<ProcessRecord>>> find_processes_by_name(
      std::vector<std::string> patterns) const override;
  qnl_runtime::Task<DetectionResult<std::vector<ProcessRecord>>> list_processes() const override;
  qnl_runtime::Task<DetectionResult<std::vector<ProcessSummary>>> list_process_summaries() const override;
  qnl_runtime::Task<bool> is_available() const override;

  // The provider the queries go to (also for the caller's own file queries).
  const std::shared_ptr<qnl_posture::PostureProvider>& provider() const { return provider_; }

 private:
  std::shared_ptr<qnl_posture::PostureProvider> provider_;
};

}  // namespace qv_ai_posture
