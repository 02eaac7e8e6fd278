#pragma once
// What the IP Helper back ends share: the answer of a table call for given table bytes.

#include <cstring>
#include <string>

#include "qnl_platform/ip_helper.hpp"

namespace qnl_platform::iphlp_detail {

// The size negotiation of GetExtendedTcpTable/GetExtendedUdpTable for `bytes`.
inline win32::Status answer_table(const std::string& bytes, std::uint8_t* buffer, std::uint32_t* size) {
  if (buffer == nullptr || *size < bytes.size()) {
    *size = static_cast<std::uint32_t>(bytes.size());
    return win32::kInsufficientBuffer;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  *size = static_cast<std::uint32_t>(bytes.size());
  return win32::kSuccess;
}

// The nominal size of an adapter list (what GetAdaptersAddresses would need).
inline std::uint32_t adapter_list_size(std::size_t adapters, std::size_t addresses) {
  return static_cast<std::uint32_t>(448 * adapters + 64 * addresses);
}

}  // namespace qnl_platform::iphlp_detail
