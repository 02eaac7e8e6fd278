#pragma once
// Records the launcher's log events (level, target, message and text fields) for the whole test
// process; `install()` once, then `lines()` / `clear()`.

#include "proxy_utils/log_capture.hpp"

struct LauncherLogCapture {
  static void install() { proxy_utils::LogCapture::install("launcher=trace"); }
  // "LEVEL target: message key=value ..." per event.
  static std::vector<std::string> lines() { return proxy_utils::LogCapture::lines(); }
  static void clear() { proxy_utils::LogCapture::clear(); }
};
