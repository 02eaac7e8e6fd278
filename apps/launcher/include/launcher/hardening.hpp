#pragma once
// The launch's hardening step: the policy's "harden_cfg" output read, shown when detailed output
// is asked for, turned into a plan with the default directories (/usr/lib, /usr/bin) ahead of the
// configured read-only and executable ones, checked (every path absolute) and applied.
//
//   if (auto r = launcher::apply_launch_hardening(policy_response, info_output); !r) ... fail the launch
//
// No "harden_cfg": nothing at all happens.

#include <string>

#include "qnl_error/error.hpp"
#include "qv_ai_c2/launcher_records.hpp"
#include "qv_ai_c2/local_service_records.hpp"

namespace launcher {

// "Hardening configuration: read-only directories: [/a, /b]; read-write directories: not
// configured; executable directories: [];"
std::string hardening_config_display(const qv_ai_c2::HardeningConfig& config);

// Fails with "failed to parse harden args from policy output" (the reader's error beneath), with
// the plan's "Invalid configuration: All paths must be absolute: <path>", or with a back end's
// error. With `info_output` the two lines announcing the configuration go to standard error first.
qnl_error::Result<void> apply_launch_hardening(const qv_ai_c2::PolicyResponse& response, bool info_output);

}  // namespace launcher
