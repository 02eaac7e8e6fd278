#pragma once
// The log set-up of the test tools: events to standard error, filtered by TARNU_LOG (or the
// default filter). Keep the returned writer alive while the tool runs.

#include <memory>
#include <string>

#include "proxy_utils/logging.hpp"

namespace tool_support {

inline std::unique_ptr<proxy_utils::FileWriter> log_to_stderr(std::string name) {
  auto config = proxy_utils::LoggingConfigBuilder()
                    .name(std::move(name))
                    .facility(proxy_utils::LogFacility::Stderr)
                    .color(proxy_utils::LogColor::Never)
                    .build();
  if (!config) return nullptr;
  auto sinks = proxy_utils::build_log_sinks(*config);
  if (!sinks) return nullptr;
  auto writer = proxy_utils::install_logging_from_env(std::move(*sinks));
  return writer ? std::move(*writer) : nullptr;
}

}  // namespace tool_support
