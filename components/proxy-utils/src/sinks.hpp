#pragma once

#include <cstdio>
#include <utility>

#include "proxy_utils/logging.hpp"

namespace proxy_utils {

std::shared_ptr<log::Sink> console_sink(std::FILE* stream, LogFormat format, bool color);
std::expected<std::pair<std::shared_ptr<log::Sink>, std::unique_ptr<FileWriter>>, FailureCode>
rolling_file_sink(const LoggingConfig& config);

}  // namespace proxy_utils
