#pragma once
// The `Users` queries of the hostinfo source: Local, Domain, LoggedIn, ByName and
// CurrentUserGroups, each answered by the account list of its Windows reader (windows_users.hpp),
// read on the blocking pool.
//
//   wire_user_queries(source, machine);   // the five Users rows

#include <memory>

#include "qnl_platform/machine.hpp"
#include "qnl_posture/source.hpp"

namespace qnl_posture {

void wire_user_queries(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_posture
