#pragma once
// Records log events for the whole test process, one text line each:
// "LEVEL target: message key=value ...".
//
//   proxy_utils_testing::LogCapture::install("qnl_hostinfo=trace");   // once per process
//   proxy_utils_testing::LogCapture::clear();
//   run_the_code();
//   EXPECT_THAT(LogCapture::lines(), Contains("DEBUG qnl_hostinfo::windows_utils: RegCloseKey failed during drop error_code=5"));

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"

namespace proxy_utils_testing {

class LogCapture final : public proxy_utils::log::Sink {
 public:
  // The filter of the first call holds for the process.
  static void install(std::string_view directives) {
    static bool done = [&] {
      proxy_utils::LogSinks sinks;
      sinks.sinks.push_back(instance());
      return proxy_utils::install_logging(std::move(sinks), directives).has_value();
    }();
    (void)done;
  }
  static std::vector<std::string> lines() {
    std::lock_guard g(instance()->m_);
    return instance()->lines_;
  }
  static void clear() {
    std::lock_guard g(instance()->m_);
    instance()->lines_.clear();
  }
  void write(const proxy_utils::log::Event& event) override {
    namespace log = proxy_utils::log;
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

}  // namespace proxy_utils_testing
