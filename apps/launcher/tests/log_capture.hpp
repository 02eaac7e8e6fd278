#pragma once
// Records the launcher's log events (level, target, message and text fields) for the whole test
// process; `install()` once, then `lines()` / `clear()`.

#include <mutex>
#include <string>
#include <vector>

#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"

class LauncherLogCapture final : public proxy_utils::log::Sink {
 public:
  static void install() {
    static bool done = [] {
      proxy_utils::LogSinks sinks;
      sinks.sinks.push_back(instance());
      return proxy_utils::install_logging(std::move(sinks), "launcher=trace").has_value();
    }();
    (void)done;
  }
  // "LEVEL target: message key=value ..." per event.
  static std::vector<std::string> lines() {
    std::lock_guard g(instance()->m_);
    return instance()->lines_;
  }
  static void clear() {
    std::lock_guard g(instance()->m_);
    instance()->lines_.clear();
  }
  void write(const proxy_utils::log::Event& event) override {
    std::string line = std::string(proxy_utils::log::level_upper(event.level)) + " " + std::string(event.target) + ":";
    for (const auto& f : event.fields) {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&f.value)) text = *s;
      else if (const auto* d = std::get_if<proxy_utils::log::DisplayText>(&f.value)) text = d->text;
      else if (const auto* b = std::get_if<proxy_utils::log::DebugText>(&f.value)) text = b->text;
      else if (const auto* i = std::get_if<std::int64_t>(&f.value)) text = std::to_string(*i);
      else if (const auto* u = std::get_if<std::uint64_t>(&f.value)) text = std::to_string(*u);
      line += f.name == "message" ? " " + text : " " + f.name + "=" + text;
    }
    std::lock_guard g(m_);
    lines_.push_back(std::move(line));
  }

 private:
  static std::shared_ptr<LauncherLogCapture> instance() {
    static auto capture = std::make_shared<LauncherLogCapture>();
    return capture;
  }
  std::mutex m_;
  std::vector<std::string> lines_;
};
