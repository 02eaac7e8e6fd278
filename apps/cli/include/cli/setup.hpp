#pragma once
// The hidden `setup` command that the Windows installer runs: `from-msi` after installing and
// `teardown` before uninstalling (both always succeed: the installer aborts its transaction on a
// failure), `service` and `autostart` (not built yet: they fail). Findings are log events under
// the targets "tarnu::setup" and "tarnu::setup::windows"; nothing is printed or written.

#include <qnl_error/error.hpp>

#include "cli/args.hpp"

namespace qnl_platform {
class Registry;
}

namespace cli {

// Success for every `from-msi` and `teardown`; the "not implemented" error for `service` and
// `autostart`. The registry is the machine's (the recorded machine of TARNU_HOST_FIXTURE, else
// this host's).
qnl_error::Result<void> run_setup(const SetupArgs& args);

// The per-user post-install check: reads InstallMode of HKCU\Software\Quennel\Tarnu and logs what
// it found. Never fails.
void from_msi_user(qnl_platform::Registry& registry);
// The per-user pre-uninstall step: logs that there is nothing to remove.
void teardown_user();

}  // namespace cli
