#include "qnl_tpm/platform.hpp"

#include <cstdlib>

namespace qnl_tpm {

std::string_view platform_tcti() {
#ifdef _WIN32
  return "tbs";
#else
  return "device:/dev/tpmrm0";
#endif
}

std::string tcti_config() {
  const char* v = std::getenv("TARNU_TPM_TCTI");
  if (v != nullptr && *v != '\0') return v;
  return std::string(platform_tcti());
}

}  // namespace qnl_tpm
