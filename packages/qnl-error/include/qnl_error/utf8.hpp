#pragma once
// The UTF-8 encoding of one code point, appended to `out` (the one encoder of the project;
// qnl_wire::append_utf8 forwards here).

#include <string>

namespace qnl_error {

void append_utf8(std::string& out, char32_t cp);

}  // namespace qnl_error
