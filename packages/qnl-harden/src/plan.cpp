#include "qnl_harden/plan.hpp"

#include "qnl_error/diagnostic.hpp"

namespace qnl_harden {

FilesystemRules HardeningBuilder::filesystem_rules() const {
  FilesystemRules r;
  r.read_only = read_only_.value_or(PathList{});
  r.read_write = read_write_.value_or(PathList{});
  r.executable = executable_.value_or(PathList{});
  r.denied = denied_.value_or(PathList{});
  r.scratch = scratch_.value_or(PathList{});
  return r;
}

std::expected<HardeningPlan, HardeningError> build_hardening_plan(std::optional<FilesystemRules> filesystem) {
  if (filesystem) {
    for (const PathList* list : {&filesystem->read_only, &filesystem->read_write, &filesystem->executable,
                                 &filesystem->denied, &filesystem->scratch}) {
      for (const auto& p : *list) {
        if (!p.is_absolute()) {
          return std::unexpected(
              HardeningError(HardeningErrorVariant::InvalidConfig, "All paths must be absolute: " + p.string()));
        }
      }
    }
  }
  return HardeningPlan{std::move(filesystem)};
}

std::string HardeningResult::debug_string() const {
  std::vector<std::string> pairs;
  for (const auto& [mechanism, outcome] : results) {
    (void)mechanism;  // Filesystem is the only mechanism
    pairs.push_back("(Filesystem, " + outcome.debug_string() + ")");
  }
  return qnl_error::diag_record(false, "HardeningResult",
                                {{"results", qnl_error::diag_list(false, pairs)},
                                 {"platform_details", qnl_error::diag_option(false, platform_details ? std::optional<std::string>(platform_details->debug_string())
                                                                                 : std::nullopt)}});
}

namespace {

// Linux: no mechanism is enforced yet; filesystem rules are reported as not available.
class LinuxBackend final : public HardeningBackend {
 public:
  std::expected<HardeningResult, HardeningError> apply(const HardeningPlan& plan) const override {
    HardeningResult r;
    if (plan.filesystem) r.results.push_back({Mechanism::Filesystem, StepResult{SkipReason{SkipReason::Simple::NotAvailable}}});
    return r;
  }
};

}  // namespace

const HardeningBackend& host_backend() {
  static const LinuxBackend backend;
  return backend;
}

}  // namespace qnl_harden
