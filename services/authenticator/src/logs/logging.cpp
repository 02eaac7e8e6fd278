#include "authenticator/logs/logging.hpp"

#include "authenticator/logs/request_context.hpp"
#include "qnl_platform/paths.hpp"

namespace authenticator {

std::string authenticator_log_filter() {
  if (auto v = qnl_platform::env_var(proxy_utils::kLogFilterEnv)) return *v;
  return "info";
}

std::unique_ptr<proxy_utils::FileWriter> init_authenticator_logging(std::optional<std::filesystem::path> logs_dir) {
  proxy_utils::LoggingConfig config;
  config.name = std::string(kServiceLogName);
  config.facilities = {proxy_utils::LogFacility::RotatingFile};
  config.log_dir = logs_dir ? logs_dir : proxy_utils::default_log_dir();
  config.color = proxy_utils::LogColor::Never;
  config.format = proxy_utils::LogFormat::Json;
  auto sinks = proxy_utils::build_log_sinks(config);
  if (!sinks) return nullptr;
  sinks->sinks.push_back(runtime_log_capture_sink());
  auto writer = proxy_utils::install_logging(std::move(*sinks), authenticator_log_filter());
  if (!writer) return nullptr;
  return std::move(*writer);
}

}  // namespace authenticator
