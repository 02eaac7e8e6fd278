#pragma once
// How many times the ACME enrollment step polls an order's status within its time limit: one poll
// every 3 seconds, at least one, at most 4294967295.

#include <cstdint>

namespace qv_ai_c2 {

std::uint32_t acme_order_poll_budget(std::uint64_t limit_seconds);

}  // namespace qv_ai_c2
