#pragma once
// The `posture` command: collects this device's posture in this process (no local service, no
// credential, no configuration needed) and prints it on standard error: the flat summary, or with
// --verbose the whole posture; as text, or as JSON with --format json. Standard output stays
// empty.
//
// A failed collection prints "✗ Failed to query device posture: <message>" and then the usual
// "error: <message: causes>" line; the result is 1. Otherwise it is 0.

#include <qnl_runtime/runtime.hpp>

#include "cli/args.hpp"

namespace cli {

qnl_runtime::Task<int> run_posture_command(PostureArgs args);

}  // namespace cli
