#pragma once
// The process rows of the hostinfo source: the program itself (its record, with modules, its
// ancestry, its environment), processes by id, all of them, by one or several name patterns, and
// the security-relevant environment variables of a scope.

#include <expected>
#include <optional>

#include "qnl_hostinfo/process_table.hpp"
#include "qnl_posture/answer.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_posture::detail {

// The data of a SelfInfo or Processes query (nothing for a sub-query without a row here).
qnl_runtime::Task<std::optional<std::expected<HostData, qnl_hostinfo::HostCollectorError>>> process_query(
    qnl_hostinfo::ProcessCollector& processes, qnl_platform::Machine& machine, HostQueryKind query);

}  // namespace qnl_posture::detail
