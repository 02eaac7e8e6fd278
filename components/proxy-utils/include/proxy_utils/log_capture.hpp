#pragma once
// For tests: records the log events of a test process (one logging per process, so `install`
// takes the filter once) as lines "LEVEL target: message key=value ...".
//
//   proxy_utils::LogCapture::install("qnl_exec_signals=debug");
//   proxy_utils::LogCapture::clear();
//   ... run the code ...
//   auto lines = proxy_utils::LogCapture::lines("Skipping layer");   // the lines holding that text

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"

namespace proxy_utils {

class LogCapture final : public log::Sink {
 public:
  // Installs the capture with `filter` (directives as in TARNU_LOG), beside the sinks in `also`
  // (the runtime-log queue's, say); later calls do nothing.
  static void install(std::string filter, std::vector<std::shared_ptr<log::Sink>> also = {}) {
    static bool done = [&] {
      LogSinks sinks;
      sinks.sinks.push_back(instance());
      for (auto& s : also) sinks.sinks.push_back(std::move(s));
      return install_logging(std::move(sinks), filter).has_value();
    }();
    (void)done;
  }
  static std::vector<std::string> lines(std::string_view containing = {}) {
    std::lock_guard g(instance()->m_);
    std::vector<std::string> out;
    for (const auto& l : instance()->lines_)
      if (l.find(containing) != std::string::npos) out.push_back(l);
    return out;
  }
  static void clear() {
    std::lock_guard g(instance()->m_);
    instance()->lines_.clear();
  }
  void write(const log::Event& event) override {
    std::string line = std::string(log::level_upper(event.level)) + " " + std::string(event.target) + ":";
    for (const auto& f : event.fields) {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&f.value)) text = *s;
      else if (const auto* d = std::get_if<log::DisplayText>(&f.value)) text = d->text;
      else if (const auto* b = std::get_if<log::DebugText>(&f.value)) text = b->text;
      else if (const auto* i = std::get_if<std::int64_t>(&f.value)) text = std::to_string(*i);
      else if (const auto* u = std::get_if<std::uint64_t>(&f.value)) text = std::to_string(*u);
      else if (const auto* t = std::get_if<bool>(&f.value)) text = *t ? "true" : "false";
      line += f.name == "message" ? " " + text : " " + f.name + "=" + text;
    }
    std::lock_guard g(m_);
    lines_.push_back(std::move(line));
  }

 private:
  static std::shared_ptr<LogCapture> instance() {
    static auto capture = std::make_shared<LogCapture>();
    return capture;
  }
  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace proxy_utils
