#pragma once
// A hardening plan and the back end that applies it.
//
//   qnl_harden::HardeningBuilder b;
//   b.read_only({"/usr/lib", "/usr/bin", "/data"}).read_write({"/work"});
//   auto plan = qnl_harden::build_hardening_plan(b.filesystem_rules());  // every path absolute
//   if (!plan) ... to_string(plan.error()) ...   // "Invalid configuration: All paths must be absolute: data"
//   auto result = qnl_harden::apply_hardening_plan(*plan);
//   result->debug_string();  // HardeningResult { results: [(Filesystem, Skipped(NotAvailable))], platform_details: None }
//
// The Linux back end enforces nothing yet: for filesystem rules it reports the filesystem
// mechanism as skipped, not available, and changes nothing on the host.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qnl_harden/error.hpp"
#include "qnl_harden/platform_details.hpp"

namespace qnl_harden {

using PathList = std::vector<std::filesystem::path>;

// What the agent may reach in the file system.
struct FilesystemRules {
  PathList read_only;
  PathList read_write;
  PathList executable;
  PathList denied;   // paths refused outright (unused by the launch)
  PathList scratch;  // writable scratch folders (unused by the launch)
  bool allow_temp = true;
  bool allow_devices = true;
  friend bool operator==(const FilesystemRules&, const FilesystemRules&) = default;
};

class HardeningBuilder {
 public:
  HardeningBuilder& read_only(PathList p) { read_only_ = std::move(p); return *this; }
  HardeningBuilder& read_write(PathList p) { read_write_ = std::move(p); return *this; }
  HardeningBuilder& executable(PathList p) { executable_ = std::move(p); return *this; }
  HardeningBuilder& denied(PathList p) { denied_ = std::move(p); return *this; }
  HardeningBuilder& scratch(PathList p) { scratch_ = std::move(p); return *this; }
  // The rules: lists never set are empty, both switches on.
  FilesystemRules filesystem_rules() const;

 private:
  std::optional<PathList> read_only_, read_write_, executable_, denied_, scratch_;
};

struct HardeningPlan {
  std::optional<FilesystemRules> filesystem;
};

// Checks every path, list by list (read-only, read-write, executable, denied, scratch), and fails
// with InvalidConfig "All paths must be absolute: <path>" at the first one that is not absolute.
std::expected<HardeningPlan, HardeningError> build_hardening_plan(std::optional<FilesystemRules> filesystem);

enum class Mechanism : std::uint8_t { Filesystem };

struct HardeningResult {
  std::vector<std::pair<Mechanism, StepResult>> results;
  std::optional<PlatformHardeningDetails> platform_details;
  std::string debug_string() const;
};

class HardeningBackend {
 public:
  virtual ~HardeningBackend() = default;
  virtual std::expected<HardeningResult, HardeningError> apply(const HardeningPlan& plan) const = 0;
};

// The host's back end.
const HardeningBackend& host_backend();

// Applies the plan with the host's back end.
inline std::expected<HardeningResult, HardeningError> apply_hardening_plan(const HardeningPlan& plan) {
  return host_backend().apply(plan);
}

}  // namespace qnl_harden
