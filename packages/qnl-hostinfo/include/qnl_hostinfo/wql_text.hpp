#pragma once
// A text made ready for a single-quoted WQL literal: every apostrophe written twice, nothing else
// changed. The caller puts the result between apostrophes:
//
//   "SELECT * FROM Win32_UserAccount WHERE Name='" + escape_wql_string("O'Brien") + "'"

#include <string>
#include <string_view>

namespace qnl_hostinfo {

std::string escape_wql_string(std::string_view text);

}  // namespace qnl_hostinfo
