#pragma once
// Firmware tables often hold fill-in texts ("To be filled by O.E.M.", "00000000", "FF:FF:FF")
// where a maker left a field empty. The hardware inventory reports such a field as absent.
//
//   is_placeholder_hw_value("  System Serial Number  ")   // true
//   clean_hw_text(std::string("  ABC123  "))                // "ABC123"

#include <optional>
#include <string>
#include <string_view>

namespace qnl_hostinfo {

// True for a fill-in text: shorter than 2 bytes once trimmed; one of the makers' fillers,
// ignoring case; only zeros, '-', ':' and blanks; or only F digits (either case), '-', ':' and
// blanks. Whole-text matches only.
bool is_placeholder_hw_value(std::string_view text);

// Absent stays absent; otherwise the text trimmed of white space, or absent when that is a
// placeholder.
std::optional<std::string> clean_hw_text(const std::optional<std::string>& text);

}  // namespace qnl_hostinfo
