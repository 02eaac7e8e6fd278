#pragma once
// The full Unicode lower-case mapping of a UTF-8 text (the KELVIN SIGN becomes "k"); malformed
// UTF-8 becomes U+FFFD.

#include <string>
#include <string_view>

namespace qnl_posture_evidence {

std::string unicode_lower(std::string_view s);

}  // namespace qnl_posture_evidence
