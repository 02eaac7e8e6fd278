#pragma once
// The export of a launch's posture to an operator's Splunk HTTP Event Collector (HEC). Switched on
// and configured only through the environment, read afresh at every export:
//
//   SPLUNK_DEMO_ENABLED=1  SPLUNK_DEMO_URL=https://hec:8088/services/collector/event
//   SPLUNK_DEMO_TOKEN=...  [SPLUNK_DEMO_SOURCETYPE, SPLUNK_DEMO_SOURCE, SPLUNK_DEMO_INDEX,
//   SPLUNK_DEMO_INSECURE=1 (accept any collector certificate)]
//
//   co_await launcher::export_posture_to_splunk(std::move(posture_json));  // returns at once
//
// The export runs as a background task nobody waits for; its outcome is only logged (target
// "launcher::splunk"). The token is used for the Authorization header alone: never logged.

#include <cstdint>
#include <optional>
#include <string>

#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/value.hpp"

namespace launcher {

struct SplunkConfig {
  bool enabled = false;
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::string sourcetype = "device_posture";
  std::string source = "tarnu-ai-agent";
  std::optional<std::string> index;
  bool insecure = false;

  // The seven variables as they are now: a flag is on only for exactly "1"; a set variable is
  // taken as it is, empty included; one that is not valid UTF-8 counts as unset.
  static SplunkConfig from_env();
};

// The event as the collector receives it: members in this order, absent ones left out.
struct SplunkEnvelope {
  qnl_wire::JsonValue event;
  std::optional<double> time;
  std::optional<std::string> host;
  std::string source;
  std::string sourcetype;
  std::optional<std::string> index;
};

// The envelope of `event` now: the clock (seconds since 1970 with a fraction; absent before 1970)
// and the machine's physical DNS host name (absent when unreadable or not UTF-8).
SplunkEnvelope make_splunk_envelope(qnl_wire::JsonValue event, const SplunkConfig& config);

struct SplunkReply {
  std::uint16_t status = 0;
  std::string body;
};

// One POST of the posture payload (JSON text) to the configured URL. Failures, outermost text:
// "SPLUNK_DEMO_URL is not set", "SPLUNK_DEMO_TOKEN is not set", "failed to parse data as JSON",
// "failed to serialize envelope", "failed to build HTTP client", "failed to send request to
// Splunk", "failed to read Splunk response", "Splunk HEC returned error: {status} - {body}",
// "Splunk HEC error (code {code}): {text}".
qnl_runtime::Task<qnl_error::Result<SplunkReply>> send_to_splunk(SplunkConfig config, std::string payload);

// Reads the configuration; when the export is on with a URL and a token, logs "sending device
// posture to Splunk" and starts the send in the background. Never fails, never waits.
qnl_runtime::Task<void> export_posture_to_splunk(std::string payload);

}  // namespace launcher
