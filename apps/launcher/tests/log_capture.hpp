#pragma once
// Records the log events of the launcher, the channel and the HTTP stack (level, target, message
// and text fields) for the whole test process; `install()` once, then `lines()` / `clear()`. The
// events also reach the runtime-log queue, as in the launcher itself.

#include "proxy_utils/log_capture.hpp"

struct LauncherLogCapture {
  static void install() {
    proxy_utils::LogCapture::install("launcher=trace,qv_ai_c2=trace,qnl_net=trace", {proxy_utils::runtime_log_sink()});
  }
  // "LEVEL target: message key=value ..." per event.
  static std::vector<std::string> lines(std::string_view containing = {}) {
    return proxy_utils::LogCapture::lines(containing);
  }
  static void clear() { proxy_utils::LogCapture::clear(); }
};
