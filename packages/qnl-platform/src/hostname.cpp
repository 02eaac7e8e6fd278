// The machine's host name.

#include "qnl_platform/hostname.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace qnl_platform {

std::expected<std::string, std::error_code> physical_dns_hostname() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::string name(buf.data());
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace qnl_platform
