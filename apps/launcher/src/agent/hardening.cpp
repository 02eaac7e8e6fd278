#include "launcher/hardening.hpp"

#include <unistd.h>

#include "term_style/style.hpp"
#include "launcher/auth_client.hpp"
#include "lib/stderr_text.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_harden/plan.hpp"

namespace launcher {

namespace {

constexpr std::string_view kLogTarget = "launcher::hardening";

std::string list_display(const std::optional<std::vector<std::filesystem::path>>& list) {
  if (!list) return "not configured;";
  std::string out = "[";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i) out += ", ";
    out += (*list)[i].string();
  }
  return out + "];";
}

}  // namespace

std::string hardening_config_display(const qv_ai_c2::HardeningConfig& config) {
  return "Hardening configuration: read-only directories: " + list_display(config.dirs_allow_ro) +
         " read-write directories: " + list_display(config.dirs_allow_rw) +
         " executable directories: " + list_display(config.dirs_allow_exec);
}

qnl_error::Result<void> apply_launch_hardening(const qv_ai_c2::PolicyResponse& response, bool info_output) {
  auto read = hardening_from_outputs(response);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return {};
  const qv_ai_c2::HardeningConfig& config = **read;

  if (info_output) {
    const bool color = term_style::color_enabled();
    write_stderr(term_style::paint("\u25CF", {term_style::Style::Cyan}, color) + " " +
                 term_style::paint("Applying hardening configuration...", {term_style::Style::Dim}, color) + "\n");
    write_stderr("  " + term_style::paint(hardening_config_display(config), {term_style::Style::Dim}, color) + "\n");
  }

  const qnl_harden::PathList defaults{"/usr/lib", "/usr/bin"};
  qnl_harden::PathList read_only = defaults;
  qnl_harden::PathList executable = defaults;
  if (config.dirs_allow_ro) read_only.insert(read_only.end(), config.dirs_allow_ro->begin(), config.dirs_allow_ro->end());
  if (config.dirs_allow_exec)
    executable.insert(executable.end(), config.dirs_allow_exec->begin(), config.dirs_allow_exec->end());
  qnl_harden::HardeningBuilder builder;
  builder.read_only(std::move(read_only))
      .executable(std::move(executable))
      .read_write(config.dirs_allow_rw.value_or(qnl_harden::PathList{}));

  auto plan = qnl_harden::build_hardening_plan(builder.filesystem_rules());
  if (!plan) return std::unexpected(qnl_error::Error::from(std::move(plan.error())));
  auto result = qnl_harden::apply_hardening_plan(*plan);
  if (!result) return std::unexpected(qnl_error::Error::from(std::move(result.error())));
  TLOG_DEBUG(kLogTarget, "Applied hardening: " + result->debug_string());
  return {};
}

}  // namespace launcher
