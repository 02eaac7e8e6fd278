#pragma once
// Security identifiers as Windows stores them: a revision byte (1), the count of sub-authorities
// (at most 15), a 48-bit big-endian identifier authority and the sub-authorities as 32-bit
// little-endian numbers.
//
//   auto sid = sid_from_text("S-1-5-18");           // ConvertStringSidToSidW
//   std::u16string text;
//   sid_to_text(sid->data(), sid->size(), &text);   // ConvertSidToStringSidW: u"S-1-5-18"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_platform/win32.hpp"

namespace qnl_platform {

inline constexpr win32::Status kErrorInvalidSid = 1337;  // ERROR_INVALID_SID

// The bytes of "S-R-A-S1-S2-..." (the authority decimal, or "0x" and 12 hex digits); nothing for
// a malformed text.
std::optional<std::vector<std::uint8_t>> sid_from_text(std::string_view text);

// The length of the SID at `sid` within `available` bytes (8 + 4 per sub-authority); nothing when
// it is not a valid SID or does not fit.
std::optional<std::size_t> sid_length(const std::uint8_t* sid, std::size_t available);

// ConvertSidToStringSidW: authorities below 2^32 in decimal, larger ones as "0x" and 12 upper-case
// hex digits. ERROR_INVALID_SID for bytes that are no valid SID.
win32::Status sid_to_text(const std::uint8_t* sid, std::size_t available, std::u16string* out);

// GetSidSubAuthorityCount and GetSidSubAuthority of a valid SID.
std::uint8_t sid_sub_authority_count(const std::uint8_t* sid);
std::uint32_t sid_sub_authority(const std::uint8_t* sid, std::uint8_t index);

}  // namespace qnl_platform
