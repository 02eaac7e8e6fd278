#pragma once
// System errors as error values, in the form reports show them: "<message> (os error N)".

#include <string>
#include <system_error>

#include "qnl_error/error.hpp"

namespace launcher::detail {

inline qnl_error::Error os_error(const std::error_code& ec) {
  return qnl_error::Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

}  // namespace launcher::detail
