#pragma once
// The certificate-store back end of a recorded machine (certs.toml).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qnl_platform/cert_store.hpp"

namespace qnl_platform::recorded {

// certs.toml of a recorded machine, its certificate files relative to `folder`; errors read
// "<file>:<line>:<column>: <reason>".
std::expected<std::unique_ptr<CertificateStore>, std::string> read_certs_file(std::string_view text,
                                                                              std::string_view file_name,
                                                                              const std::filesystem::path& folder);

}  // namespace qnl_platform::recorded
