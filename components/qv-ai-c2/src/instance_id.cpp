#include "qv_ai_c2/instance_id.hpp"

#include <limits>

#include "qv_ai_c2/acme_poll.hpp"

namespace qv_ai_c2 {

InstanceId new_uuid_id() { return InstanceId{qnl_wire::uuid_v4()}; }

std::string to_string(const InstanceId& id) { return qnl_wire::format_uuid(id.uuid); }

std::uint32_t acme_order_poll_budget(std::uint64_t limit_seconds) {
  const std::uint64_t polls = limit_seconds / 3;
  if (polls <= 1) return 1;
  if (polls > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(polls);
}

}  // namespace qv_ai_c2
