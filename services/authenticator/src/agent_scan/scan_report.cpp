#include "authenticator/agent_scan/scan_report.hpp"

QNL_WIRE_CODEC_DEFINE(authenticator::McpTransportType);
QNL_WIRE_CODEC_DEFINE(authenticator::ScannedAgent);
QNL_WIRE_CODEC_DEFINE(authenticator::AgentSession);
QNL_WIRE_CODEC_DEFINE(authenticator::DiscoveredMcpServer);
QNL_WIRE_CODEC_DEFINE(authenticator::DetectedAgent);
QNL_WIRE_CODEC_DEFINE(authenticator::AgentScanReport);

namespace authenticator {

std::uint64_t scan_duration_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  const auto ns = static_cast<std::uint64_t>(elapsed.count());
  return ns / 1'000'000 + (ns % 1'000'000 >= 500'000 ? 1 : 0);
}

}  // namespace authenticator
