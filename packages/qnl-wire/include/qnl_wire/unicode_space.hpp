#pragma once
// Unicode white space (the White_Space property: tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) in UTF-8 text.
//
//   trim_unicode_space("\u00A0 ABC123 \t")   // "ABC123"

#include <cstddef>
#include <string_view>

namespace qnl_wire {

// The byte length of the white-space character at `s[i]`, or 0 when another character is there.
std::size_t unicode_space_at(std::string_view s, std::size_t i);
// `s` without the white space at both ends.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace qnl_wire
