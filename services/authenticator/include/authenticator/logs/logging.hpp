#pragma once
// The logging of a service process: one JSON-lines file, "qv-authenticator.<YYYY-MM-DD>.log" in the
// given log folder (the profile's, where `tarnu log` reads it), nothing on the console, and the
// filter of TARNU_LOG (else "info"), and the runtime log's capture (request_context.hpp).
// Installed once per process, before anything logs.
//
//   auto writer = authenticator::init_authenticator_logging(logs_dir);
//   ...
//   if (writer) writer->flush();   // before the process ends, so the last lines are written

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "proxy_utils/logging.hpp"

namespace authenticator {

inline constexpr std::string_view kServiceLogName = "qv-authenticator";

// TARNU_LOG when set and valid UTF-8, else "info".
std::string authenticator_log_filter();

// Null when the log file could not be set up (said on standard error) or a logging was already
// installed in this process; the service then runs without a log.
std::unique_ptr<proxy_utils::FileWriter> init_authenticator_logging(std::optional<std::filesystem::path> logs_dir);

}  // namespace authenticator
