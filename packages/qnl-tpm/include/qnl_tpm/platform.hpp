#pragma once
// Where the program finds its TPM: the TCTI configuration handed to the tpm2-tss TCTI loader.

#include <string>
#include <string_view>

namespace qnl_tpm {

// The platform's own TPM interface: the TPM Base Services ("tbs") on Windows, the kernel's
// resource manager ("device:/dev/tpmrm0") on Linux.
std::string_view platform_tcti();

// TARNU_TPM_TCTI when it is set and not empty (for example "swtpm:host=127.0.0.1,port=2321" or
// "tabrmd:bus_type=session"), else the platform's own.
std::string tcti_config();

}  // namespace qnl_tpm
