#pragma once
// The error kind of the platform hardening applied before an agent runs, and the outcome of one
// hardening step.

#include <cstdint>
#include <string>
#include <variant>

#include "qnl_error/error_kind.hpp"

namespace qnl_harden {

enum class HardeningErrorVariant : std::uint8_t {
  NotAvailable,
  OperationFailed,
  InvalidConfig,
  InsufficientPrivileges,
  Platform,
  Io,
  Other,
};

class HardeningError : public qnl_error::BasicErrorKind<HardeningError, HardeningErrorVariant> {
 public:
  using P = qnl_error::Payload;
  static constexpr qnl_error::VariantInfo kVariants[] = {
      {"NotAvailable", "Hardening mechanism not available: ", P::Text},
      {"OperationFailed", "Hardening operation failed: ", P::Text},
      {"InvalidConfig", "Invalid configuration: ", P::Text},
      {"InsufficientPrivileges", "Insufficient privileges: ", P::Text},
      {"Platform", "Platform error: ", P::Text},
      {"Io", "I/O error: ", P::Facility},
      {"Other", "", P::Transparent},
  };
  using BasicErrorKind::BasicErrorKind;
};

// Why a step was skipped.
struct SkipReason {
  struct KernelTooOld {
    std::string required;
    std::string actual;
  };
  enum class Simple : std::uint8_t { NotAvailable, InsufficientPrivileges, PolicyAllows, AlreadyApplied };
  struct Other {
    std::string text;
  };
  // Variant order: NotAvailable, KernelTooOld, InsufficientPrivileges, PolicyAllows,
  // AlreadyApplied, Other.
  std::variant<Simple, KernelTooOld, Other> value = Simple::NotAvailable;

  std::string debug_string(bool pretty = false) const;
};

// The outcome of one hardening step: Applied, Skipped(reason) or Failed(text).
struct StepResult {
  struct Applied {};
  struct Failed {
    std::string text;
  };
  std::variant<Applied, SkipReason, Failed> value;

  std::string debug_string(bool pretty = false) const;
};

}  // namespace qnl_harden
