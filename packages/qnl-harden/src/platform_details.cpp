#include "qnl_harden/platform_details.hpp"

#include "qnl_error/diagnostic.hpp"

namespace qnl_harden {

std::string_view debug_name(HardeningMechanism) { return "Landlock"; }

std::string WindowsHardeningDetails::debug_string(bool pretty) const {
  std::vector<std::string> names;
  for (auto m : mechanisms) names.emplace_back(debug_name(m));
  return qnl_error::diag_record(pretty, "WindowsHardeningDetails",
                                {{"mechanisms", qnl_error::diag_list(pretty, names)},
                                 {"is_elevated", is_elevated ? "true" : "false"}});
}

std::string PlatformHardeningDetails::debug_string(bool pretty) const {
  if (const auto* w = std::get_if<WindowsHardeningDetails>(&value))
    return qnl_error::diag_tuple(pretty, "Windows", {w->debug_string(pretty)});
  return "Unknown";
}

}  // namespace qnl_harden
