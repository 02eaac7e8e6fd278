#include "qnl_harden/error.hpp"

#include <array>

#include "qnl_error/diagnostic.hpp"

namespace qnl_harden {

using namespace qnl_error;

std::string SkipReason::debug_string(bool pretty) const {
  static constexpr std::array<std::string_view, 4> kSimple{"NotAvailable", "InsufficientPrivileges", "PolicyAllows",
                                                           "AlreadyApplied"};
  if (const auto* s = std::get_if<Simple>(&value)) return std::string(kSimple.at(static_cast<std::size_t>(*s)));
  if (const auto* k = std::get_if<KernelTooOld>(&value)) {
    return diag_record(pretty, "KernelTooOld", {{"required", diag_quote(k->required)}, {"actual", diag_quote(k->actual)}});
  }
  return diag_tuple(pretty, "Other", {diag_quote(std::get<Other>(value).text)});
}

std::string StepResult::debug_string(bool pretty) const {
  if (std::holds_alternative<Applied>(value)) return "Applied";
  if (const auto* s = std::get_if<SkipReason>(&value)) return diag_tuple(pretty, "Skipped", {s->debug_string(pretty)});
  return diag_tuple(pretty, "Failed", {diag_quote(std::get<Failed>(value).text)});
}

}  // namespace qnl_harden
