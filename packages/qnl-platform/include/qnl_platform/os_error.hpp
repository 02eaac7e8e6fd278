#pragma once
// A Win32 error code in the form reports show system errors: the system's description, then the
// code in parentheses.
//
//   os_error_text(2)     // "The system cannot find the file specified. (os error 2)"
//   os_error_text(9999)  // "Unknown error (os error 9999)"

#include <string>

#include "qnl_platform/win32.hpp"

namespace qnl_platform::win32 {

// The Win32 code of a registry value whose type is not the one asked for (ERROR_BAD_FILE_TYPE).
inline constexpr Status kBadFileType = 222;

std::string os_error_text(Status code);

}  // namespace qnl_platform::win32
